// Tests of the pack reader: packs from other tools, lookups, the directory walk over odd and cut
// files, extraction into own and caller blocks, damaged and hostile entries, and CRC-32.
#include "bexZipPack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "pack_files.h"

// Declared by hand, with C linkage and outside the unnamed namespace, so that the call in the
// corpus test at the end links to the fuzz target's definition. Inside the namespace it would name
// a different, local function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using namespace packtest;
using ::testing::HasSubstr;

// Blocks that the reader allocates itself belong to the caller afterwards and are released with
// std::free, so the reader has to take them from malloc or its kin, not from new.
struct HeapFree {
  void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<void, HeapFree>;

// Extracts into a block of the reader's own; null when the reader said false.
Block Extract(TbexZipPack& pack, int32_t index) {
  // Starts as null, so a refused extraction that leaves a pointer behind shows up in the check
  // below.
  void* block = nullptr;
  const bool extracted = pack.ExtractEntry(index, block);
  EXPECT_TRUE(extracted || block == nullptr);
  // A null result is ambiguous: it stands for a refusal and also for an empty entry that extracted
  // well. Tests that need to tell the two apart call ExtractEntry directly.
  return Block(extracted ? block : nullptr);
}

// The block carries no length, so the caller passes the size it expects. A null block goes with
// size 0 and gives an empty string.
std::string AsText(const Block& block, size_t size) {
  return std::string(static_cast<const char*>(block.get()), size);
}

class ZipPackTest : public ::testing::Test {
 protected:
  // Writes the bytes as a pack file and opens it.
  std::unique_ptr<TbexZipPack> Open(const std::string& bytes, const std::string& name = "p.zip") {
    // The file has to be complete before the reader is constructed, because the constructor
    // already walks the directory. Calling Open twice with the same name overwrites the earlier
    // pack.
    WriteFile(dir / name, bytes);
    return std::make_unique<TbexZipPack>(dir / name);
  }
  // Must outlive the packs made by Open, since the reader goes back to the file on extraction. As
  // a fixture member it is destroyed after the locals of the test body.
  TempDir dir;
};

// A dozen files in folders, half that deflate well, half random.
std::vector<std::pair<std::string, std::string>> SampleFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  for (uint32_t i = 0; i < 12; ++i) {
    // The index picks folder, ending and content: 0 gives Gfx/File0.txt, 1 gives
    // Snd/Music/File1.PNG, 2 gives File2.txt at the root. The std::string around "File" is needed,
    // as two plain literals cannot be joined with +.
    const std::string name = (i % 3 == 0   ? "Gfx/"
                              : i % 3 == 1 ? "Snd/Music/"
                                           : "") +
                             std::string("File") + std::to_string(i) + (i % 2 ? ".PNG" : ".txt");
    files.emplace_back(name, i % 2 ? RandomBytes(1000 + i * 977, i) : Compressible(5000 + i, i));
  }
  // File5.PNG becomes the empty file, so the sample also covers entries without data.
  files[5].second.clear();
  return files;
}

// Mirrors the form in which the reader keeps names: ASCII letters in lower case and backslashes
// between folders. The explicit range check leaves bytes beyond ASCII alone, whatever the locale.
std::string Normalised(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  return name;
}

void ExpectEntriesInOrder(TbexZipPack& pack,
                          const std::vector<std::pair<std::string, std::string>>& files) {
  // A wrong count leaves this helper at once, before files is indexed out of range, but the
  // calling test still goes on.
  ASSERT_EQ(pack.EntryCount(), static_cast<int32_t>(files.size()));
  for (int32_t i = 0; i < pack.EntryCount(); ++i) {
    const auto& [name, bytes] = files[static_cast<size_t>(i)];
    EXPECT_EQ(pack.EntryName(i), Normalised(name));
    EXPECT_EQ(pack.EntrySize(i), bytes.size());
    const Block block = Extract(pack, i);
    // An empty entry is expected to give a null block. The next line compares inside EXPECT_TRUE,
    // so a mismatch prints the entry's name instead of kilobytes of binary data.
    EXPECT_EQ(block == nullptr, bytes.empty()) << name;
    EXPECT_TRUE(AsText(block, bytes.size()) == bytes) << name;
  }
}

// Packs made by other programs: Python's zipfile and Info-ZIP, on the system that has them.
#ifdef _WIN32
#define SKIP_WITHOUT_HOST_TOOLS() GTEST_SKIP() << "python3 and zip are Linux programs"
#else
// Expands to nothing here. The other variant returns from the function it stands in, so the macro
// has to be used directly in the test body, before any tool is run.
#define SKIP_WITHOUT_HOST_TOOLS()
#endif

TEST_F(ZipPackTest, ReadsPythonZipfilePacksOfStoredAndDeflatedEntries) {
  SKIP_WITHOUT_HOST_TOOLS();
  const auto files = SampleFiles();
  // The names in the script are relative, so it has to run with the temporary folder as its
  // working directory.
  std::string script = "import zipfile\nz = zipfile.ZipFile('py.zip', 'w')\n";
  for (size_t i = 0; i < files.size(); ++i) {
    WriteFile(dir / files[i].first, files[i].second);
    // Taking the index modulo 4 puts both methods on both kinds of content: text file 0 and random
    // file 1 are deflated, text file 2 and random file 3 are stored.
    script += "z.write('" + files[i].first + "', compress_type=zipfile." +
              (i % 4 < 2 ? "ZIP_DEFLATED" : "ZIP_STORED") + ")\n";
  }
  script += "z.close()\n";
  WriteFile(dir / "make.py", script);
  ASSERT_EQ(RunCommand("python3 make.py", dir).status, 0);

  TbexZipPack pack(dir / "py.zip");
  ExpectEntriesInOrder(pack, files);
  int32_t stored = 0;
  // Adds 1 for an entry with method 0. The two checks below make sure that the pack really mixes
  // both methods; otherwise the comparison above would have covered just one.
  for (const TLocalFile& entry : pack.entries) stored += entry.compression == 0;
  EXPECT_GT(stored, 0);
  EXPECT_LT(stored, pack.EntryCount());
}

TEST_F(ZipPackTest, ReadsInfoZipPacksWithFolderEntries) {
  SKIP_WITHOUT_HOST_TOOLS();
  const auto files = SampleFiles();
  for (const auto& [name, bytes] : files) WriteFile(dir / name, bytes);
  for (const char* options : {"-q -r", "-q -r -0"}) {
    SCOPED_TRACE(options);
    // The old archive is removed first because zip updates an existing one, which would carry
    // entries of the first round into the second. The shell expands File* to the four files at the
    // root.
    ASSERT_EQ(
        RunCommand(std::string("rm -f iz.zip && zip ") + options + " iz.zip Gfx Snd File*", dir)
            .status,
        0);
    TbexZipPack pack(dir / "iz.zip");
    // zip lists folders as entries of their own; they read as empty entries ending in "\".
    std::vector<std::pair<std::string, std::string>> expected;
    // The expected list follows the order found in the pack, since zip stores folder contents in
    // the order the file system returns them.
    for (const TLocalFile& entry : pack.entries) {
      if (entry.name.ends_with("\\")) {
        expected.emplace_back(entry.name, "");
        continue;
      }
      for (const auto& [name, bytes] : files)
        if (Normalised(name) == entry.name) expected.emplace_back(name, bytes);
    }
    // Guards the matching above: a sample file missing from the pack makes the list shorter than
    // 15. A pack entry with an unknown name is dropped from the list and shows up as a count
    // mismatch in the next call.
    EXPECT_EQ(expected.size(), files.size() + 3);  // Gfx/, Snd/, Snd/Music/
    ExpectEntriesInOrder(pack, expected);
  }
}

TEST_F(ZipPackTest, LooksUpNamesIgnoringAsciiCaseWithBackslashes) {
  auto pack = Open(BuildZip({Stored("Gfx/Title.PNG", "title"), Stored("ÄRGER.txt", "umlaut")}));
  const struct {
    const char* query;
    int32_t index;
  } cases[] = {
      {"gfx\\title.png", 0},   {"GFX\\TITLE.PNG", 0},    {"Gfx\\Title.PNG", 0},
      {"gfx/title.png", -1},   {"title.png", -1},        {"gfx\\title.png ", -1},
      {"\xc3\x84rger.txt", 1}, {"\xc3\xa4rger.txt", -1},  // bytes beyond ASCII keep their case
  };
  // A query is folded to lower case but its slashes are not converted, so "gfx/title.png" misses
  // although the pack itself spelled the name with a slash.
  for (const auto& c : cases) EXPECT_EQ(pack->IndexOfEntry(c.query), c.index) << c.query;
}

// "a.txt" and "A.TXT" become the same name. The lookup settles on index 0, while the later entry
// stays listed and can still be extracted by its index.
TEST_F(ZipPackTest, DuplicateNamesFindTheEarlierEntry) {
  auto pack =
      Open(BuildZip({Stored("a.txt", "first"), Stored("B.txt", "b"), Stored("A.TXT", "second")}));
  ASSERT_EQ(pack->EntryCount(), 3);
  EXPECT_EQ(pack->IndexOfEntry("a.txt"), 0);
  EXPECT_EQ(AsText(Extract(*pack, 2), 6), "second");
}

TEST_F(ZipPackTest, FindsTheFirstHeaderOnlyAtOffsetsDivisibleByFour) {
  const std::string zip = BuildZip({Stored("x", "data")});
  // The prefixes move the first header: 4 and 4096 bytes keep it on a multiple of four and it is
  // found, 2 and 7 bytes do not and the pack reads as empty. A file without a header gives no
  // entries and no error.
  const struct {
    std::string bytes;
    int32_t entries;
  } cases[] = {
      {"", 0},
      {"PK\x03\x04", 0},  // the position equals the size right after the signature
      {"PK\x03", 0},
      {"plain text, not a pack at all\n", 0},
      {zip, 1},
      {"abcd" + zip, 1},
      {"ab" + zip, 0},
      {"abcdefg" + zip, 0},
      {std::string(4096, '\0') + zip, 1},
      {zip.substr(0, 29), 0},  // cut inside the first header
  };
  for (const auto& c : cases) {
    auto pack = Open(c.bytes);
    EXPECT_EQ(pack->EntryCount(), c.entries) << c.bytes.size() << " bytes";
  }
}

TEST_F(ZipPackTest, EveryCutListsTheCompleteHeadersAndFailsOnlyTheCutData) {
  const std::vector<ZipEntry> entries = {
      Deflated("one.txt", Compressible(3000, 1)),
      Stored("Two/Stored.bin", RandomBytes(300, 2)).WithExtra(std::string(9, 'x')),
      Deflated("three.txt", Compressible(2000, 3)),
  };
  const std::string zip = BuildZip(entries);
  // Where each entry's header (with name and extra field) and its data end.
  std::vector<size_t> headerEnds, dataEnds;
  size_t position = 0;
  for (const ZipEntry& entry : entries) {
    // A local header has 30 fixed bytes, then the name and the extra field. For "one.txt" it ends
    // at 37, so a cut at 36 lists nothing and a cut at 37 lists one entry.
    position += 30 + entry.name.size() + entry.extra.size();
    headerEnds.push_back(position);
    position += entry.deflate ? RawDeflate(entry.data).size() : entry.data.size();
    dataEnds.push_back(position);
  }

  for (size_t cut = 0; cut <= zip.size(); ++cut) {
    auto pack = Open(zip.substr(0, cut));
    // An entry counts as listed as soon as its header is complete, even when its data is cut.
    int32_t listed = 0;
    while (listed < 3 && headerEnds[static_cast<size_t>(listed)] <= cut) ++listed;
    ASSERT_EQ(pack->EntryCount(), listed) << "cut at " << cut;
    for (int32_t i = 0; i < listed; ++i) {
      const Block block = Extract(*pack, i);
      const std::string& data = entries[static_cast<size_t>(i)].data;
      if (dataEnds[static_cast<size_t>(i)] <= cut)
        EXPECT_TRUE(AsText(block, data.size()) == data) << "cut at " << cut;
      else
        EXPECT_EQ(block, nullptr) << "cut at " << cut;
    }
  }
}

TEST_F(ZipPackTest, EntryWithDataDescriptorEndsTheDirectory) {
  // Sizes and CRC deferred to a descriptor (flag bit 3) are left 0 in the local header.
  const std::string data = Compressible(500, 4);
  // The payload is the deflated data followed by a 16-byte descriptor: signature, CRC, packed size
  // and full size.
  std::string payload = RawDeflate(data);
  PutU32(payload, 0x08074B50);
  PutU32(payload, ZlibCrc(data));
  PutU32(payload, static_cast<uint32_t>(RawDeflate(data).size()));
  PutU32(payload, static_cast<uint32_t>(data.size()));
  auto pack = Open(BuildZip({Deflated("streamed.txt", data)
                                 .WithFlags(8)
                                 .WithCrc(0)
                                 .WithCompressedSize(0)
                                 .WithUncompressedSize(0)
                                 .WithPayload(payload),
                             Stored("after.txt", "after")}));
  // With a packed size of 0 the next header is expected right behind the first one, where the
  // deflated bytes stand. No signature is found there, so after.txt is not listed.
  ASSERT_EQ(pack->EntryCount(), 1);
  EXPECT_EQ(pack->EntrySize(0), 0u);
  void* block = nullptr;
  EXPECT_TRUE(pack->ExtractEntry(0, block));
  EXPECT_EQ(block, nullptr);
}

TEST_F(ZipPackTest, EmptyStoredEntryExtractsAsNullBlock) {
  auto pack = Open(BuildZip({Stored("empty.txt", "")}));
  // Any non-null value will do as a marker: the null afterwards then proves that the call itself
  // reset the pointer.
  void* block = &block;
  EXPECT_TRUE(pack->ExtractEntry(0, block));
  EXPECT_EQ(block, nullptr);
}

TEST_F(ZipPackTest, AnyNonZeroMethodIsInflated) {
  const std::string data = Compressible(800, 5);
  // Deflate is method 8 in ZIP. The reader treats 12 the same way, as it tells apart just zero and
  // non-zero.
  auto pack = Open(BuildZip({Deflated("m12.txt", data).WithMethod(12)}));
  EXPECT_EQ(AsText(Extract(*pack, 0), data.size()), data);
}

TEST_F(ZipPackTest, InflationStopsAtTheDeclaredSize) {
  // The stream holds 4000 bytes but the header declares 100, so the CRC must match those first 100
  // bytes, not the whole stream.
  const std::string data = Compressible(4000, 6);
  auto pack = Open(BuildZip({Deflated("head.txt", data)
                                 .WithCrc(ZlibCrc(data.substr(0, 100)))
                                 .WithUncompressedSize(100)}));
  EXPECT_EQ(AsText(Extract(*pack, 0), 100), data.substr(0, 100));
}

TEST_F(ZipPackTest, DamagedCrcRaisesWithTheNameEveryTimeAndLeavesNoBlock) {
  const std::string data = Compressible(2000, 7);
  auto pack = Open(BuildZip({Deflated("Gfx/Title.JPG", data).WithCrc(0x1234),
                             Stored("Raw.bin", data).WithCrc(0x1234), Stored("good.txt", "good")}));
  // Entry 0 is tried twice to show that a failure is not remembered as a success. Entry 0 is
  // deflated and entry 1 stored, so both paths check the CRC.
  for (int32_t index : {0, 0, 1}) {
    void* block = nullptr;
    try {
      pack->ExtractEntry(index, block);
      ADD_FAILURE() << "no error for entry " << index;
    } catch (const EZipFileCRCError& error) {
      EXPECT_STREQ(error.what(),
                   index == 0 ? "CRC Error in \"gfx\\title.jpg\"." : "CRC Error in \"raw.bin\".");
    }
    EXPECT_EQ(block, nullptr);
  }
  std::vector<char> caller(data.size());
  void* callerBlock = caller.data();
  EXPECT_THROW(pack->ExtractEntry(0, callerBlock, static_cast<int32_t>(caller.size())),
               EZipFileCRCError);
  // The caller keeps ownership of its block when the call throws: the pointer is neither freed nor
  // set to null, unlike with the reader's own block.
  EXPECT_EQ(callerBlock, caller.data());
  EXPECT_EQ(AsText(Extract(*pack, 2), 4), "good");
}

TEST_F(ZipPackTest, CallerBlockMustHoldTheWholeEntry) {
  const std::string data = Compressible(1000, 8);
  auto pack = Open(BuildZip({Deflated("d", data), Stored("s", data)}));
  const struct {
    int32_t blockSize;
    bool extracted;
  } cases[] = {{999, false}, {1000, true}, {1001, true}, {1, false}, {-1, false}};
  for (int32_t index : {0, 1}) {
    for (const auto& c : cases) {
      // One byte longer than the entry: the last '#' is a guard that shows a write past the
      // entry's 1000 bytes, even when the stated block size is 1001.
      std::string caller(1001, '#');
      void* block = caller.data();
      EXPECT_EQ(pack->ExtractEntry(index, block, c.blockSize), c.extracted) << c.blockSize;
      EXPECT_EQ(block, caller.data());
      // A refusal has to come before the first byte is written, so the block is still all '#'.
      EXPECT_EQ(caller.substr(0, 1000), c.extracted ? data : std::string(1000, '#'));
      EXPECT_EQ(caller[1000], '#');
    }
  }
}

TEST_F(ZipPackTest, BadIndexRaisesIndexOutOfRange) {
  auto pack = Open(BuildZip({Stored("only", "x")}));
  // Just below the range, just above it, and far beyond it.
  for (int32_t index : {-1, 1, 1000}) {
    void* block = nullptr;
    const auto expectRange = [&](auto call) {
      try {
        call();
        ADD_FAILURE() << "no error for index " << index;
      } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Index out of range.");
      }
    };
    expectRange([&] { pack->EntrySize(index); });
    expectRange([&] { pack->ExtractEntry(index, block); });
    expectRange([&] { pack->EntryName(index); });
  }
}

TEST_F(ZipPackTest, HostileSizesAreRefusedWithoutReadingPastTheFile) {
  const std::string data = Compressible(3000, 9);
  const std::string packed = RawDeflate(data);
  const struct {
    const char* what;
    ZipEntry entry;
  } cases[] = {
      {"stored, 2 GB", Stored("h", data).WithUncompressedSize(0x80000000u)},
      {"deflated, 4 GB", Deflated("h", data).WithUncompressedSize(0xFFFFFFFFu)},
      {"stored, size reaches past the file", Stored("h", data).WithUncompressedSize(100000)},
      {"deflated, data reaches past the file", Deflated("h", data).WithCompressedSize(100000)},
      {"deflated, inflates to fewer bytes than declared",
       Deflated("h", data).WithUncompressedSize(3001)},
      {"deflated, no data", Deflated("h", data).WithPayload("")},
      {"deflated, stream cut short",
       Deflated("h", data).WithPayload(packed.substr(0, packed.size() / 2))},
  };
  for (const auto& c : cases) {
    auto pack = Open(BuildZip({c.entry}, false));
    ASSERT_EQ(pack->EntryCount(), 1) << c.what;
    // Non-null on purpose: a refused entry must also reset the pointer, or a caller might free or
    // read a stale address.
    void* block = &block;
    EXPECT_FALSE(pack->ExtractEntry(0, block)) << c.what;
    EXPECT_EQ(block, nullptr) << c.what;
  }
}

TEST_F(ZipPackTest, LargeEntriesAreCheckedWhileTheyInflate) {
  // Megabytes of data: the CRC-32 runs beside the inflater and must still see every byte.
  const std::string data = Compressible(3 << 20, 11);
  // The second CRC differs from the true one in its top bit alone, so a check that drops part of
  // the sum would miss it.
  auto pack = Open(BuildZip(
      {Deflated("big.dat", data), Deflated("bad.dat", data).WithCrc(ZlibCrc(data) ^ 0x80000000u)}));
  EXPECT_TRUE(AsText(Extract(*pack, 0), data.size()) == data);
  void* block = nullptr;
  EXPECT_THROW(pack->ExtractEntry(1, block), EZipFileCRCError);
  EXPECT_EQ(block, nullptr);
}

TEST_F(ZipPackTest, DeclaredSizeIsCheckedAgainstWhatDeflateCanGive) {
  // zlib packs zeros at close to deflate's limit of 1032 bytes out per byte in.
  const std::string zeros(20 << 20, '\0');
  const std::string packed = RawDeflate(zeros);
  // Shows that the first entry lies close to the limit, so a size check that is too strict would
  // refuse it. The second entry declares one byte more than 1032 times its packed size and must be
  // refused.
  ASSERT_GT(zeros.size() / packed.size(), 1020u);
  auto pack =
      Open(BuildZip({Deflated("zeros", zeros),
                     Deflated("more", zeros)
                         .WithUncompressedSize(static_cast<uint32_t>(packed.size() * 1032 + 1))}));
  const Block block = Extract(*pack, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AsText(block, zeros.size()) == zeros);
  void* refused = nullptr;
  EXPECT_FALSE(pack->ExtractEntry(1, refused));
}

TEST_F(ZipPackTest, CorruptDeflateDataRaisesTheInflateError) {
  // Block type 3 does not exist in deflate.
  auto pack = Open(BuildZip({Deflated("Bad.bin", "whatever").WithPayload("\xff\xff\xff\xff")}));
  void* block = nullptr;
  // The CRC error has to be caught first: it is an Exception too, and the general handler would
  // otherwise take it.
  try {
    pack->ExtractEntry(0, block);
    ADD_FAILURE() << "no error";
  } catch (const EZipFileCRCError&) {
    ADD_FAILURE() << "reported as a CRC error";
  } catch (const Exception& error) {
    EXPECT_THAT(error.what(), HasSubstr("Inflate error in \"bad.bin\""));
  }
  EXPECT_EQ(block, nullptr);
}

TEST_F(ZipPackTest, MissingPackFileRaisesFileErrorNamingIt) {
  const std::string path = dir / "absent.rez";
  try {
    TbexZipPack pack(path);
    ADD_FAILURE() << "no error";
  } catch (const EFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"" + path + "\""));
  }
  // Every extraction reopens the file: one that went away in between is an open error too.
  auto pack = Open(BuildZip({Stored("x", "x")}), "gone.rez");
  std::filesystem::remove(dir / "gone.rez");
  void* block = nullptr;
  EXPECT_THROW(pack->ExtractEntry(0, block), EFileError);
}

TEST_F(ZipPackTest, DataBeyondTwoGigabytesEndsTheDirectory) {
  // A sparse file: the first entry claims 2 GB of data, the second header stands behind it.
  const uint32_t bigSize = 0x7FFFFFF0u;
  // The header takes 30 bytes plus 3 for "big", so the data starts at 33. Adding 0x7FFFFFF0 puts
  // the second header at 2147483665, beyond the 2147483647 that a signed 32-bit offset can hold.
  std::string first = BuildZip(
      {Stored("big", "").WithCompressedSize(bigSize).WithUncompressedSize(bigSize)}, false);
  const std::string second = BuildZip({Stored("behind", "x")});
  const std::string path = dir / "sparse.rez";
  {
    // Seeking past the end leaves a hole, so the file need not take up 2 GB on file systems that
    // support this. The enclosing braces close the stream before the reader opens the file.
    std::ofstream out(path, std::ios::binary);
    out.write(first.data(), static_cast<std::streamsize>(first.size()));
    out.seekp(static_cast<std::streamoff>(first.size()) + bigSize);
    out.write(second.data(), static_cast<std::streamsize>(second.size()));
    ASSERT_TRUE(out);
  }
  TbexZipPack pack(path);
  ASSERT_EQ(pack.EntryCount(), 1);
  EXPECT_EQ(pack.entries[0].dataOffset, 33);
}

TEST(CalcCrc32, AgreesWithZlib) {
  // The sizes lie around multiples of 4, 16 and 256, where code that works on several bytes at a
  // time switches to its remainder loop.
  for (size_t size :
       {1u, 2u, 3u, 4u, 7u, 15u, 16u, 17u, 64u, 255u, 256u, 1000u, 65536u, 1000003u}) {
    const std::string bytes = RandomBytes(size, static_cast<uint32_t>(size));
    EXPECT_EQ(CalcCrc32(bytes.data(), static_cast<int32_t>(size)), ZlibCrc(bytes)) << size;
  }
  // The published check value of CRC-32, independent of zlib. Lengths of zero and below must give
  // 0.
  EXPECT_EQ(CalcCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CalcCrc32("x", 0), 0u);
  EXPECT_EQ(CalcCrc32("x", -5), 0u);
}

TEST(ZipPackFuzzCorpus, ReplaysWithoutFinding) {
  const std::filesystem::path corpus =
      std::filesystem::path(BEX_SOURCE_DIR) / "tests/fuzz/corpus/zippack";
  int files = 0;
  for (const auto& item : std::filesystem::directory_iterator(corpus)) {
    const std::string bytes = ReadFile(item.path().string());
    // The fuzz target reports a finding by ending the process, so no expectation is needed around
    // the call.
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  // An empty corpus folder would otherwise pass without testing anything. A missing one already
  // throws in the directory iterator.
  EXPECT_GT(files, 0);
}

}  // namespace
