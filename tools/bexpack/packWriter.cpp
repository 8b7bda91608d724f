// packWriter.cpp - streaming ZIP writer for bexpack.
#include "packWriter.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>

#include "bexZipPack.h"
#include "packCheck.h"
#include "toolSystem.h"
#include "zipFormat.h"

namespace {

// Builds a ZIP pack in one pass over the input files, going back in the output to complete each
// local header once its data is written. WritePack first checks the output path and all inputs and
// fills one TEntryRecord per file, then copies each file deflated or stored, and ends with the
// central directory made from the same records. TPackOutput holds the write position that header
// offsets and compressed sizes are taken from, so everything must be written through it. Failures
// are thrown as exceptions, which skip the final commit.
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;
constexpr uint16_t VERSION_STORED = 10;    // 1.0: stored data
constexpr uint16_t VERSION_DEFLATED = 20;  // 2.0: deflate
// The high byte 3 names Unix as the host system, which tells ZIP tools to look for a Unix file
// mode in the upper half of the external attributes. WriteCentralDirectory puts it there.
constexpr uint16_t MADE_BY_UNIX = 3 << 8 | VERSION_DEFLATED;
// The reader's offsets and block sizes are signed 32-bit; the whole pack stays below that.
constexpr int64_t MAX_PACK_SIZE = std::numeric_limits<int32_t>::max();
constexpr size_t CHUNK_SIZE = size_t{256} << 10;

struct TFileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

[[noreturn]] void Fail(const std::string& fileName, const std::string& what) {
  throw EPackWriteError(fileName + ": " + what);
}
[[noreturn]] void FailErrno(const std::string& fileName) {
  Fail(fileName, std::strerror(errno));
}

// What the central directory repeats of each local header.
struct TEntryRecord {
  std::string name;
  uint16_t method = METHOD_STORED;
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t mode = 0;
  uint32_t headerOffset = 0;
};

uint16_t VersionNeeded(uint16_t method) {
  return method == METHOD_DEFLATED ? VERSION_DEFLATED : VERSION_STORED;
}

class TByteWriter {
 public:
  // Low byte first, as ZIP wants it, whatever the host's byte order: 0x0403 becomes 03 04.
  void U16(uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  void U32(uint32_t value) {
    U16(static_cast<uint16_t>(value));
    U16(static_cast<uint16_t>(value >> 16));
  }
  void Text(const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
  std::vector<uint8_t> bytes;
};

void DosDateTime(time_t when, uint16_t& dosTime, uint16_t& dosDate) {
  const std::tm local = LocalTime(when);
  if (local.tm_year < 80) {  // DOS dates start in 1980
    dosTime = 0;
    dosDate = (1 << 5) | 1;
    return;
  }
  // Hours take 5 bits, minutes 6 and halved seconds 5, so odd seconds are lost: 13:45:31 becomes
  // 26624 + 1440 + 15 = 28079 and reads back as 13:45:30. The date packs years since 1980, month
  // and day alike: 9 March 2024 is 22528 + 96 + 9 = 22633.
  dosTime = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  dosDate =
      static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

// Writes the archive into one open file, tracking the position itself.
class TPackOutput {
 public:
  TPackOutput(std::FILE* stream, std::string packPath)
      : stream(stream), packPath(std::move(packPath)) {}

  int64_t Position() const { return position; }

  void Write(const void* data, size_t count) {
    // Tested before writing, so every position reached fits the signed 32-bit offsets, and the
    // casts of positions to uint32_t lose nothing.
    if (position + static_cast<int64_t>(count) > MAX_PACK_SIZE)
      Fail(packPath, "pack would reach 2 GB, the largest a pack can be");
    if (std::fwrite(data, 1, count, stream) != count) FailErrno(packPath);
    position += static_cast<int64_t>(count);
  }
  void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }

  // Moves the tracked position too, so bytes that are overwritten do not count twice towards the
  // size limit.
  void SeekTo(int64_t offset) {
    if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) FailErrno(packPath);
    position = offset;
  }

  // Called twice per entry, before and after the data. Both calls must write the same number of
  // bytes, so entry.name may not change in between, or the second header would run into the data
  // or fall short of it.
  void WriteLocalHeader(const TEntryRecord& entry) {
    TByteWriter header;
    header.U32(LOCAL_HEADER_SIGNATURE);
    header.U16(VersionNeeded(entry.method));
    header.U16(0);  // flags: no encryption, no data descriptor
    header.U16(entry.method);
    header.U16(entry.modTime);
    header.U16(entry.modDate);
    header.U32(entry.crc);
    header.U32(entry.compressedSize);
    header.U32(entry.uncompressedSize);
    header.U16(static_cast<uint16_t>(entry.name.size()));
    header.U16(0);  // no extra field
    header.Text(entry.name);
    Write(header.bytes);
  }

 private:
  std::FILE* stream;
  std::string packPath;
  int64_t position = 0;
};

class TInputFile {
 public:
  explicit TInputFile(std::string path) : path(std::move(path)) {
    // The parameter has been moved from by now; this->path is the member that holds the name.
    stream.reset(std::fopen(this->path.c_str(), "rb"));
    if (!stream) FailErrno(this->path);
  }
  // Fills buffer with up to its size; 0 at the end of the file.
  size_t Read(std::vector<uint8_t>& buffer) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), stream.get());
    // Has to throw, because the copy loops take a return of 0 as the end of the file and would
    // otherwise accept a cut-off entry.
    if (got < buffer.size() && std::ferror(stream.get())) FailErrno(path);
    total += got;
    // The output limit does not cover this: a huge file may deflate to very little, yet its
    // uncompressed size must fit as well.
    if (total > static_cast<uint64_t>(MAX_PACK_SIZE))
      Fail(path, "file is 2 GB or larger, more than a pack entry can hold");
    return got;
  }
  void Rewind() {
    if (fseeko(stream.get(), 0, SEEK_SET) != 0) FailErrno(path);
    // Without the reset, a second pass over a 10-byte file would record 20 bytes.
    total = 0;
  }
  uint64_t total = 0;

 private:
  std::string path;
  TFileHandle stream;
};

// Copies the file as stored data; sets the CRC and both sizes.
void CopyStored(TInputFile& input, TPackOutput& output, TEntryRecord& entry,
                const std::function<void(size_t)>& consumed) {
  std::vector<uint8_t> chunk(CHUNK_SIZE);
  uLong crc = crc32(0, nullptr, 0);
  while (const size_t got = input.Read(chunk)) {
    crc = crc32(crc, chunk.data(), static_cast<uInt>(got));
    output.Write(chunk.data(), got);
    consumed(got);
  }
  // Must be set here, as a preceding CopyDeflated has left METHOD_DEFLATED in the entry.
  entry.method = METHOD_STORED;
  entry.crc = static_cast<uint32_t>(crc);
  // Uses the bytes really read, not the size stat gave, so the header matches the data even if the
  // file changed in between.
  entry.uncompressedSize = entry.compressedSize = static_cast<uint32_t>(input.total);
}

struct TDeflater {
  // Zeroed so that zlib uses its own allocators, and so that deflateEnd merely returns an error if
  // the initialisation failed.
  z_stream stream{};
  ~TDeflater() { deflateEnd(&stream); }
};

// Deflates the file as a raw stream at the best level; sets the CRC and both sizes.
void CopyDeflated(TInputFile& input, TPackOutput& output, TEntryRecord& entry,
                  const std::function<void(size_t)>& consumed) {
  TDeflater deflater;
  // Negative window bits leave out the zlib header and checksum, which a ZIP entry does not have;
  // its CRC-32 goes in the headers instead.
  if (deflateInit2(&deflater.stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    Fail(entry.name, "cannot start deflate");
  std::vector<uint8_t> chunk(CHUNK_SIZE);
  std::vector<uint8_t> packed(CHUNK_SIZE);
  uLong crc = crc32(0, nullptr, 0);
  const int64_t dataStart = output.Position();
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t got = input.Read(chunk);
    crc = crc32(crc, chunk.data(), static_cast<uInt>(got));
    // Finishing waits for a read of 0 bytes, so an empty file gets its closing call as well. It
    // deflates to 2 bytes, more than its 0, and WritePack then stores it.
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    deflater.stream.next_in = chunk.data();
    deflater.stream.avail_in = static_cast<uInt>(got);
    // A full output buffer may mean more is pending, so this repeats until deflate leaves room. If
    // the output ended exactly at the buffer's edge, the extra call can return Z_BUF_ERROR with
    // nothing written; that is no failure, hence the test for Z_STREAM_ERROR alone.
    do {
      deflater.stream.next_out = packed.data();
      deflater.stream.avail_out = static_cast<uInt>(packed.size());
      if (deflate(&deflater.stream, flush) == Z_STREAM_ERROR) Fail(entry.name, "deflate failed");
      output.Write(packed.data(), packed.size() - deflater.stream.avail_out);
    } while (deflater.stream.avail_out == 0);
    consumed(got);
  }
  entry.method = METHOD_DEFLATED;
  entry.crc = static_cast<uint32_t>(crc);
  entry.uncompressedSize = static_cast<uint32_t>(input.total);
  entry.compressedSize = static_cast<uint32_t>(output.Position() - dataStart);
}

void WriteCentralDirectory(TPackOutput& output, const std::vector<TEntryRecord>& entries) {
  const int64_t start = output.Position();
  for (const TEntryRecord& entry : entries) {
    TByteWriter header;
    header.U32(CENTRAL_HEADER_SIGNATURE);
    header.U16(MADE_BY_UNIX);
    header.U16(VersionNeeded(entry.method));
    header.U16(0);
    header.U16(entry.method);
    header.U16(entry.modTime);
    header.U16(entry.modDate);
    header.U32(entry.crc);
    header.U32(entry.compressedSize);
    header.U32(entry.uncompressedSize);
    header.U16(static_cast<uint16_t>(entry.name.size()));
    header.U16(0);  // extra field
    header.U16(0);  // comment
    header.U16(0);  // disk number
    header.U16(0);  // internal attributes
    // A regular file with mode 0100644, which is 0x81A4, gives 0x81A40000.
    header.U32(entry.mode << 16);
    header.U32(entry.headerOffset);
    header.Text(entry.name);
    output.Write(header.bytes);
  }
  TByteWriter end;
  end.U32(END_RECORD_SIGNATURE);
  end.U16(0);
  end.U16(0);
  end.U16(static_cast<uint16_t>(entries.size()));
  end.U16(static_cast<uint16_t>(entries.size()));
  // Taken before the end record is written, so it covers the directory records alone.
  end.U32(static_cast<uint32_t>(output.Position() - start));
  end.U32(static_cast<uint32_t>(start));
  end.U16(0);  // comment
  output.Write(end.bytes);
}

bool IsPack(const std::string& path, const struct stat& info) {
  if (info.st_size == 0) return true;  // nothing to lose
  try {
    // An archive in which the reader finds no entries does not count as a pack, so replacing it
    // takes --force.
    return TbexZipPack(path).EntryCount() > 0;
  } catch (const EFileError&) {
    return false;
  }
}

// Refuses to replace what the user most likely did not mean to: anything but a regular file, one
// of the inputs, and (unless forced) a file that is not a pack.
void CheckOutput(const std::string& packPath, const std::vector<std::string>& files, bool force) {
  struct stat output {};
  // If stat fails, there is taken to be nothing to protect, and any real trouble with the path is
  // left to the opening of the output.
  if (stat(packPath.c_str(), &output) != 0) return;
  if (!S_ISREG(output.st_mode)) Fail(packPath, "not a regular file");
  for (const std::string& file : files)
    if (IsSameFile(file, packPath))
      Fail(packPath, "is also one of the files to pack; give the pack's name first");
  if (!force && !IsPack(packPath, output))
    Fail(packPath,
         "exists and is not a pack; give the pack's name first, or --force to replace it");
}

}  // namespace

std::string PackEntryName(const std::string& path) {
  std::string name = path;
  // Repeats because one prefix can uncover another: ".//maps/a" becomes "/maps/a", then "maps/a".
  while (true) {
    if (name.starts_with("/"))
      name.erase(0, 1);
    else if (name.starts_with("./"))
      name.erase(0, 2);
    else
      break;
  }
  // The reader takes "\\" as a folder separator too.
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    // Compares whole path parts, so "a/../b" is refused while "a..b" passes.
    if (name.compare(start, end - start, "..") == 0)
      Fail(path, "entry names may not climb out with \"..\"; run bexpack from the assets' folder");
    start = end + 1;
  }
  if (name.empty() || name.size() > std::numeric_limits<uint16_t>::max())
    Fail(path, "not usable as an entry name");
  return name;
}

void WritePack(const std::string& packPath, const std::vector<std::string>& files,
               const TPackOptions& options, const TPackProgress& progress) {
  if (files.size() > std::numeric_limits<uint16_t>::max())
    Fail(packPath, "more files than a pack can list (65535)");
  CheckOutput(packPath, files, options.force);

  std::vector<TEntryRecord> entries;
  std::map<std::string, std::string> readerNames;  // reader's name -> entry name
  uint64_t total = 0;
  // Runs over all files before the output is opened, so a bad input stops the work early. It also
  // keeps entries[i] in step with files[i], which the copy loop relies on.
  for (const std::string& file : files) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) FailErrno(file);
    if (!S_ISREG(info.st_mode)) Fail(file, "not a regular file");
    TEntryRecord entry;
    entry.name = PackEntryName(file);
    // "Maps/a.tga" and "maps\A.TGA" share the key "maps\a.tga", so the second is refused. Keeping
    // the entry name as the value lets the message tell a repeated file from two that differ in
    // spelling.
    const auto [known, added] = readerNames.emplace(ReaderName(entry.name), entry.name);
    if (!added && known->second == entry.name) Fail(file, "given twice as \"" + entry.name + "\"");
    if (!added)
      Fail(file, "\"" + entry.name + "\" and \"" + known->second +
                     "\" are one name to the game, which ignores letter case and reads \\ as /");
    entry.mode = static_cast<uint32_t>(info.st_mode);
    DosDateTime(info.st_mtime, entry.modTime, entry.modDate);
    entries.push_back(entry);
    total += static_cast<uint64_t>(info.st_size);
  }

  TReplacementFile temp(packPath);
  TPackOutput output(temp.Stream(), packPath);
  uint64_t done = 0;
  auto consumed = [&](size_t count) {
    done += count;
    if (progress) progress(done, total);
  };
  // For the second pass over a file, whose bytes have been counted already; counting them again
  // would push done past total.
  auto ignored = [](size_t) {};

  for (size_t i = 0; i < files.size(); ++i) {
    TEntryRecord& entry = entries[i];
    TInputFile input(files[i]);
    entry.headerOffset = static_cast<uint32_t>(output.Position());
    output.WriteLocalHeader(entry);
    const int64_t dataStart = output.Position();
    if (options.store) {
      CopyStored(input, output, entry, consumed);
    } else {
      CopyDeflated(input, output, entry, consumed);
      // Equal sizes go to stored too, since deflating gained nothing. Output and input must both
      // go back, so that the stored bytes replace the deflated ones from the same start.
      if (entry.compressedSize >= entry.uncompressedSize) {
        output.SeekTo(dataStart);
        input.Rewind();
        CopyStored(input, output, entry, ignored);
      }
    }
    // The sizes and CRC are known only now: fill in the header written before the data.
    const int64_t dataEnd = output.Position();
    output.SeekTo(entry.headerOffset);
    output.WriteLocalHeader(entry);
    // Without this, the next entry would be written over the data just copied.
    output.SeekTo(dataEnd);
  }
  WriteCentralDirectory(output, entries);
  // The file can be longer than this position: when a large last file falls back to stored, its
  // deflated form may have reached further than the stored data and the directory together.
  temp.Truncate(output.Position());
  temp.Commit();
}
