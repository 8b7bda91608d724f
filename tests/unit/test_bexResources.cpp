// Tests of the resource manager: the order packs are searched in, one reader per name, packs
// before loose files, the log lines of the two failures, empty resources and dropping the packs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <memory>

#include "bexCore.h"
#include "pack_files.h"

namespace {

using namespace packtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct HeapFree {
  void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<void, HeapFree>;

// What Res_Fetch answered: the block and the size place, which starts at -7 so that an
// untouched size shows.
struct Fetched {
  Block block;
  int32_t size = -7;
  std::string Text() const {
    return std::string(static_cast<const char*>(block.get()), static_cast<size_t>(size));
  }
};

// An engine whose log goes to a temporary folder, which is also the current folder, so that
// packs and loose files are named as the game names them.
class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir = fs::current_path();
    fs::current_path(dir.path);
    EngineCreate(800, 600, true);
    Engine->logFileName = dir / "engine.log";
  }
  void TearDown() override {
    EngineFree();
    fs::current_path(previousDir);
  }

  // The log's lines without their line ends.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream log(ReadFile(dir / "engine.log"));
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }

  Fetched Fetch(const std::string& name) {
    Fetched fetched;
    fetched.block.reset(Engine->Res_Fetch(name, &fetched.size));
    return fetched;
  }

  TempDir dir;
  fs::path previousDir;
};

TEST_F(ResourcesTest, PacksAreSearchedInNameOrderIgnoringCase) {
  WriteFile("b.rez", BuildZip({Stored("x.png", "from b")}));
  WriteFile("A.rez", BuildZip({Stored("x.png", "from A")}));
  WriteFile("c.rez", BuildZip({Stored("x.png", "from c")}));
  for (const auto& order : std::vector<std::vector<std::string>>{
           {"b.rez", "A.rez", "c.rez"}, {"A.rez", "c.rez", "b.rez"}, {"c.rez", "b.rez", "A.rez"}}) {
    Engine->Res_DropPacks();
    for (const std::string& pack : order) EXPECT_TRUE(Engine->Res_AddPack(pack));
    std::vector<std::string> names;
    for (const TbexPackEntry& entry : Engine->packs) names.push_back(entry.fileName);
    EXPECT_THAT(names, ElementsAre("A.rez", "b.rez", "c.rez"));
    EXPECT_EQ(Fetch("x.png").Text(), "from A");
  }
  EXPECT_THAT(LogLines(), IsEmpty());
}

TEST_F(ResourcesTest, NameThatDiffersOnlyInCaseIsAttachedOnce) {
  WriteFile("data.rez", BuildZip({Stored("x.png", "lower")}));
  // A second pack under the name in capitals, where the disk tells the two names apart.
  if (!fs::exists("DATA.REZ")) WriteFile("DATA.REZ", BuildZip({Stored("x.png", "upper")}));
  EXPECT_TRUE(Engine->Res_AddPack("data.rez"));
  EXPECT_TRUE(Engine->Res_AddPack("DATA.REZ"));
  EXPECT_TRUE(Engine->Res_AddPack("data.rez"));
  ASSERT_EQ(Engine->packs.size(), 1u);
  EXPECT_EQ(Engine->packs[0].fileName, "data.rez");
  EXPECT_EQ(Fetch("x.png").Text(), "lower");
}

TEST_F(ResourcesTest, MissingPackIsLoggedAndNotAttached) {
  fs::create_directory("folder.rez");
  EXPECT_FALSE(Engine->Res_AddPack("absent.rez"));
  EXPECT_FALSE(Engine->Res_AddPack("folder.rez"));
  EXPECT_TRUE(Engine->packs.empty());
  EXPECT_THAT(LogLines(), ElementsAre("Can't attach resource pack: absent.rez",
                                      "Can't attach resource pack: folder.rez"));
}

TEST_F(ResourcesTest, PackIsAskedBeforeTheDisk) {
  WriteFile("game.rez", BuildZip({Deflated("Gfx/Title.png", Compressible(3000, 1))}));
  WriteFile("gfx/title.png", "loose slash");
  // A file named with a backslash, where the disk takes it as a letter rather than a folder.
  if (fs::path("gfx\\title.png").filename() != "title.png")
    WriteFile("gfx\\title.png", "loose backslash");
  ASSERT_TRUE(Engine->Res_AddPack("game.rez"));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"gfx\\title.png", Compressible(3000, 1)},
      {"GFX\\Title.PNG", Compressible(3000, 1)},
      {"gfx/title.png", "loose slash"},  // packs need "\", so the disk answers
  };
  for (const auto& c : cases) {
    const Fetched fetched = Fetch(c.name);
    EXPECT_EQ(fetched.size, static_cast<int32_t>(c.bytes.size())) << c.name;
    EXPECT_TRUE(fetched.Text() == c.bytes) << c.name;
  }
  EXPECT_THAT(LogLines(), IsEmpty());
}

// Names follow Windows' rules on a case-sensitive disk too: letter case is ignored, "\" separates
// folders, and a name that exists exactly as given wins.
TEST_F(ResourcesTest, FilesAreFoundByWindowsNameRules) {
  WriteFile("data.rez", BuildZip({Stored("x.png", "packed")}));
  EXPECT_TRUE(Engine->Res_AddPack("DATA.REZ"));
  ASSERT_EQ(Engine->packs.size(), 1u);
  EXPECT_EQ(Engine->packs[0].fileName, "DATA.REZ");
  EXPECT_EQ(Fetch("X.PNG").Text(), "packed");

  WriteFile("objects.png", "sheet");
  fs::create_directory("Gfx");
  WriteFile("Gfx/Halo.png", "halo");
  WriteFile("Lost.jpg", "exact");
  // Where the disk tells letter case apart, a second file differs from the first in case only.
  const bool caseSensitiveDisk = !fs::exists("lost.jpg");
  if (caseSensitiveDisk) WriteFile("lost.jpg", "other");
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"OBJECTS.PNG", "sheet"},
      {"Objects.png", "sheet"},
      {"gfx\\HALO.PNG", "halo"},
      {"GFX/halo.png", "halo"},
      {"./gfx\\halo.png", "halo"},
      {"Lost.jpg", "exact"},
      {"lost.jpg", caseSensitiveDisk ? "other" : "exact"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fetch(c.name).Text(), c.bytes) << c.name;
  EXPECT_EQ(Fetch(dir / "GFX/HALO.PNG").Text(), "halo");
  EXPECT_EQ(Fetch("gfx\\absent.png").block, nullptr);
  EXPECT_THAT(LogLines(), ElementsAre("Can't find resource: gfx\\absent.png"));
}

TEST_F(ResourcesTest, LooseFileIsReadWholeWithItsSize) {
  const std::string bytes = RandomBytes(70000, 2);
  WriteFile("song.ogg", bytes);
  for (const std::string& name : {std::string("song.ogg"), dir / "song.ogg"}) {
    const Fetched fetched = Fetch(name);
    EXPECT_EQ(fetched.size, 70000) << name;
    EXPECT_TRUE(fetched.Text() == bytes) << name;
  }
  const Block unsized(Engine->Res_Fetch("song.ogg"));
  EXPECT_TRUE(std::string(static_cast<const char*>(unsized.get()), 70000) == bytes);
}

TEST_F(ResourcesTest, MissingResourceLogsOneLineAndLeavesTheSize) {
  WriteFile("game.rez", BuildZip({Stored("x.png", "x")}));
  ASSERT_TRUE(Engine->Res_AddPack("game.rez"));
  fs::create_directory("folder");
  const Fetched fetched = Fetch("Nope.png");
  EXPECT_EQ(fetched.block, nullptr);
  EXPECT_EQ(fetched.size, -7);
  EXPECT_EQ(Engine->Res_Fetch("folder"), nullptr);
  EXPECT_THAT(LogLines(),
              ElementsAre("Can't find resource: Nope.png", "Can't find resource: folder"));
}

TEST_F(ResourcesTest, EmptyResourcesAreNullWithSizeZeroAndNoLogLine) {
  WriteFile("game.rez", BuildZip({Stored("packed.txt", "")}));
  WriteFile("loose.txt", "");
  ASSERT_TRUE(Engine->Res_AddPack("game.rez"));
  for (const char* name : {"packed.txt", "loose.txt"}) {
    const Fetched fetched = Fetch(name);
    EXPECT_EQ(fetched.block, nullptr) << name;
    EXPECT_EQ(fetched.size, 0) << name;
  }
  EXPECT_THAT(LogLines(), IsEmpty());
}

TEST_F(ResourcesTest, FirstPackHoldingTheNameAnswersEvenWhenItsDataIsCut) {
  const std::string cut = BuildZip({Stored("x.png", RandomBytes(500, 3))}, false);
  WriteFile("a.rez", cut.substr(0, cut.size() - 10));
  WriteFile("b.rez", BuildZip({Stored("x.png", "whole")}));
  WriteFile("x.png", "loose");
  ASSERT_TRUE(Engine->Res_AddPack("b.rez"));
  ASSERT_TRUE(Engine->Res_AddPack("a.rez"));
  EXPECT_EQ(Engine->Res_Fetch("x.png"), nullptr);
  EXPECT_THAT(LogLines(), IsEmpty());
}

TEST_F(ResourcesTest, DamagedEntryRaisesToTheCaller) {
  WriteFile("game.rez", BuildZip({Deflated("font.txt", Compressible(900, 4)).WithCrc(7)}));
  ASSERT_TRUE(Engine->Res_AddPack("game.rez"));
  try {
    Engine->Res_Fetch("font.txt");
    ADD_FAILURE() << "no error";
  } catch (const EZipFileCRCError& error) {
    EXPECT_STREQ(error.what(), "CRC Error in \"font.txt\".");
  }
}

TEST_F(ResourcesTest, LooseFileLargerThanABlockIsRefused) {
  // Sparse: 2 GB without the disk space.
  { std::ofstream("huge.bin", std::ios::binary); }
  fs::resize_file("huge.bin", uintmax_t{1} << 31);
  const Fetched fetched = Fetch("huge.bin");
  EXPECT_EQ(fetched.block, nullptr);
  EXPECT_EQ(fetched.size, -7);
  EXPECT_THAT(LogLines(), ElementsAre("Can't read resource: huge.bin"));
}

// Files that exist but cannot be opened: without read permission, or on Windows while another
// program writes them and shares them with nobody.
TEST_F(ResourcesTest, UnreadableFilesRaiseTheFileError) {
  WriteFile("locked.rez", BuildZip({Stored("x", "x")}));
  WriteFile("locked.png", "x");
#ifdef _WIN32
  const auto holdForWriting = [](const char* name) {
    return CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  const HANDLE heldPack = holdForWriting("locked.rez");
  const HANDLE heldFile = holdForWriting("locked.png");
  ASSERT_NE(heldPack, INVALID_HANDLE_VALUE);
  ASSERT_NE(heldFile, INVALID_HANDLE_VALUE);
#else
  if (geteuid() == 0) GTEST_SKIP() << "root opens any file";
  fs::permissions("locked.rez", fs::perms::none);
  fs::permissions("locked.png", fs::perms::none);
#endif
  EXPECT_THROW(Engine->Res_AddPack("locked.rez"), EFileError);
  EXPECT_TRUE(Engine->packs.empty());
  EXPECT_THROW(Engine->Res_Fetch("locked.png"), EFileError);
#ifdef _WIN32
  CloseHandle(heldPack);
  CloseHandle(heldFile);
#endif
}

TEST_F(ResourcesTest, DroppedPacksLeaveEarlierBlocksAndFallBackToTheDisk) {
  WriteFile("game.rez", BuildZip({Stored("only.png", "packed"), Stored("both.png", "packed")}));
  WriteFile("both.png", "loose");
  ASSERT_TRUE(Engine->Res_AddPack("game.rez"));
  const Fetched early = Fetch("only.png");
  Engine->Res_DropPacks();
  EXPECT_TRUE(Engine->packs.empty());
  EXPECT_EQ(early.Text(), "packed");
  EXPECT_EQ(Fetch("both.png").Text(), "loose");
  EXPECT_EQ(Engine->Res_Fetch("only.png"), nullptr);
  EXPECT_THAT(LogLines(), ElementsAre("Can't find resource: only.png"));
}

}  // namespace
