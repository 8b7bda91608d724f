// bexZipPack.h - read-only reader for the ZIP subset that resource packs use.
//
// A pack is walked once, at construction, through its local file headers (the central directory
// is never read); the result is an in-memory directory of entries in file order. Entries are
// looked up by name (ASCII case-insensitive, "\" as the folder separator) and extracted one at a
// time into a block on the general heap (std::malloc, released with std::free), stored or
// deflated, with their CRC-32 checked. The pack file is reopened for every extraction; nothing
// stays open and nothing is cached.
//
// Usage:
//   TbexZipPack pack("zelgame.rez");
//   int32_t index = pack.IndexOfEntry("gfx\\title.png");
//   void* block = nullptr;
//   if (index >= 0 && pack.ExtractEntry(index, block)) { ... std::free(block); }
//
// Errors: a pack file that cannot be opened or read raises EFileError; a bad index raises
// Exception("Index out of range."); a CRC mismatch raises EZipFileCRCError; corrupt deflate data
// raises Exception. Data cut short, an entry larger than a block can be (2^31 - 1 bytes), a caller
// block that is too small and a failed allocation make ExtractEntry return false.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bexErrors.h"

// An entry whose extracted bytes do not match the CRC-32 of its header.
class EZipFileCRCError : public Exception {
 public:
  using Exception::Exception;
};

// One local file header as read from the pack, plus where its data starts. The fields from
// versionNeeded to extraLength mirror the 26 bytes that follow the signature.
struct TLocalFile {
  uint32_t signature = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t compression = 0;  // 0 stored, anything else is inflated
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  std::string name;        // ASCII lower case, "/" turned into "\"
  std::string extraField;  // raw bytes, unparsed
  int32_t dataOffset = 0;  // absolute offset of the first data byte
};

class TbexZipPack {
 public:
  std::vector<TLocalFile> entries;  // in the order the headers stand in the file
  std::string fileName;             // as given to the constructor; reopened for every extraction

  // Stores the path and reads the directory.
  explicit TbexZipPack(const std::string& fileName);

  // Opens the file and reads its directory into entries.
  void LoadDirectory(const std::string& fileName);
  // Walks the local headers of an open pack file, appending to entries.
  void ReadDirectory(std::FILE* stream);

  int32_t EntryCount() const;
  // The normalised name; raises "Index out of range." for a bad index.
  const std::string& EntryName(int32_t index) const;
  // The first entry whose name equals the ASCII-lower-cased query, or -1.
  int32_t IndexOfEntry(const std::string& name) const;
  // The entry's uncompressed size; raises "Index out of range." for a bad index.
  uint32_t EntrySize(int32_t index) const;
  // With bufferSize 0, allocates the block and stores it in buffer (null for an empty entry and
  // whenever the result is not true). With a positive bufferSize, fills the caller's block of
  // that many bytes; a negative bufferSize is refused. True when the block holds the entry's
  // bytes and their CRC-32 matched.
  bool ExtractEntry(int32_t index, void*& buffer, int32_t bufferSize = 0);

 private:
  const TLocalFile& EntryAt(int32_t index) const;
};

// The CRC-32 of ZIP and zlib over length bytes at data; 0 for a length of 0 or less.
uint32_t CalcCrc32(const void* data, int32_t length);
