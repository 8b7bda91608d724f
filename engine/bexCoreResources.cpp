// bexCoreResources.cpp - the resource manager: attached packs first, then loose files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <locale>
#include <memory>

#include "bexCore.h"
#include "platform/kernel.h"

namespace {

// The user's locale for ordering pack names; the classic one when the environment names a locale
// that is not installed.
const std::locale& UserLocale() {
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

// Compares pack file names without regard to case, under the user's collation.
int ComparePackNames(const std::string& a, const std::string& b) {
  const std::locale& locale = UserLocale();
  auto fold = [&](std::string text) {
    for (char& c : text) c = std::tolower(c, locale);
    return text;
  };
  const std::string foldedA = fold(a);
  const std::string foldedB = fold(b);
  return std::use_facet<std::collate<char>>(locale).compare(
      foldedA.data(), foldedA.data() + foldedA.size(), foldedB.data(),
      foldedB.data() + foldedB.size());
}

struct TFileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

}  // namespace

bool TbexCore::Res_AddPack(const std::string& fileName) {
  if (!platform::FileExists(fileName)) {
    Sys_WriteLogFmt("Can't attach resource pack: %s", fileName.c_str());
    return false;
  }
  const auto place = std::lower_bound(packs.begin(), packs.end(), fileName,
                                      [](const TbexPackEntry& entry, const std::string& name) {
                                        return ComparePackNames(entry.fileName, name) < 0;
                                      });
  if (place != packs.end() && ComparePackNames(place->fileName, fileName) == 0) return true;
  auto pack = std::make_unique<TbexZipPack>(fileName);
  packs.insert(place, TbexPackEntry{fileName, std::move(pack)});
  return true;
}

void* TbexCore::Res_Fetch(const std::string& name, std::int32_t* size) {
  for (const TbexPackEntry& entry : packs) {
    const std::int32_t index = entry.pack->IndexOfEntry(name);
    if (index < 0) continue;
    void* block = nullptr;
    const bool extracted = entry.pack->ExtractEntry(index, block);
    if (size) *size = static_cast<std::int32_t>(entry.pack->EntrySize(index));
    return extracted ? block : nullptr;
  }

  if (platform::FileExists(name)) {
    const std::string path = platform::ResolveFileName(name);
    const std::unique_ptr<std::FILE, TFileCloser> file(platform::OpenSharedFile(path, "rb"));
    if (!file) throw EFileError("Cannot open file \"" + name + "\": " + std::strerror(errno) + ".");
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, error);
    // A block's size is signed 32-bit; a larger file cannot be answered with one block.
    if (error || fileSize > static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max())) {
      Sys_WriteLogFmt("Can't read resource: %s", name.c_str());
      return nullptr;
    }
    // An empty file is answered with null and size 0, like an empty pack entry.
    std::unique_ptr<void, decltype(&std::free)> block(nullptr, &std::free);
    if (fileSize > 0) {
      block.reset(std::malloc(fileSize));
      if (!block) {
        Sys_WriteLogFmt("Can't read resource: %s", name.c_str());
        return nullptr;
      }
      if (std::fread(block.get(), 1, fileSize, file.get()) != fileSize) {
        const char* reason =
            std::ferror(file.get()) ? std::strerror(errno) : "the file ended early";
        throw EFileError("Cannot read file \"" + name + "\": " + reason + ".");
      }
    }
    if (size) *size = static_cast<std::int32_t>(fileSize);
    return block.release();
  }

  Sys_WriteLogFmt("Can't find resource: %s", name.c_str());
  return nullptr;
}

void TbexCore::Res_DropPacks() {
  for (TbexPackEntry& entry : packs) entry.pack.reset();
  packs.clear();
}
