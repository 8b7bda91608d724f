// packCheck.cpp - reads a pack's central directory and compares it with the reader's entries.
#include "packCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "zipFormat.h"

namespace {

// Finds the archive's end record from the back of the file, parses the central directory it points
// to, and matches those records with the pack reader's entries by the file offset of their local
// headers. ReadCentralDirectory opens the file anew and returns what it found; CheckDirectory
// stops at a missing or damaged directory, because a partial list would put the blame on sound
// entries. Names are compared in the form ReaderName gives, which the pack writer also uses to
// detect clashes.
constexpr size_t MAX_COMMENT_SIZE = 0xFFFF;

struct TCentralEntry {
  std::string name;  // as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  int64_t headerOffset = 0;  // in the file, with any bytes in front of the archive counted
};

struct TCentralDirectory {
  bool found = false;    // an end record
  bool damaged = false;  // the directory it points to cannot be read as a whole
  int64_t prefix = 0;    // bytes that stand in front of the archive
  std::vector<TCentralEntry> entries;
};

// Needs at + 1 inside bytes. The casts to uint8_t matter where char is signed: a byte 0xFF would
// otherwise widen to -1 and set the high bits too.
uint16_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}
// The high half is widened before the shift, because a uint16_t promotes to int, where 0x8000 <<
// 16 does not fit. Bytes 50 4B 01 02 give 0x02014B50.
uint32_t Le32(const std::string& bytes, size_t at) {
  return Le16(bytes, at) | static_cast<uint32_t>(Le16(bytes, at + 2)) << 16;
}

struct TFileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

class TPackFile {
 public:
  explicit TPackFile(const std::string& path) : path(path), stream(std::fopen(path.c_str(), "rb")) {
    if (!stream) Fail("Cannot open file");
    if (fseeko(stream.get(), 0, SEEK_END) != 0 || (size = ftello(stream.get())) < 0)
      Fail("Cannot read file");
  }
  int64_t Size() const { return size; }
  // Up to count bytes from offset; fewer at the end of the file.
  std::string Read(int64_t offset, size_t count) {
    std::string bytes(count, '\0');
    if (fseeko(stream.get(), static_cast<off_t>(offset), SEEK_SET) != 0) Fail("Cannot read file");
    bytes.resize(std::fread(bytes.data(), 1, count, stream.get()));
    if (std::ferror(stream.get())) Fail("Cannot read file");
    return bytes;
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    throw EFileError(std::string(what) + " \"" + path + "\": " + std::strerror(errno) + ".");
  }
  std::string path;
  std::unique_ptr<std::FILE, TFileCloser> stream;
  int64_t size = 0;
};

// The last end record whose comment fits the file, and the directory it points to. The
// directory is taken to end where the end record starts, as ZIP tools take it, so bytes in
// front of the archive show as the difference to its recorded offset.
TCentralDirectory ReadCentralDirectory(const std::string& path) {
  TPackFile file(path);
  TCentralDirectory directory;
  const int64_t tailSize = std::min<int64_t>(file.Size(), END_RECORD_SIZE + MAX_COMMENT_SIZE);
  const std::string tail = file.Read(file.Size() - tailSize, static_cast<size_t>(tailSize));
  int64_t at = static_cast<int64_t>(tail.size()) - static_cast<int64_t>(END_RECORD_SIZE);
  // Going backwards lets the last match win. The comment length is tested as well, because the
  // signature's four bytes can also turn up in other data. In a file shorter than an end record,
  // at starts below zero and found stays false.
  for (; at >= 0; --at) {
    const size_t p = static_cast<size_t>(at);
    if (Le32(tail, p) == END_RECORD_SIGNATURE &&
        p + END_RECORD_SIZE + Le16(tail, p + 20) <= tail.size())
      break;
  }
  if (at < 0) return directory;
  directory.found = true;
  const size_t record = static_cast<size_t>(at);
  const uint16_t count = Le16(tail, record + 10);
  const uint32_t directorySize = Le32(tail, record + 12);
  const uint32_t directoryOffset = Le32(tail, record + 16);
  const int64_t endRecord = file.Size() - tailSize + at;
  // With the end record at 978, a directory of 100 bytes and a recorded offset of 870, start is
  // 878 and prefix 8. In signed 64-bit arithmetic, values too large for the file come out negative
  // and are caught below.
  const int64_t start = endRecord - directorySize;
  directory.prefix = start - directoryOffset;
  if (start < 0 || directory.prefix < 0) {
    directory.damaged = true;
    return directory;
  }
  const std::string bytes = file.Read(start, directorySize);
  size_t p = 0;
  while (p + CENTRAL_HEADER_SIZE <= bytes.size() && Le32(bytes, p) == CENTRAL_HEADER_SIGNATURE) {
    const size_t nameSize = Le16(bytes, p + 28);
    const size_t next =
        p + CENTRAL_HEADER_SIZE + nameSize + Le16(bytes, p + 30) + Le16(bytes, p + 32);
    // Leaves p on the record that does not fit, so the test after the loop reports damage.
    if (next > bytes.size()) break;
    TCentralEntry entry;
    entry.flags = Le16(bytes, p + 8);
    entry.method = Le16(bytes, p + 10);
    entry.crc = Le32(bytes, p + 16);
    entry.compressedSize = Le32(bytes, p + 20);
    entry.uncompressedSize = Le32(bytes, p + 24);
    entry.headerOffset = directory.prefix + Le32(bytes, p + 42);
    entry.name = bytes.substr(p + CENTRAL_HEADER_SIZE, nameSize);
    directory.entries.push_back(std::move(entry));
    p = next;
  }
  directory.damaged = p != bytes.size() || directory.entries.size() != count;
  return directory;
}

bool SameRecord(const TLocalFile& local, const TCentralEntry& central) {
  return local.name == ReaderName(central.name) && local.compression == central.method &&
         local.crc32 == central.crc && local.compressedSize == central.compressedSize &&
         local.uncompressedSize == central.uncompressedSize;
}

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

}  // namespace

std::string ReaderName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    // A plain range test keeps the locale out of it; bytes above 0x7F stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  return folded;
}

TDirectoryCheck CheckDirectory(const TbexZipPack& pack) {
  TDirectoryCheck check;
  // Sized before the early returns, so the flags can be indexed by pack entry even then. They are
  // all false in that case, and the failure shows in problems alone.
  check.entryFailed.assign(pack.entries.size(), false);
  const TCentralDirectory directory = ReadCentralDirectory(pack.fileName);
  if (!directory.found) {
    check.problems.push_back(pack.fileName +
                             ": no central directory: the pack is cut short, or not a ZIP archive");
    return check;
  }
  if (directory.damaged) {
    check.problems.push_back(pack.fileName + ": its central directory is damaged");
    return check;
  }

  // emplace keeps the first record for an offset; a second one with the same offset stays
  // unreached and is reported as such.
  std::map<int64_t, size_t> byOffset;
  for (size_t i = 0; i < directory.entries.size(); ++i)
    byOffset.emplace(directory.entries[i].headerOffset, i);
  std::vector<bool> reached(directory.entries.size(), false);
  std::vector<std::string> entryProblems;
  for (size_t i = 0; i < pack.entries.size(); ++i) {
    const TLocalFile& local = pack.entries[i];
    // The header's position is worked out backwards from the data: data at 50 with a 10-byte name
    // and no extra field means a header at 50 - 30 - 10 = 10.
    const int64_t headerOffset = int64_t{local.dataOffset} -
                                 static_cast<int64_t>(LOCAL_HEADER_SIZE) - local.nameLength -
                                 local.extraLength;
    const auto found = byOffset.find(headerOffset);
    std::string problem;
    if (found == byOffset.end()) {
      problem = Quoted(local.name) + " is not listed in the central directory";
    } else {
      // Set even if the comparison below fails, so that one record is not reported both as
      // different and as unreached.
      reached[found->second] = true;
      const TCentralEntry& central = directory.entries[found->second];
      if (central.flags & FLAG_DATA_DESCRIPTOR)
        problem =
            Quoted(local.name) +
            " keeps its sizes and CRC-32 in a data descriptor, which the reader does not read";
      else if (!SameRecord(local, central))
        problem = Quoted(local.name) + ": its local header and the central directory disagree";
    }
    if (problem.empty()) continue;
    check.entryFailed[i] = true;
    entryProblems.push_back(problem);
  }
  for (size_t i = 0; i < directory.entries.size(); ++i) {
    if (reached[i]) continue;
    ++check.unreachedEntries;
    entryProblems.push_back(
        Quoted(ReaderName(directory.entries[i].name)) +
        " is listed in the central directory, but the reader does not reach it");
  }
  // Added before the collected entry lines, so the common cause is read first. With a prefix of 6,
  // a reader trying 0, 4 and 8 passes over the first header.
  if (check.unreachedEntries > 0 && directory.prefix % 4 != 0)
    check.problems.push_back(pack.fileName + ": the archive starts " +
                             std::to_string(directory.prefix) +
                             " bytes into the file; the reader looks for its first entry only at "
                             "multiples of 4 bytes");
  check.problems.insert(check.problems.end(), entryProblems.begin(), entryProblems.end());
  return check;
}
