// bexpack - makes and checks resource packs (bexpack --help for the commands).
//
// Packs are read through the engine's own reader, so list, extract and verify see a pack exactly
// as the game does; list and verify also read the archive's central directory and fail when a ZIP
// tool would see other entries than the game. Exit status: 0 success, 1 any failure at run time
// (a failed check, a missing entry, a file that cannot be read or written, a refusal), 2 a usage
// error only.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bexZipPack.h"
#include "packCheck.h"
#include "packWriter.h"
#include "toolSystem.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_BAD_USAGE = 2;
// Inputs at least this large get a progress line on standard error.
constexpr uint64_t PROGRESS_THRESHOLD = uint64_t{16} << 20;
// Without a terminal to redraw on, progress is a line per this many percent.
constexpr int PROGRESS_LOG_STEP = 10;

const char* const USAGE =
    "usage: bexpack create PACK [--store] [--force] FILE... | list PACK | extract PACK NAME [OUT]"
    " | verify PACK | --help | --version";

const char* const HELP =
    "bexpack " BEX_VERSION
    " - makes and checks the resource packs of the Bex engine\n"
    "\n"
    "usage:\n"
    "  bexpack create PACK [--store] [--force] FILE...\n"
    "      Packs the files, deflated unless --store. Entry names are the paths as given, so run\n"
    "      bexpack from the folder of the assets. The pack is written beside PACK and takes its\n"
    "      place when complete. An existing PACK that is not a pack is replaced only with\n"
    "      --force; names the game cannot tell apart (letter case, \\ and /) are refused.\n"
    "  bexpack list PACK\n"
    "      Name, size, method and CRC-32 of each entry as the game sees it; fails when the\n"
    "      central directory lists entries the game does not see alike. Names that hold\n"
    "      control characters or a quote are printed quoted, with C escapes.\n"
    "  bexpack extract PACK NAME [OUT]\n"
    "      Writes one entry to OUT (replaced only when complete), or to standard output when it\n"
    "      is not a terminal. NAME is looked up as the game does: letter case is ignored, and\n"
    "      folders are separated by \\.\n"
    "  bexpack verify PACK\n"
    "      Extracts every entry and checks its CRC-32, and checks that the game reaches every\n"
    "      entry the central directory lists.\n"
    "  bexpack --help | --version\n"
    "\n"
    "exit status:\n"
    "  0  success\n"
    "  1  a failure: a failed check, no such entry, not a pack, a file that cannot be read or\n"
    "     written, an output refused\n"
    "  2  a usage error: an unknown command or option, arguments missing or too many\n";

// Raised by the commands to end with a one-line message and an exit status.
struct TExit {
  int status;
  std::string message;
};

[[noreturn]] void UsageError(const std::string& problem) {
  throw TExit{EXIT_BAD_USAGE, problem};
}

// Bytes of a name that are safe on a terminal: printable ASCII and whole UTF-8 characters other
// than the C1 controls. Returns the length of the safe character at text[at], or 0.
size_t SafeCharacterLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{0};
  };
  const uint8_t lead = byte(at);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  const auto continuation = [&](size_t i, uint8_t low, uint8_t high) {
    return byte(i) >= low && byte(i) <= high;
  };
  if (lead == 0xC2) return continuation(at + 1, 0xA0, 0xBF) ? 2 : 0;  // past the C1 controls
  if (lead > 0xC2 && lead <= 0xDF) return continuation(at + 1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const uint8_t high = lead == 0xED ? 0x9F : 0xBF;  // no overlong forms, no surrogates
    return continuation(at + 1, low, high) && continuation(at + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(at + 1, low, high) && continuation(at + 2, 0x80, 0xBF) &&
                   continuation(at + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// text with every byte that could steer a terminal written as a C escape; with quoting, also
// the quote and the backslash, so that the result reads back unambiguously inside quotes.
std::string Escaped(const std::string& text, bool quoting) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (quoting && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
      ++at;
    } else if (const size_t length = SafeCharacterLength(text, at)) {
      out.append(text, at, length);
      at += length;
    } else {
      static const char* const named = "\a\b\t\n\v\f\r";
      const char* const name = c ? std::strchr(named, c) : nullptr;
      char escape[8];
      if (name)
        std::snprintf(escape, sizeof escape, "\\%c", "abtnvfr"[name - named]);
      else
        std::snprintf(escape, sizeof escape, "\\%03o", static_cast<uint8_t>(c));
      out += escape;
      ++at;
    }
  }
  return out;
}

// An entry name for list: as it is when safe, else in double quotes with C escapes.
std::string ListedName(const std::string& name) {
  if (Escaped(name, false) == name && name.find('"') == std::string::npos) return name;
  std::string quoted = "\"";
  quoted += Escaped(name, true);
  return quoted += '"';
}

void Report(const std::string& message) {
  std::fprintf(stderr, "bexpack: %s\n", Escaped(message, false).c_str());
}

// The progress of create on standard error: one line redrawn on a terminal, else a line per step.
class TProgressLine {
 public:
  void Show(uint64_t done, uint64_t total) {
    if (total < PROGRESS_THRESHOLD) return;
    const int percent = static_cast<int>(done * 100 / total);
    const int step = terminal ? 1 : PROGRESS_LOG_STEP;
    if (shown >= 0 && percent / step == shown / step) return;
    shown = percent;
    std::fprintf(stderr, "%sbexpack: packing %3d%% (%" PRIu64 " of %" PRIu64 " MiB)%s",
                 terminal ? "\r" : "", percent, done >> 20, total >> 20, terminal ? "" : "\n");
    open = terminal && done != total;
    if (terminal && done == total) std::fputc('\n', stderr);
  }
  // Ends a redrawn line, so that a message after it starts on a line of its own.
  void End() {
    if (open) std::fputc('\n', stderr);
    open = false;
  }

 private:
  const bool terminal = IsTerminal(stderr);
  int shown = -1;
  bool open = false;
};

TProgressLine progressLine;

struct THeapFree {
  void operator()(void* block) const { std::free(block); }
};

// Why ExtractEntry returned false, as far as the entry's header tells.
std::string RefusalReason(const TLocalFile& entry) {
  if (entry.uncompressedSize > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return "\"" + entry.name + "\" is larger than 2 GB, more than a block can hold.";
  return "\"" + entry.name + "\" is cut short.";
}

int Create(const std::vector<std::string>& args) {
  TPackOptions options;
  bool optionsEnded = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--store")
      options.store = true;
    else if (!optionsEnded && arg == "--force")
      options.force = true;
    else if (!optionsEnded && arg == "--")
      optionsEnded = true;
    else if (!optionsEnded && arg.starts_with("--"))
      UsageError("unknown option " + arg);
    else
      files.push_back(arg);
  }
  if (files.size() < 2) UsageError("create needs a PACK and at least one FILE");
  const std::string pack = files.front();
  files.erase(files.begin());
  WritePack(pack, files, options,
            [](uint64_t done, uint64_t total) { progressLine.Show(done, total); });
  return EXIT_SUCCESS;
}

// The pack's directory as the reader sees it, checked against its central directory; a file in
// which neither finds an entry is not a pack.
TDirectoryCheck CheckPack(const TbexZipPack& pack) {
  TDirectoryCheck check = CheckDirectory(pack);
  if (pack.EntryCount() == 0 && check.unreachedEntries == 0)
    throw TExit{EXIT_FAILED, pack.fileName + ": not a pack: it holds no entry"};
  for (const std::string& problem : check.problems) Report(problem);
  return check;
}

int List(const std::string& packPath) {
  const TbexZipPack pack(packPath);
  const TDirectoryCheck check = CheckPack(pack);
  for (const TLocalFile& entry : pack.entries)
    std::printf("%s\t%" PRIu32 "\t%s\t%08" PRIx32 "\n", ListedName(entry.name).c_str(),
                entry.uncompressedSize, entry.compression == 0 ? "stored" : "deflated",
                entry.crc32);
  return check.problems.empty() ? EXIT_SUCCESS : EXIT_FAILED;
}

// Extracts an entry through the reader; a refusal or a reader error ends with status 1.
std::unique_ptr<void, THeapFree> Extract(TbexZipPack& pack, int32_t index) {
  void* block = nullptr;
  try {
    if (!pack.ExtractEntry(index, block))
      throw TExit{EXIT_FAILED, RefusalReason(pack.entries[static_cast<size_t>(index)])};
  } catch (const EFileError&) {
    throw;
  } catch (const Exception& error) {
    throw TExit{EXIT_FAILED, error.what()};
  }
  return std::unique_ptr<void, THeapFree>(block);
}

// fwrite, for blocks that may be empty (and then null).
bool WriteBlock(const void* block, size_t size, std::FILE* file) {
  return size == 0 || std::fwrite(block, 1, size, file) == size;
}

// Writes the block to OUT. A device or a pipe is written in place; a file (or what a link names)
// is replaced only once the new one is complete, so a failure leaves what was there.
void WriteOut(const std::string& out, const void* block, size_t size) {
  struct stat info {};
  if (stat(out.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (!file) throw TExit{EXIT_FAILED, out + ": " + std::strerror(errno)};
    const bool written = WriteBlock(block, size, file);
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
      throw TExit{EXIT_FAILED, out + ": " + std::strerror(written ? errno : writeError)};
    return;
  }
  TReplacementFile file(out);
  if (!WriteBlock(block, size, file.Stream()))
    throw TExit{EXIT_FAILED, out + ": " + std::strerror(errno)};
  file.Commit();
}

int ExtractOne(const std::string& packPath, const std::string& name, const std::string* out) {
  if (!out && IsTerminal(stdout))
    throw TExit{EXIT_FAILED,
                "standard output is a terminal; give OUT, or send the output to a file or a pipe"};
  TbexZipPack pack(packPath);
  const int32_t index = pack.IndexOfEntry(name);
  if (index < 0) throw TExit{EXIT_FAILED, "no entry \"" + name + "\" in " + packPath};
  const auto block = Extract(pack, index);
  const size_t size = pack.EntrySize(index);
  if (out) {
    WriteOut(*out, block.get(), size);
  } else if (!WriteBlock(block.get(), size, stdout) || std::fflush(stdout) != 0) {
    throw TExit{EXIT_FAILED, std::string("standard output: ") + std::strerror(errno)};
  }
  return EXIT_SUCCESS;
}

int Verify(const std::string& packPath) {
  TbexZipPack pack(packPath);
  const TDirectoryCheck check = CheckPack(pack);
  int failed = check.unreachedEntries;
  for (int32_t i = 0; i < pack.EntryCount(); ++i) {
    bool entryFailed = check.entryFailed[static_cast<size_t>(i)];
    try {
      Extract(pack, i);
    } catch (const TExit& failure) {
      Report(failure.message);
      entryFailed = true;
    }
    failed += entryFailed;
  }
  std::printf("%s: %d entries, %d failed\n", packPath.c_str(),
              pack.EntryCount() + check.unreachedEntries, failed);
  return failed == 0 && check.problems.empty() ? EXIT_SUCCESS : EXIT_FAILED;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) UsageError("no command given");
  const std::string& command = args[0];
  const size_t count = args.size() - 1;
  const bool helpAsked = command == "--help" || command == "-h" ||
                         (count >= 1 && (args[1] == "--help" || args[1] == "-h"));
  if (helpAsked) {
    std::fputs(HELP, stdout);
    return EXIT_SUCCESS;
  }
  if (command == "--version") {
    std::puts("bexpack " BEX_VERSION);
    return EXIT_SUCCESS;
  }
  if (command == "create") return Create({args.begin() + 1, args.end()});
  if (command == "list") {
    if (count != 1) UsageError("list takes one PACK");
    return List(args[1]);
  }
  if (command == "extract") {
    if (count != 2 && count != 3) UsageError("extract takes a PACK, a NAME and maybe an OUT");
    return ExtractOne(args[1], args[2], count == 3 ? &args[3] : nullptr);
  }
  if (command == "verify") {
    if (count != 1) UsageError("verify takes one PACK");
    return Verify(args[1]);
  }
  UsageError("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run({argv + 1, argv + argc});
  } catch (const TExit& exit) {
    progressLine.End();
    Report(exit.message);
    if (exit.status == EXIT_BAD_USAGE) std::fprintf(stderr, "%s\n", USAGE);
    return exit.status;
  } catch (const std::exception& error) {
    // The reader's file errors, the writer's refusals and failed output files.
    progressLine.End();
    Report(error.what());
    return EXIT_FAILED;
  }
}
