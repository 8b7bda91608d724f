// fuzz_zippack.cpp - the pack reader over arbitrary bytes: the directory walk, every lookup and
// every extraction, into its own block, into a caller block of the exact size and into one that
// is too small. The reader's documented errors are expected; anything else is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bexZipPack.h"

namespace {

// Caller blocks are tried only up to this size, to keep each run fast.
constexpr uint32_t MAX_CALLER_BLOCK = 1 << 20;

// One pack file per process, rewritten for every input and removed at exit.
struct TFuzzFile {
  TFuzzFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_zippack-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    path = pattern;
  }
  ~TFuzzFile() { std::remove(path.c_str()); }
  std::string path;
};

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
}

// Runs one extraction; a CRC mismatch or corrupt deflate data are answers, not findings.
void TryExtract(TbexZipPack& pack, int32_t index, void*& buffer, int32_t bufferSize) {
  try {
    pack.ExtractEntry(index, buffer, bufferSize);
  } catch (const EFileError&) {
    std::abort();
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFuzzFile file;
  Write(file.path, data, size);
  TbexZipPack pack(file.path);
  for (int32_t i = 0; i < pack.EntryCount(); ++i) {
    if (pack.IndexOfEntry(pack.EntryName(i)) > i) std::abort();
    void* block = nullptr;
    TryExtract(pack, i, block, 0);
    std::free(block);

    const uint32_t entrySize = pack.EntrySize(i);
    if (entrySize == 0 || entrySize > MAX_CALLER_BLOCK) continue;
    std::vector<uint8_t> caller(entrySize);
    void* callerBlock = caller.data();
    TryExtract(pack, i, callerBlock, static_cast<int32_t>(entrySize));
    if (entrySize > 1) TryExtract(pack, i, callerBlock, static_cast<int32_t>(entrySize - 1));
    if (callerBlock != caller.data()) std::abort();
  }
  return 0;
}
