// file_names.cpp - Windows' file-name rules on a case-sensitive file system.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/kernel.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The entry of `folder` named `part`: the exact name when it exists, else the first entry whose
// name equals it ignoring case, in the order of the names (so the answer does not depend on the
// order the file system lists them in). Empty when there is none.
fs::path FindEntry(const fs::path& folder, const std::string& part) {
  std::error_code error;
  const fs::path exact = folder / part;
  if (fs::exists(exact, error)) return exact;
  std::string best;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end;
       !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (SameIgnoringCase(entry, part) && (best.empty() || entry < best)) best = entry;
  }
  return best.empty() ? fs::path() : folder / best;
}

}  // namespace

std::string ResolveFileName(const std::string& name) {
  std::error_code error;
  if (name.empty() || fs::exists(name, error)) return name;
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const fs::path path(slashed);
  fs::path found = path.root_path();
  for (const fs::path& part : path.relative_path()) {
    const std::string text = part.string();
    if (text == "." || text == "..") {
      found /= part;
      continue;
    }
    found = FindEntry(found, text);
    if (found.empty()) return name;
  }
  return found.string();
}

bool FileExists(const std::string& name) {
  std::error_code error;
  return fs::is_regular_file(ResolveFileName(name), error);
}

}  // namespace platform
