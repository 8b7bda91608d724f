// Tests of the bexpack tool, run as a program: packs it makes open in unzip, Python's zipfile and
// the engine's reader; list, extract and verify read packs as the game does; failures end with
// the documented exit status and a message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "bexZipPack.h"
#include "pack_files.h"

namespace {

using namespace packtest;
using ::testing::HasSubstr;

const std::string BEXPACK = ShellQuote(std::string(BEX_DIST_DIR) + "/bexpack");

class BexpackTest : public ::testing::Test {
 protected:
  BexpackTest() {
    WriteFile(dir / "Gfx/Title.PNG", RandomBytes(5000, 1));  // does not deflate smaller
    WriteFile(dir / "font.txt", Compressible(20000, 2));     // deflates well
    WriteFile(dir / "Snd/Music/song.ogg", RandomBytes(700, 3));
    WriteFile(dir / "empty.bin", "");
  }
  CommandResult Bexpack(const std::string& arguments) {
    return RunCommand(BEXPACK + " " + arguments, dir);
  }
  const std::string files = "Gfx/Title.PNG font.txt Snd/Music/song.ogg empty.bin";
  TempDir dir;
};

TEST_F(BexpackTest, CreatedPacksOpenInUnzipPythonAndTheReader) {
  for (const std::string option : {"", "--store "}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(Bexpack("create p.rez " + option + files).status, 0);
    const CommandResult unzip = RunCommand("unzip -t p.rez", dir);
    EXPECT_EQ(unzip.status, 0) << unzip.out;
    EXPECT_THAT(unzip.out, HasSubstr("No errors detected"));

    WriteFile(dir / "check.py",
              "import zipfile\n"
              "z = zipfile.ZipFile('p.rez')\n"
              "assert z.testzip() is None\n"
              "for i in z.infolist():\n"
              "    assert z.read(i) == open(i.filename, 'rb').read(), i.filename\n"
              "    print(i.filename, i.compress_type)\n");
    const CommandResult python = RunCommand("python3 check.py", dir);
    EXPECT_EQ(python.status, 0) << python.err;
    const std::string deflatedFont = option.empty() ? "font.txt 8\n" : "font.txt 0\n";
    EXPECT_EQ(python.out,
              "Gfx/Title.PNG 0\n" + deflatedFont + "Snd/Music/song.ogg 0\nempty.bin 0\n");

    TbexZipPack pack(dir / "p.rez");
    ASSERT_EQ(pack.EntryCount(), 4);
    void* block = nullptr;
    ASSERT_TRUE(pack.ExtractEntry(1, block));
    EXPECT_EQ(std::string(static_cast<char*>(block), pack.EntrySize(1)),
              ReadFile(dir / "font.txt"));
    std::free(block);
  }
}

TEST_F(BexpackTest, ListShowsEntriesAsTheReaderSeesThem) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  const auto crc = [&](const std::string& name) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", ZlibCrc(ReadFile(dir / name)));
    return std::string(text);
  };
  const CommandResult list = Bexpack("list p.rez");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "gfx\\title.png\t5000\tstored\t" + crc("Gfx/Title.PNG") +
                          "\nfont.txt\t20000\tdeflated\t" + crc("font.txt") +
                          "\nsnd\\music\\song.ogg\t700\tstored\t" + crc("Snd/Music/song.ogg") +
                          "\nempty.bin\t0\tstored\t00000000\n");
}

TEST_F(BexpackTest, EntryNamesArePathsWithoutLeadingSlashOrDot) {
  ASSERT_EQ(Bexpack("create p.rez ./font.txt " + ShellQuote(dir / "empty.bin")).status, 0);
  const CommandResult unzip = RunCommand("unzip -Z1 p.rez", dir);
  EXPECT_EQ(unzip.out, "font.txt\n" + (dir / "empty.bin").substr(1) + "\n");
}

TEST_F(BexpackTest, ExtractLooksNamesUpAsTheGameDoes) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  const std::string title = ReadFile(dir / "Gfx/Title.PNG");
  EXPECT_EQ(Bexpack("extract p.rez 'GFX\\TITLE.PNG'").out, title);
  const CommandResult toFile = Bexpack("extract p.rez font.txt missing/copy.txt");
  EXPECT_EQ(toFile.status, 2) << "a missing folder for OUT is an error";
  EXPECT_EQ(Bexpack("extract p.rez font.txt copy.txt").status, 0);
  EXPECT_EQ(ReadFile(dir / "copy.txt"), ReadFile(dir / "font.txt"));
  const CommandResult empty = Bexpack("extract p.rez empty.bin");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");

  const CommandResult slash = Bexpack("extract p.rez gfx/title.png");
  EXPECT_EQ(slash.status, 1);
  EXPECT_EQ(slash.out, "");
  EXPECT_EQ(slash.err, "bexpack: no entry \"gfx/title.png\" in p.rez\n");
}

TEST_F(BexpackTest, VerifyReportsEachDamagedEntryWithTheReadersText) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  const CommandResult good = Bexpack("verify p.rez");
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "p.rez: 4 entries, 0 failed\n");

  // Damage the CRC of the deflated font.txt, then cut the pack inside song.ogg's data.
  std::string bytes = ReadFile(dir / "p.rez");
  const size_t font = bytes.find("PK\x03\x04", 4);
  bytes[font + 14] = static_cast<char>(bytes[font + 14] ^ 0x55);
  const size_t song = bytes.find("PK\x03\x04", font + 4);
  WriteFile(dir / "bad.rez", bytes.substr(0, song + 30 + 18 + 100));
  const CommandResult bad = Bexpack("verify bad.rez");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "bad.rez: 3 entries, 2 failed\n");
  EXPECT_EQ(bad.err,
            "bexpack: CRC Error in \"font.txt\".\n"
            "bexpack: \"snd\\music\\song.ogg\" is cut short.\n");
  EXPECT_EQ(Bexpack("extract bad.rez font.txt").status, 1);
}

TEST_F(BexpackTest, FailuresEndWithTheirStatusAndOneLine) {
  WriteFile(dir / "p.rez", "an older pack");
  const struct {
    std::string arguments;
    int status;
    std::string message;
  } cases[] = {
      {"", 2, "usage: bexpack"},
      {"pack p.rez", 2, "usage: bexpack"},
      {"list", 2, "usage: bexpack"},
      {"extract p.rez", 2, "usage: bexpack"},
      {"create p.rez", 2, "usage: bexpack"},
      {"create p.rez --fast font.txt", 2, "unknown option --fast"},
      {"list absent.rez", 2, "Cannot open file \"absent.rez\""},
      {"verify Gfx", 2, "Cannot read file \"Gfx\""},
      {"create p.rez font.txt absent.txt", 2, "absent.txt: No such file or directory"},
      {"create p.rez Gfx", 2, "Gfx: not a regular file"},
      {"create p.rez font.txt ./font.txt", 2, "./font.txt: given twice as \"font.txt\""},
      {"create p.rez ../" + dir.path.filename().string() + "/font.txt", 2, "may not climb out"},
      {"create p.rez Gfx/../font.txt", 2, "may not climb out"},
  };
  for (const auto& c : cases) {
    const CommandResult result = Bexpack(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments;
    EXPECT_THAT(result.err, HasSubstr(c.message)) << c.arguments;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << c.arguments;
  }
  // A failed create leaves the older pack as it was and no temporary file behind.
  EXPECT_EQ(ReadFile(dir / "p.rez"), "an older pack");
  EXPECT_EQ(RunCommand("ls p.rez.* 2>/dev/null | wc -l", dir).out, "0\n");
}

TEST_F(BexpackTest, LargeInputsShowProgressSmallOnesDoNot) {
  const CommandResult small = Bexpack("create p.rez " + files);
  EXPECT_EQ(small.err, "");
  WriteFile(dir / "big.txt", Compressible(17 << 20, 4));
  const CommandResult big = Bexpack("create big.rez big.txt font.txt");
  EXPECT_EQ(big.status, 0);
  EXPECT_THAT(big.err, HasSubstr("bexpack: packing 100% (17 of 17 MiB)\n"));
  EXPECT_EQ(Bexpack("verify big.rez").status, 0);
}

}  // namespace
