// Reliability of the whole game on the headless desktop: damaged resources of every kind, and a
// two-level session that CTest also runs under valgrind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "zel_long_run.h"

namespace {

using zeltest::GameFixture;
using zeltest::GameTest;
using zeltest::Play;
namespace fs = std::filesystem;

// Two levels played by the herder, every frame drawn: CTest runs this one under valgrind too.
TEST_F(GameTest, TwoLevelSession) {
  constexpr DWORD kStepMs = 100;
  zeltest::MothHerder herder;
  const int frames = RunFrames(
      3000, kStepMs, [&](int) { Play(*game, herder, kStepMs / 1000.0f); },
      [&] { return game->level == 3 && game->state == STATE_GET_READY; });
  EXPECT_LT(frames, 3000) << "two levels were not won";
  EXPECT_EQ(game->level, 3);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole game with its song: the sound library sits next to the (virtual) executable, and the
// output goes nowhere.
class GameWithSound : public GameFixture {
 protected:
  void CreateGameWithSound() {
    fs::create_symlink(fs::path(BEX_DIST_DIR) / "libbexbass.so", Dir() / "libbexbass.so");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EngineCreate(800, 600, true);
    game = TZelGame::Create();
    ASSERT_TRUE(game);
  }
  static fs::path SongFile() { return fs::path(BEX_SOURCE_DIR) / "assets/generated/zelsong.ogg"; }
  // The game's song cut to its first `bytes`, as a loose file.
  void ProvideSongCutTo(std::size_t bytes) {
    std::ofstream(Dir() / "zelsong.ogg", std::ios::binary) << ReadAll(SongFile()).substr(0, bytes);
  }
};

// --- damaged resources --------------------------------------------------------------------------

enum class Damage { kTruncated, kRandom, kEmpty };

struct DamageCase {
  const char* resource;
  Damage damage;
  // The line the damage must bring, or empty when the fallback is silent.
  const char* line;
};

// Names the case (gtest would otherwise print the record's bytes, padding included).
void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.resource << " damage " << static_cast<int>(c.damage);
}

std::string CaseName(const ::testing::TestParamInfo<DamageCase>& info) {
  std::string name = info.param.resource;
  std::replace(name.begin(), name.end(), '.', '_');
  const char* kinds[] = {"_truncated", "_random", "_empty"};
  return name + kinds[static_cast<int>(info.param.damage)];
}

class DamagedResource : public GameWithSound, public ::testing::WithParamInterface<DamageCase> {
 protected:
  // Packs the game's resources with `bexpack`, one of them damaged as the case says.
  void PackWithDamage() {
    const fs::path generated = fs::path(BEX_SOURCE_DIR) / "assets" / "generated";
    const fs::path files = Dir() / "files";
    fs::create_directories(files);
    std::string command = "cd '" + files.string() + "' && '" + BEX_DIST_DIR "/bexpack' create '" +
                          (Dir() / "zelgame.rez").string() + "'";
    for (const auto& entry : fs::directory_iterator(generated)) {
      const std::string name = entry.path().filename().string();
      std::string bytes = ReadAll(entry.path());
      if (name == GetParam().resource) {
        switch (GetParam().damage) {
          case Damage::kTruncated:
            bytes.resize(bytes.size() / 3);
            break;
          case Damage::kRandom: {
            std::mt19937 random(7);
            for (char& c : bytes) c = static_cast<char>(random());
            break;
          }
          case Damage::kEmpty:
            bytes.clear();
            break;
        }
      }
      std::ofstream(files / name, std::ios::binary) << bytes;
      command += " '" + name + "'";
    }
    command += " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

TEST_P(DamagedResource, GameFallsBackAndPlaysALevel) {
  PackWithDamage();
  CreateGameWithSound();
  Randomize(kSeed);
  zeltest::MothHerder herder;
  RunFrames(
      400, 100, [&](int) { Play(*game, herder, 0.1f); }, [&] { return game->level == 2; });
  const std::vector<std::string> lines = LogLines();
  if (*GetParam().line)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(GetParam().line)), 1)
        << "expected: " << GetParam().line;
  else
    for (const auto& line : lines) EXPECT_EQ(line.find("Can't"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    EveryResource, DamagedResource,
    ::testing::Values(
        DamageCase{"objects.png", Damage::kTruncated, "Can't create texture (objects.png)"},
        DamageCase{"objects.png", Damage::kRandom, "Can't create texture (objects.png)"},
        DamageCase{"objects.png", Damage::kEmpty, ""},
        DamageCase{"halo.png", Damage::kTruncated, "Can't create texture (halo.png)"},
        DamageCase{"halo.png", Damage::kRandom, "Can't create texture (halo.png)"},
        DamageCase{"halo.png", Damage::kEmpty, ""},
        DamageCase{"title.jpg", Damage::kTruncated, "Can't create texture (title.jpg)"},
        DamageCase{"title.jpg", Damage::kRandom, "Can't create texture (title.jpg)"},
        DamageCase{"title.jpg", Damage::kEmpty, ""},
        DamageCase{"lost.jpg", Damage::kTruncated, "Can't create texture (lost.jpg)"},
        DamageCase{"lost.jpg", Damage::kRandom, "Can't create texture (lost.jpg)"},
        DamageCase{"lost.jpg", Damage::kEmpty, ""},
        DamageCase{"arial30b.fnt", Damage::kTruncated, ""},
        DamageCase{"arial30b.fnt", Damage::kRandom, ""},
        DamageCase{"arial30b.fnt", Damage::kEmpty, ""},
        DamageCase{"arial30b.png", Damage::kTruncated, "Can't create texture (arial30b.png)"},
        DamageCase{"arial30b.png", Damage::kRandom, "Can't create texture (arial30b.png)"},
        DamageCase{"arial30b.png", Damage::kEmpty, ""},
        DamageCase{"zelsong.ogg", Damage::kRandom,
                   "Snd_StreamLoad: cant't create stream (zelsong.ogg)"},
        DamageCase{"zelsong.ogg", Damage::kEmpty, ""}),
    CaseName);

// A song cut short still plays what is left: no error, and the game goes on.
TEST_F(GameWithSound, TruncatedSongPlaysWhatIsLeft) {
  ProvideSongCutTo(ReadAll(SongFile()).size() / 3);
  CreateGameWithSound();  // no pack: every other resource is missing
  RunFrames(20);
  zeltest::SendClick(400, 300);
  RunFrames(20);
  EXPECT_EQ(game->state, STATE_GET_READY);
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Can't attach resource pack: zelgame.rez"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Can't find resource: arial30b.fnt"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Can't find resource: zelsong.ogg"), 0);
}

// A song cut inside its Vorbis headers cannot be streamed: its one line, and the game goes on.
// The system's libvorbis leaks the header state then, which the sanitizer build must let pass.
TEST_F(GameWithSound, SongCutInItsHeadersIsLoggedAndTheGameGoesOn) {
  ProvideSongCutTo(100);  // the identification header and a piece of the next page
  CreateGameWithSound();
  EXPECT_EQ(game->song, 0u);
  zeltest::SendClick(400, 300);
  RunFrames(20);
  EXPECT_EQ(game->state, STATE_GET_READY);
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "Snd_StreamLoad: cant't create stream (zelsong.ogg)"),
      1);
}

TEST_F(GameFixture, PackThatIsNotAZipGivesNoResources) {
  std::ofstream(Dir() / "zelgame.rez", std::ios::binary) << std::string(5000, 'x');
  EngineCreate(800, 600, true);
  Engine->useSound = false;
  game = TZelGame::Create();
  ASSERT_TRUE(game);
  zeltest::SendClick(400, 300);
  RunFrames(100);
  EXPECT_EQ(game->state, STATE_PLAYING);
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Can't attach resource pack: zelgame.rez"), 0);
  for (const char* name : {"title.jpg", "lost.jpg", "arial30b.fnt"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Can't find resource: ") + name),
              1)
        << name;
  // A missing name is not cached, so every fire object and moth asks again and each miss has
  // its line.
  EXPECT_GT(std::count(lines.begin(), lines.end(), "Can't find resource: objects.png"), 1);
  EXPECT_GT(std::count(lines.begin(), lines.end(), "Can't find resource: halo.png"), 1);
}

// --- a disk that fills up while the game runs ---------------------------------------------------

// The game playing its song when the disk fills up: from then on no log line can be written.
class FullDisk : public GameWithSound {
 protected:
  void StartWithMusicThenFillTheDisk() {
    ProvidePack();
    CreateGameWithSound();
    ASSERT_NE(bassLibrary, nullptr);
    ClickAndFrame();  // the song starts
    // Every write to /dev/full fails as on a full disk (ENOSPC).
    fs::remove(Dir() / "zelgame.log");
    fs::create_symlink("/dev/full", Dir() / "zelgame.log");
  }
  // Everything the shut-down releases is gone, the sound library's device above all: its thread
  // would otherwise go on reading the engine's blocks and, at exit, the library's freed state.
  static void ExpectShutDown() {
    EXPECT_EQ(bassLibrary, nullptr) << "the sound library still plays";
    EXPECT_EQ(Engine->hWnd, nullptr);
    EXPECT_FALSE(platform::headless::Window().exists);
    EXPECT_FALSE(platform::headless::ClassRegistered("BEXENGINE_WNDCLASS"));
    EXPECT_EQ(platform::headless::TimerPeriodDepth(), 0);
  }
};

TEST_F(FullDisk, QuittingShutsEverythingDownThenReportsTheLog) {
  StartWithMusicThenFillTheDisk();
  platform::headless::KeyPress(VK_ESCAPE);
  EXPECT_THROW(game->Run(), EFileError);
  ExpectShutDown();
}

TEST_F(FullDisk, TheErrorPathShutsTheEngineDownThoughItsLineIsLost) {
  StartWithMusicThenFillTheDisk();
  TZelGame::ShutDownAfterError("CRC Error in \"title.jpg\".");
  ExpectShutDown();
}

}  // namespace
