// bexZipPack.cpp - the pack reader: directory walk, lookups, extraction and CRC-32.
#include "bexZipPack.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/kernel.h"

namespace {

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
constexpr size_t LOCAL_HEADER_REST = 26;  // bytes from versionNeeded to extraLength
constexpr int64_t MAX_BLOCK_SIZE = std::numeric_limits<int32_t>::max();
// A 258-byte match costs deflate at least two bits (a length and a distance code), so one input
// byte inflates to at most 4 * 258 bytes; a larger declared size can never come out.
constexpr uint64_t MAX_INFLATE_RATIO = 1032;

// Inflated bytes are handed to the CRC-32 this many at a time, while they are still in the cache.
constexpr uInt CRC_CHUNK = 256u << 10;
// From this size on, the CRC-32 runs on a thread of its own, a chunk behind the inflater.
constexpr uint32_t CRC_THREAD_MIN_SIZE = 4 * CRC_CHUNK;

// The CRC-32 of ZIP and zlib continued over length more bytes (start with 0): zlib's crc32 is
// this standard CRC (reflected polynomial 0xEDB88320) and is faster than a table walk of ours.
uint32_t ContinueCrc32(uint32_t crc, const uint8_t* bytes, size_t length) {
  return static_cast<uint32_t>(crc32_z(crc, bytes, length));
}

[[noreturn]] void RaiseFileError(const char* what, const std::string& fileName) {
  throw EFileError(std::string(what) + " \"" + fileName + "\": " + std::strerror(errno) + ".");
}

struct TFileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

// Opens for reading. POSIX has no share modes, so other writers cannot be locked out here.
TFileHandle OpenPackFile(const std::string& fileName) {
  TFileHandle stream(platform::OpenSharedFile(fileName, "rb"));
  if (!stream) RaiseFileError("Cannot open file", fileName);
  return stream;
}

// Reads up to count bytes; fewer only at the end of the file. An empty block may be null.
size_t ReadUpTo(std::FILE* stream, void* data, size_t count, const std::string& fileName) {
  if (count == 0) return 0;
  const size_t got = std::fread(data, 1, count, stream);
  if (got < count && std::ferror(stream)) RaiseFileError("Cannot read file", fileName);
  return got;
}

void SeekTo(std::FILE* stream, int64_t position, const std::string& fileName) {
  if (fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0)
    RaiseFileError("Cannot read file", fileName);
}

int64_t StreamSize(std::FILE* stream, const std::string& fileName) {
  if (fseeko(stream, 0, SEEK_END) != 0) RaiseFileError("Cannot read file", fileName);
  const int64_t size = ftello(stream);
  if (size < 0) RaiseFileError("Cannot read file", fileName);
  return size;
}

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void AsciiLowerCase(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

struct THeapFree {
  void operator()(void* block) const { std::free(block); }
};
using THeapBlock = std::unique_ptr<uint8_t, THeapFree>;

struct TInflater {
  z_stream stream{};
  ~TInflater() { inflateEnd(&stream); }
};

// The CRC-32 of a block being filled front to back, computed on a thread of its own so that it
// overlaps the inflating. Publish the length that is final; Finish waits for the CRC of it all.
class TCrcWorker {
 public:
  explicit TCrcWorker(const uint8_t* block) : block(block), thread([this] { Run(); }) {}
  ~TCrcWorker() { Finish(); }
  TCrcWorker(const TCrcWorker&) = delete;
  TCrcWorker& operator=(const TCrcWorker&) = delete;

  void Publish(uint32_t length) {
    {
      std::lock_guard lock(mutex);
      ready = length;
    }
    changed.notify_one();
  }

  uint32_t Finish() {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    changed.notify_one();
    if (thread.joinable()) thread.join();
    return crc;
  }

 private:
  void Run() {
    uint32_t done = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return ready > done || finished; });
      const uint32_t end = ready;
      if (end == done) return;  // finished, and everything published is checked
      lock.unlock();
      crc = ContinueCrc32(crc, block + done, end - done);
      done = end;
      lock.lock();
    }
  }

  const uint8_t* block;
  uint32_t crc = 0;  // written by the thread only, read after the join
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t ready = 0;
  bool finished = false;
  std::thread thread;  // last: starts once the members above exist
};

}  // namespace

uint32_t CalcCrc32(const void* data, int32_t length) {
  if (length <= 0) return 0;
  return ContinueCrc32(0, static_cast<const uint8_t*>(data), static_cast<size_t>(length));
}

TbexZipPack::TbexZipPack(const std::string& fileName) : fileName(fileName) {
  LoadDirectory(fileName);
}

void TbexZipPack::LoadDirectory(const std::string& fileName) {
  TFileHandle stream = OpenPackFile(fileName);
  ReadDirectory(stream.get());
}

void TbexZipPack::ReadDirectory(std::FILE* stream) {
  const int64_t size = StreamSize(stream, fileName);
  SeekTo(stream, 0, fileName);
  int64_t position = 0;
  // Reads up to count bytes at the current position; what the file lacks stays as it was.
  auto read = [&](void* data, size_t count) {
    const size_t got = ReadUpTo(stream, data, count, fileName);
    position += static_cast<int64_t>(got);
    return got;
  };
  auto readWord = [&](size_t& got) {
    uint8_t bytes[4] = {};
    got = read(bytes, sizeof bytes);
    return Le32(bytes);
  };

  // Only headers at offsets divisible by 4 are found; a normal pack has its first one at 0.
  size_t got = 0;
  uint32_t word = 0;
  do {
    word = readWord(got);
    if (got < 4 || position == size) return;
  } while (word != LOCAL_HEADER_SIGNATURE);

  // An entry is listed once its whole header, name and extra field have been read; an entry
  // whose data is cut short stays listed and fails to extract.
  while (word == LOCAL_HEADER_SIGNATURE) {
    TLocalFile entry;
    entry.signature = word;
    uint8_t header[LOCAL_HEADER_REST];
    if (read(header, sizeof header) < sizeof header) return;
    entry.versionNeeded = Le16(header + 0);
    entry.flags = Le16(header + 2);
    entry.compression = Le16(header + 4);
    entry.modTime = Le16(header + 6);
    entry.modDate = Le16(header + 8);
    entry.crc32 = Le32(header + 10);
    entry.compressedSize = Le32(header + 14);
    entry.uncompressedSize = Le32(header + 18);
    entry.nameLength = Le16(header + 22);
    entry.extraLength = Le16(header + 24);

    entry.name.resize(entry.nameLength);
    if (read(entry.name.data(), entry.nameLength) < entry.nameLength) return;
    AsciiLowerCase(entry.name);
    for (char& c : entry.name)
      if (c == '/') c = '\\';
    entry.extraField.resize(entry.extraLength);
    if (read(entry.extraField.data(), entry.extraLength) < entry.extraLength) return;

    // Offsets are 32-bit: data that starts beyond 2 GB cannot be addressed.
    if (position > MAX_BLOCK_SIZE) return;
    entry.dataOffset = static_cast<int32_t>(position);
    position += entry.compressedSize;
    entries.push_back(std::move(entry));

    SeekTo(stream, position, fileName);
    word = readWord(got);
  }
}

int32_t TbexZipPack::EntryCount() const {
  return static_cast<int32_t>(entries.size());
}

const TLocalFile& TbexZipPack::EntryAt(int32_t index) const {
  if (index < 0 || index >= EntryCount()) throw Exception("Index out of range.");
  return entries[static_cast<size_t>(index)];
}

const std::string& TbexZipPack::EntryName(int32_t index) const {
  return EntryAt(index).name;
}

int32_t TbexZipPack::IndexOfEntry(const std::string& name) const {
  std::string wanted = name;
  AsciiLowerCase(wanted);
  for (int32_t i = 0; i < EntryCount(); ++i)
    if (entries[static_cast<size_t>(i)].name == wanted) return i;
  return -1;
}

uint32_t TbexZipPack::EntrySize(int32_t index) const {
  return EntryAt(index).uncompressedSize;
}

bool TbexZipPack::ExtractEntry(int32_t index, void*& buffer, int32_t bufferSize) {
  const TLocalFile& entry = EntryAt(index);
  if (bufferSize < 0) return false;
  if (bufferSize > 0 && entry.uncompressedSize > static_cast<uint32_t>(bufferSize)) return false;
  if (bufferSize == 0) buffer = nullptr;
  if (entry.uncompressedSize > MAX_BLOCK_SIZE) return false;

  TFileHandle stream = OpenPackFile(fileName);
  // Stored entries are read for their uncompressed size, deflated ones for their compressed size;
  // either way the bytes must lie inside the file, or the data is cut short.
  const uint32_t dataSize = entry.compression == 0 ? entry.uncompressedSize : entry.compressedSize;
  if (entry.dataOffset + static_cast<int64_t>(dataSize) > StreamSize(stream.get(), fileName))
    return false;
  if (entry.compression != 0 && entry.uncompressedSize > dataSize * MAX_INFLATE_RATIO) return false;
  SeekTo(stream.get(), entry.dataOffset, fileName);

  THeapBlock ownBlock;
  if (bufferSize == 0 && entry.uncompressedSize > 0) {
    ownBlock.reset(static_cast<uint8_t*>(std::malloc(entry.uncompressedSize)));
    if (!ownBlock) return false;
  }
  uint8_t* out = bufferSize == 0 ? ownBlock.get() : static_cast<uint8_t*>(buffer);

  uint32_t crc = 0;
  if (entry.compression == 0) {
    if (ReadUpTo(stream.get(), out, dataSize, fileName) < dataSize) return false;
    crc = ContinueCrc32(0, out, dataSize);
  } else if (entry.uncompressedSize > 0) {
    THeapBlock input(static_cast<uint8_t*>(std::malloc(dataSize)));
    if (!input) return false;
    if (ReadUpTo(stream.get(), input.get(), dataSize, fileName) < dataSize) return false;
    stream.reset();

    // The data is a raw deflate stream; inflation stops once uncompressedSize bytes came out.
    // It runs a chunk of output at a time so that the CRC reads each chunk while it is cached.
    TInflater inflater;
    if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK) return false;
    std::optional<TCrcWorker> crcWorker;
    if (entry.uncompressedSize >= CRC_THREAD_MIN_SIZE) {
      try {
        crcWorker.emplace(out);
      } catch (const std::system_error&) {
        // No thread to spare: the CRC is computed here, chunk by chunk.
      }
    }
    inflater.stream.next_in = input.get();
    inflater.stream.avail_in = dataSize;
    uint32_t done = 0;
    while (done < entry.uncompressedSize) {
      const uInt chunk = std::min<uint32_t>(CRC_CHUNK, entry.uncompressedSize - done);
      inflater.stream.next_out = out + done;
      inflater.stream.avail_out = chunk;
      const int result = inflate(&inflater.stream, Z_NO_FLUSH);
      if (result == Z_DATA_ERROR) {
        const char* reason = inflater.stream.msg ? inflater.stream.msg : "corrupt data";
        throw Exception("Inflate error in \"" + entry.name + "\": " + reason + ".");
      }
      const uInt produced = chunk - inflater.stream.avail_out;
      if (!crcWorker) crc = ContinueCrc32(crc, out + done, produced);
      done += produced;
      if (crcWorker) crcWorker->Publish(done);
      // Input used up (or the stream ended) before the block is full: the data is cut short.
      if (inflater.stream.avail_out != 0) return false;
    }
    if (crcWorker) crc = crcWorker->Finish();
  }

  if (crc != entry.crc32) throw EZipFileCRCError("CRC Error in \"" + entry.name + "\".");
  if (bufferSize == 0) buffer = ownBlock.release();
  return true;
}
