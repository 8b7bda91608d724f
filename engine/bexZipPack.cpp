// bexZipPack.cpp - the pack reader: directory walk, lookups, extraction and CRC-32.
#include "bexZipPack.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
constexpr size_t LOCAL_HEADER_REST = 26;  // bytes from versionNeeded to extraLength
constexpr int64_t MAX_BLOCK_SIZE = std::numeric_limits<int32_t>::max();
// A 258-byte match costs deflate at least two bits (a length and a distance code), so one input
// byte inflates to at most 4 * 258 bytes; a larger declared size can never come out.
constexpr uint64_t MAX_INFLATE_RATIO = 1032;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// The standard table of the reflected polynomial 0xEDB88320, built at compile time.
constexpr std::array<uint32_t, 256> CRC_TABLE = MakeCrcTable();
static_assert(CRC_TABLE[1] == 0x77073096u && CRC_TABLE[128] == 0xEDB88320u &&
              CRC_TABLE[255] == 0x2D02EF8Du);

[[noreturn]] void RaiseFileError(const char* what, const std::string& fileName) {
  throw EFileError(std::string(what) + " \"" + fileName + "\": " + std::strerror(errno) + ".");
}

struct TFileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

// Opens for reading. POSIX has no share modes, so other writers cannot be locked out here.
TFileHandle OpenPackFile(const std::string& fileName) {
  TFileHandle stream(std::fopen(fileName.c_str(), "rb"));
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

}  // namespace

uint32_t CalcCrc32(const void* data, int32_t length) {
  if (length <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (int32_t i = 0; i < length; ++i) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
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

  if (entry.compression == 0) {
    if (ReadUpTo(stream.get(), out, dataSize, fileName) < dataSize) return false;
  } else if (entry.uncompressedSize > 0) {
    THeapBlock input(static_cast<uint8_t*>(std::malloc(dataSize)));
    if (!input) return false;
    if (ReadUpTo(stream.get(), input.get(), dataSize, fileName) < dataSize) return false;
    stream.reset();

    // The data is a raw deflate stream; inflation stops once uncompressedSize bytes came out.
    TInflater inflater;
    if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK) return false;
    inflater.stream.next_in = input.get();
    inflater.stream.avail_in = dataSize;
    inflater.stream.next_out = out;
    inflater.stream.avail_out = entry.uncompressedSize;
    const int result = inflate(&inflater.stream, Z_NO_FLUSH);
    if (result == Z_DATA_ERROR) {
      const char* reason = inflater.stream.msg ? inflater.stream.msg : "corrupt data";
      throw Exception("Inflate error in \"" + entry.name + "\": " + reason + ".");
    }
    if (inflater.stream.avail_out != 0) return false;
  }

  if (CalcCrc32(out, static_cast<int32_t>(entry.uncompressedSize)) != entry.crc32)
    throw EZipFileCRCError("CRC Error in \"" + entry.name + "\".");
  if (bufferSize == 0) buffer = ownBlock.release();
  return true;
}
