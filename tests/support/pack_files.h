// pack_files.h - helpers shared by the pack reader, resource manager and bexpack tests:
// a temporary folder, file I/O, running a command, and a ZIP builder that can also write the
// damaged and hostile headers the reader must survive.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace packtest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its contents afterwards.
class TempDir {
 public:
  TempDir() {
    // An empty path means no folder has been made yet, so the loop stops at the first name that
    // create_directory really makes. A name already taken costs one of the 100 attempts; any other
    // failure throws from create_directory itself.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("bexpacks-" + std::to_string(random()));
      if (fs::create_directory(candidate)) path = candidate;  // false: it was there already
    }
    if (path.empty()) throw std::runtime_error("no temporary folder could be made");
  }
  // The error_code overload reports a failed removal through its argument instead of throwing,
  // since an exception leaving a destructor would end the whole test program.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // A copy would own the same folder, and the first of the two destroyed would delete it under the
  // other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(const std::string& name) const { return (path / name).string(); }
  fs::path path;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  const fs::path folder = fs::path(path).parent_path();
  // A bare file name has an empty parent, for which there is no folder to create.
  if (!folder.empty()) fs::create_directories(folder);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed through write, so this one check covers both steps.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that can't be opened reads as an empty string, so callers can't tell it from an empty
// file. RunCommand relies on this when the shell never got as far as creating its output files.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The standard fixes the output of mt19937, so one seed gives the same bytes on every platform,
// and a failing test can be repeated.
inline std::string RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Text that deflates well.
inline std::string Compressible(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string text;
  while (text.size() < count) text += "line " + std::to_string(generator() % 50) + " of a pack\n";
  text.resize(count);
  return text;
}

// Inside single quotes a POSIX shell takes everything literally except the quote itself, which is
// written by closing the string, adding an escaped quote and reopening it: it's becomes 'it'\''s'.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a shell command in folder, capturing its standard output and error.
inline CommandResult RunCommand(const std::string& command, const TempDir& folder) {
  const std::string outPath = folder / ".stdout";
  const std::string errPath = folder / ".stderr";
  // The command goes in unquoted so that it can carry arguments. The redirections bind to its last
  // part only: with "a; b" just b is captured, so a list needs its own grouping. The cd happens in
  // the child shell and leaves the test's current directory alone.
  const std::string line = "cd " + ShellQuote(folder.path.string()) + " && " + command + " >" +
                           ShellQuote(outPath) + " 2>" + ShellQuote(errPath);
  const int raw = std::system(line.c_str());
  CommandResult result;
#ifdef _WIN32
  result.status = raw;  // the command's exit status itself
#else
  // system returns a wait status, not an exit code, so it has to be unpacked. A shell ended by a
  // signal, or one that could not be started, gives -1.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return result;
}

inline uint32_t ZlibCrc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline std::string RawDeflate(const std::string& bytes) {
  z_stream stream{};
  // Negative window bits make zlib write a bare deflate stream without its own header and
  // checksum, which is the form ZIP method 8 stores.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream. Its worst-case size lets the single Z_FINISH call
  // below complete; the resize then trims the unused tail.
  std::string packed(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

// One entry of a hand-built archive. The With... setters replace what the header would
// truthfully say, to build damaged and hostile packs.
struct ZipEntry {
  ZipEntry(std::string name, std::string data, bool deflate)
      : name(std::move(name)), data(std::move(data)), deflate(deflate) {}
  // Each setter returns the entry itself so calls can be chained. On a temporary from Stored or
  // Deflated that reference lasts only to the end of the full expression, so copy the result to
  // keep it.
  ZipEntry& WithMethod(uint16_t value) { return method = value, *this; }
  ZipEntry& WithFlags(uint16_t value) { return flags = value, *this; }
  ZipEntry& WithCrc(uint32_t value) { return crc = value, *this; }
  ZipEntry& WithCompressedSize(uint32_t value) { return compressedSize = value, *this; }
  ZipEntry& WithUncompressedSize(uint32_t value) { return uncompressedSize = value, *this; }
  // The bytes after the header, instead of the real (stored or deflated) data.
  ZipEntry& WithPayload(std::string value) { return payload = std::move(value), *this; }
  ZipEntry& WithExtra(std::string value) { return extra = std::move(value), *this; }

  std::string name;
  std::string data;
  bool deflate;
  // An unset optional makes BuildZip compute the true value, so WithCrc(0) really writes 0 and
  // differs from not calling it.
  std::optional<uint16_t> method;
  std::optional<uint16_t> flags;
  std::optional<uint32_t> crc;
  std::optional<uint32_t> compressedSize;
  std::optional<uint32_t> uncompressedSize;
  // Replaces only the bytes written. The CRC and uncompressed size still come from data, while the
  // compressed size follows the payload unless it is overridden too.
  std::optional<std::string> payload;
  std::string extra;
};

inline ZipEntry Stored(std::string name, std::string data) {
  return ZipEntry(std::move(name), std::move(data), false);
}
inline ZipEntry Deflated(std::string name, std::string data) {
  return ZipEntry(std::move(name), std::move(data), true);
}

// ZIP numbers are little-endian, so the low byte goes first: 0x1234 is written as 34 12. Bits
// above the 16th are dropped.
inline void PutU16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
inline void PutU32(std::string& out, uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

// Local headers and data, then (unless left out) a central directory and an end record.
inline std::string BuildZip(const std::vector<ZipEntry>& entries, bool centralDirectory = true) {
  std::string zip;
  std::string central;
  for (const ZipEntry& entry : entries) {
    const std::string stored = entry.payload   ? *entry.payload
                               : entry.deflate ? RawDeflate(entry.data)
                                               : entry.data;
    // An overridden method changes the header alone; the deflate member still decides how the data
    // is packed.
    const uint16_t method = entry.method.value_or(entry.deflate ? 8 : 0);
    const uint32_t crc = entry.crc.value_or(ZlibCrc(entry.data));
    const uint32_t packedSize = entry.compressedSize.value_or(static_cast<uint32_t>(stored.size()));
    const uint32_t size = entry.uncompressedSize.value_or(static_cast<uint32_t>(entry.data.size()));
    // Taken before the local header is appended, because the central record must point at its
    // signature. After a first entry with a one-letter name, no extra field and 5 stored bytes,
    // the next offset is 30 + 1 + 5 = 36.
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    zip += "PK\x03\x04";
    PutU16(zip, 20);
    PutU16(zip, entry.flags.value_or(0));
    PutU16(zip, method);
    PutU16(zip, 0);
    PutU16(zip, 0x21);
    PutU32(zip, crc);
    PutU32(zip, packedSize);
    PutU32(zip, size);
    PutU16(zip, static_cast<uint32_t>(entry.name.size()));
    PutU16(zip, static_cast<uint32_t>(entry.extra.size()));
    zip += entry.name + entry.extra + stored;

    central += "PK\x01\x02";
    PutU16(central, 20);
    PutU16(central, 20);
    PutU16(central, entry.flags.value_or(0));
    PutU16(central, method);
    PutU16(central, 0);
    PutU16(central, 0x21);
    PutU32(central, crc);
    PutU32(central, packedSize);
    PutU32(central, size);
    PutU16(central, static_cast<uint32_t>(entry.name.size()));
    // The first of these zeros is the extra field's length: entry.extra goes into the local header
    // only, so the two headers can differ in length.
    for (int i = 0; i < 4; ++i) PutU16(central, 0);
    PutU32(central, 0);
    PutU32(central, offset);
    central += entry.name;
  }
  if (!centralDirectory) return zip;
  // Must be read before the directory is appended, as the end record gives the position where it
  // starts.
  const uint32_t centralOffset = static_cast<uint32_t>(zip.size());
  zip += central;
  zip += "PK\x05\x06";
  PutU16(zip, 0);
  PutU16(zip, 0);
  PutU16(zip, static_cast<uint32_t>(entries.size()));
  PutU16(zip, static_cast<uint32_t>(entries.size()));
  PutU32(zip, static_cast<uint32_t>(central.size()));
  PutU32(zip, centralOffset);
  PutU16(zip, 0);
  return zip;
}

}  // namespace packtest
