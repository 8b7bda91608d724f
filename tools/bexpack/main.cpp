// bexpack - makes and checks resource packs.
//
//   bexpack create PACK [--store] FILE...   write a pack of the files (deflated unless --store)
//   bexpack list PACK                       name, size, method and CRC-32 of each entry
//   bexpack extract PACK NAME [OUT]         one entry's bytes to OUT or standard output
//   bexpack verify PACK                     extract every entry and check its CRC-32
//
// Exit status: 0 success, 1 a failed check or a missing entry, 2 bad usage or an unreadable pack.
// Packs are read through the engine's own reader, so list, extract and verify see a pack exactly
// as the game does.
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
#include "packWriter.h"

namespace {

constexpr int EXIT_FAILED_CHECK = 1;
constexpr int EXIT_BAD_USAGE = 2;
// Inputs at least this large get a progress line on standard error.
constexpr uint64_t PROGRESS_THRESHOLD = uint64_t{16} << 20;

const char* const USAGE =
    "usage: bexpack create PACK [--store] FILE... | list PACK | extract PACK NAME [OUT] | "
    "verify PACK";

// Raised by the commands to end with a one-line message and an exit status.
struct TExit {
  int status;
  std::string message;
};

struct THeapFree {
  void operator()(void* block) const { std::free(block); }
};

// Why ExtractEntry returned false, as far as the entry's header tells.
std::string RefusalReason(const TLocalFile& entry) {
  if (entry.uncompressedSize > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return "\"" + entry.name + "\" is larger than 2 GB, more than a block can hold.";
  return "\"" + entry.name + "\" is cut short.";
}

void PrintProgress(uint64_t done, uint64_t total) {
  if (total < PROGRESS_THRESHOLD) return;
  static int shown = -1;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == shown) return;
  shown = percent;
  std::fprintf(stderr, "\rbexpack: packing %3d%% (%" PRIu64 " of %" PRIu64 " MiB)", percent,
               done >> 20, total >> 20);
  if (done == total) std::fputc('\n', stderr);
}

int Create(const std::vector<std::string>& args) {
  bool store = false;
  bool optionsEnded = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--store")
      store = true;
    else if (!optionsEnded && arg == "--")
      optionsEnded = true;
    else if (!optionsEnded && arg.starts_with("--"))
      throw TExit{EXIT_BAD_USAGE, "unknown option " + arg};
    else
      files.push_back(arg);
  }
  if (files.size() < 2) throw TExit{EXIT_BAD_USAGE, USAGE};
  const std::string pack = files.front();
  files.erase(files.begin());
  try {
    WritePack(pack, files, store, PrintProgress);
  } catch (const EPackWriteError& error) {
    throw TExit{EXIT_BAD_USAGE, error.what()};
  }
  return EXIT_SUCCESS;
}

int List(const std::string& packPath) {
  const TbexZipPack pack(packPath);
  for (const TLocalFile& entry : pack.entries)
    std::printf("%s\t%" PRIu32 "\t%s\t%08" PRIx32 "\n", entry.name.c_str(), entry.uncompressedSize,
                entry.compression == 0 ? "stored" : "deflated", entry.crc32);
  return EXIT_SUCCESS;
}

// Extracts an entry through the reader; a refusal or a reader error ends with status 1.
std::unique_ptr<void, THeapFree> Extract(TbexZipPack& pack, int32_t index) {
  void* block = nullptr;
  try {
    if (!pack.ExtractEntry(index, block))
      throw TExit{EXIT_FAILED_CHECK, RefusalReason(pack.entries[static_cast<size_t>(index)])};
  } catch (const EFileError&) {
    throw;
  } catch (const Exception& error) {
    throw TExit{EXIT_FAILED_CHECK, error.what()};
  }
  return std::unique_ptr<void, THeapFree>(block);
}

// fwrite, for blocks that may be empty (and then null).
bool WriteBlock(const void* block, size_t size, std::FILE* file) {
  return size == 0 || std::fwrite(block, 1, size, file) == size;
}

int ExtractOne(const std::string& packPath, const std::string& name, const std::string* out) {
  TbexZipPack pack(packPath);
  const int32_t index = pack.IndexOfEntry(name);
  if (index < 0) throw TExit{EXIT_FAILED_CHECK, "no entry \"" + name + "\" in " + packPath};
  const auto block = Extract(pack, index);
  const size_t size = pack.EntrySize(index);
  if (!out) {
    if (!WriteBlock(block.get(), size, stdout) || std::fflush(stdout) != 0)
      throw TExit{EXIT_BAD_USAGE, std::string("standard output: ") + std::strerror(errno)};
    return EXIT_SUCCESS;
  }
  std::FILE* file = std::fopen(out->c_str(), "wb");
  if (!file) throw TExit{EXIT_BAD_USAGE, *out + ": " + std::strerror(errno)};
  const bool written = WriteBlock(block.get(), size, file);
  if (std::fclose(file) != 0 || !written) {
    const std::string reason = std::strerror(errno);
    std::remove(out->c_str());
    throw TExit{EXIT_BAD_USAGE, *out + ": " + reason};
  }
  return EXIT_SUCCESS;
}

int Verify(const std::string& packPath) {
  TbexZipPack pack(packPath);
  int failed = 0;
  for (int32_t i = 0; i < pack.EntryCount(); ++i) {
    try {
      Extract(pack, i);
    } catch (const TExit& failure) {
      std::fprintf(stderr, "bexpack: %s\n", failure.message.c_str());
      ++failed;
    }
  }
  std::printf("%s: %d entries, %d failed\n", packPath.c_str(), pack.EntryCount(), failed);
  return failed == 0 ? EXIT_SUCCESS : EXIT_FAILED_CHECK;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) throw TExit{EXIT_BAD_USAGE, USAGE};
  const std::string& command = args[0];
  const size_t count = args.size() - 1;
  if (command == "--help" || command == "-h") {
    std::printf("%s\n", USAGE);
    return EXIT_SUCCESS;
  }
  if (command == "create") return Create({args.begin() + 1, args.end()});
  if (command == "list" && count == 1) return List(args[1]);
  if (command == "extract" && (count == 2 || count == 3))
    return ExtractOne(args[1], args[2], count == 3 ? &args[3] : nullptr);
  if (command == "verify" && count == 1) return Verify(args[1]);
  throw TExit{EXIT_BAD_USAGE, USAGE};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run({argv + 1, argv + argc});
  } catch (const TExit& exit) {
    std::fprintf(stderr, "bexpack: %s\n", exit.message.c_str());
    return exit.status;
  } catch (const EFileError& error) {
    std::fprintf(stderr, "bexpack: %s\n", error.what());
    return EXIT_BAD_USAGE;
  }
}
