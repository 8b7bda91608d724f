// The whole game on the headless desktop: states, input through the window procedure, winning
// and losing levels, a scripted player through all ten levels, captured frames, and failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "bexZipPack.h"
#include "zel_game_fixture.h"
#include "zel_player.h"

namespace {

using zeltest::GameFixture;
using zeltest::GameTest;
namespace fs = std::filesystem;

POINT CursorInClient() {
  const POINT screen = platform::headless::CursorPos();
  const RECT client = platform::headless::Window().client;
  return {screen.x - client.left, screen.y - client.top};
}

// Puts a moth where the window catches it in its next update.
void SendToWindow(TMoth& moth) {
  moth.x = 795;
  moth.y = 150;
}

// A burning moth one step short of the bottom of the screen.
void AboutToDie(TMoth& moth) {
  moth.state = MOTH_BURNING;
  moth.x = 20;
  moth.y = 599.9f;
}

TEST_F(GameTest, StartsOnTheTitleWithNoLevelBuilt) {
  EXPECT_EQ(game->state, STATE_TITLE);
  EXPECT_EQ(game->level, 1);
  EXPECT_TRUE(game->objects.empty());
  EXPECT_TRUE(game->moths.empty());
  EXPECT_EQ(platform::headless::Window().title, "Zelmora");
  // Every picture is loaded once: another load finds the cached texture.
  EXPECT_EQ(Engine->Tex_LoadImage("objects.png", true, 0, false).Get(),
            game->tileSprite->quad.texture.Get());
  RunFrames(10);
  EXPECT_EQ(game->state, STATE_TITLE);
}

TEST_F(GameTest, APressWithoutReleaseDoesNothing) {
  // Title: the press alone, then the release.
  platform::headless::MoveMouse(200, 200);
  platform::headless::ButtonDown();
  RunFrames(3);
  EXPECT_EQ(game->state, STATE_TITLE);
  platform::headless::ButtonUp();
  RunFrames(1);
  EXPECT_EQ(game->state, STATE_GET_READY);
  RunUntil([&] { return game->state == STATE_PLAYING; }, 200);
  // Playing: only the release toggles the lighter.
  platform::headless::ButtonDown();
  RunFrames(1);
  EXPECT_FALSE(game->lighter->lit);
  platform::headless::ButtonUp();
  RunFrames(1);
  EXPECT_TRUE(game->lighter->lit);
  // Lost: the press waits, the release replays the same level.
  AboutToDie(*game->moths[0]);
  RunFrames(1);
  ASSERT_EQ(game->state, STATE_LOST);
  const TFireObject* oldLighter = game->lighter;
  platform::headless::ButtonDown();
  RunFrames(2);
  EXPECT_EQ(game->state, STATE_LOST);
  EXPECT_EQ(game->lighter, oldLighter);
  platform::headless::ButtonUp();
  RunFrames(1);
  EXPECT_EQ(game->state, STATE_GET_READY);
  EXPECT_EQ(game->level, 1);
  EXPECT_FALSE(game->lighter->lit);
  EXPECT_EQ(game->lighter->gas->level, 1);
}

TEST_F(GameTest, EscapeFirstHidesTheClickOfItsFrame) {
  platform::headless::MoveMouse(400, 300);
  platform::headless::KeyPress(VK_ESCAPE);
  platform::headless::Click();
  EXPECT_EQ(RunFrames(5), 1);
  EXPECT_TRUE(stopped());
  EXPECT_EQ(game->state, STATE_TITLE);
  EXPECT_TRUE(game->objects.empty());
}

TEST_F(GameTest, AClickBeforeEscapeInOneFrameStillCounts) {
  platform::headless::MoveMouse(400, 300);
  platform::headless::Click();
  platform::headless::KeyPress(VK_ESCAPE);
  EXPECT_EQ(RunFrames(5), 1);
  EXPECT_TRUE(stopped());
  EXPECT_EQ(game->state, STATE_GET_READY);
  EXPECT_EQ(game->objects.size(), 6u);
}

TEST_F(GameTest, NothingMovesDuringGetReadyAndPlayStartsWithTheCursorOnTheLighter) {
  ClickAndFrame(100, 100);
  ASSERT_EQ(game->state, STATE_GET_READY);
  game->BuildLevel(10);  // five moths to watch
  std::vector<std::pair<float, float>> starts;
  for (const auto& moth : game->moths) starts.push_back({moth->x, moth->y});
  // Mouse moves and clicks all the while, up to the frame that ends the pause.
  RunFrames(
      200, 16,
      [&](int frame) {
        zeltest::SendMouseMove(50 + frame, 500 - frame);
        zeltest::SendClick(50 + frame, 500 - frame);
      },
      [&] { return game->state != STATE_GET_READY; });
  EXPECT_EQ(game->state, STATE_PLAYING);
  EXPECT_GE(game->readyTime, 1.5f);
  EXPECT_LT(game->readyTime, 1.5f + 0.017f);
  // The frame that began play moved and lit nothing yet: its events came during get-ready.
  EXPECT_EQ(game->lighter->x, 400);
  EXPECT_EQ(game->lighter->y, 300);
  const POINT cursor = CursorInClient();
  EXPECT_EQ(cursor.x, 400);
  EXPECT_EQ(cursor.y, 300);
  for (std::size_t i = 0; i < game->moths.size(); ++i) {
    EXPECT_EQ(game->moths[i]->x, starts[i].first);
    EXPECT_EQ(game->moths[i]->y, starts[i].second);
    EXPECT_EQ(game->moths[i]->frame, 0);
  }
  for (const auto& object : game->objects) EXPECT_EQ(object->flicker, -1);
  // Now the mouse carries the lighter.
  RunFrames(1, 16, [](int) { zeltest::SendMouseMove(120, 130); });
  EXPECT_EQ(game->lighter->x, 120);
  EXPECT_EQ(game->lighter->y, 130);
}

TEST_F(GameTest, TwoMothsDyingInOneFrameLoseOnce) {
  game->level = 3;
  StartPlaying();
  ASSERT_EQ(game->moths.size(), 2u);
  AboutToDie(*game->moths[0]);
  AboutToDie(*game->moths[1]);
  RunFrames(1);
  EXPECT_EQ(game->moths[0]->state, MOTH_DEAD);
  EXPECT_EQ(game->moths[1]->state, MOTH_DEAD);
  EXPECT_EQ(game->state, STATE_LOST);
  EXPECT_EQ(game->level, 3);
  // The lost level keeps its objects until the replay builds anew.
  EXPECT_EQ(game->moths.size(), 2u);
  RunFrames(5);
  EXPECT_EQ(game->state, STATE_LOST);
}

TEST_F(GameTest, ADeathWhileTheOthersEscapedLoses) {
  game->level = 3;
  StartPlaying();
  SendToWindow(*game->moths[0]);
  AboutToDie(*game->moths[1]);
  RunFrames(1);
  EXPECT_EQ(game->moths[0]->state, MOTH_ESCAPED);
  EXPECT_EQ(game->moths[1]->state, MOTH_DEAD);
  EXPECT_EQ(game->state, STATE_LOST);
  EXPECT_EQ(game->level, 3);
}

TEST_F(GameTest, WinningLevel9ShowsLevel10ThenTheTitleAndLevel1) {
  game->level = 9;
  StartPlaying();
  for (auto& moth : game->moths) SendToWindow(*moth);
  RunFrames(1);
  EXPECT_EQ(game->state, STATE_GET_READY);
  EXPECT_EQ(game->level, 10);
  EXPECT_EQ(game->moths.size(), 5u);
  EXPECT_EQ(game->objects.size(), 10u);
  RunUntil([&] { return game->state == STATE_PLAYING; }, 200);
  for (auto& moth : game->moths) SendToWindow(*moth);
  RunFrames(1);
  EXPECT_EQ(game->state, STATE_TITLE);
  EXPECT_EQ(game->level, 1);
  // The old level stays until the next click builds level 1.
  EXPECT_EQ(game->moths.size(), 5u);
  ClickAndFrame();
  EXPECT_EQ(game->state, STATE_GET_READY);
  EXPECT_EQ(game->level, 1);
  EXPECT_EQ(game->moths.size(), 1u);
}

TEST_F(GameTest, AltEnterSwitchesTheDisplayBothWays) {
  ASSERT_TRUE(Engine->windowed);
  for (bool windowed : {false, true}) {
    platform::headless::KeyDown(VK_MENU);
    platform::headless::KeyPress(VK_RETURN);
    platform::headless::KeyUp(VK_MENU);
    RunFrames(2);
    EXPECT_EQ(Engine->windowed, windowed);
    EXPECT_EQ(platform::soft::CurrentDevice().params.Windowed != 0, windowed);
  }
  platform::headless::KeyPress(VK_RETURN);  // without Alt: nothing
  RunFrames(1);
  EXPECT_TRUE(Engine->windowed);
  EXPECT_EQ(game->state, STATE_TITLE);
}

// The scripted player: drives the game only through mouse messages, once per frame.
class PlayerTest : public GameTest {
 protected:
  static constexpr DWORD kStepMs = 100;

  // One frame of the player: clicks away the title and lost pictures when asked, and steers
  // during play.
  void Act(bool loseOnPurpose) {
    switch (game->state) {
      case STATE_TITLE:
      case STATE_LOST:
        zeltest::SendClick(400, 300);
        break;
      case STATE_PLAYING: {
        // To lose, leave the lighter out: the moths fly into the candles.
        const zeltest::MothHerder::Move move = loseOnPurpose
                                                   ? zeltest::MothHerder::Move{false, 400, 300}
                                                   : herder.Choose(*game, kStepMs / 1000.0f);
        zeltest::SendMouseMove(static_cast<int>(move.x), static_cast<int>(move.y));
        if (move.lit != game->lighter->lit)
          zeltest::SendClick(static_cast<int>(move.x), static_cast<int>(move.y));
        break;
      }
      default:
        break;
    }
  }

  zeltest::MothHerder herder;
};

TEST_F(PlayerTest, WinsAllTenLevelsThenLosesOneAndReplaysIt) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> journey;
  int lastLevel = game->level;
  std::uint8_t lastState = game->state;
  bool wonAll = false, lost = false, replayed = false;
  bool captured = false;
  // Watches each frame's outcome: level:state at every change.
  auto watch = [&] {
    if (game->state != lastState || game->level != lastLevel) {
      journey.push_back(std::to_string(game->level) + ":" + std::to_string(game->state));
      if (lastState == STATE_PLAYING && game->state == STATE_TITLE) wonAll = true;
      if (wonAll && game->state == STATE_LOST) lost = true;
      if (lost && lastState == STATE_PLAYING && game->state == STATE_GET_READY) replayed = true;
      lastState = game->state;
      lastLevel = game->level;
    }
    return replayed;
  };
  // The frames are drawn too, but only every tenth (the pictures have tests of their own), and
  // one frame of level 10 in play is kept.
  int rendered = 0;
  bool wantCapture = false;
  const std::function<void()> render = Engine->OnRender;
  Engine->OnRender = [&] {
    if (++rendered % 10 != 0 && !wantCapture) return;
    render();
    if (wantCapture)
      captured = platform::soft::CapturePresentedFrame(
          (zeltest::ArtifactDir() / "game-play-level10.png").string());
    wantCapture = false;
  };
  int frames = RunFrames(
      40000, kStepMs,
      [&](int) {
        wantCapture = !captured && game->state == STATE_PLAYING && game->level == 10 &&
                      game->lighter->lit && game->lighter->x > 300;
        Act(wonAll && !lost);
      },
      watch);
  Engine->OnRender = render;
  std::string path;
  for (const auto& step : journey) path += step + " ";
  EXPECT_TRUE(wonAll) << path;
  EXPECT_TRUE(lost) << path;
  EXPECT_TRUE(replayed) << path;
  // The states as the player met them: level:state.
  EXPECT_EQ(path,
            "1:1 1:2 2:1 2:2 3:1 3:2 4:1 4:2 5:1 5:2 6:1 6:2 7:1 7:2 8:1 8:2 9:1 9:2 10:1 10:2 "
            "1:0 1:1 1:2 1:3 1:1 1:2 2:1 ");
  EXPECT_TRUE(captured);
  std::printf("whole run: %d frames, %.1f s of play, %.2f s of real time\n", frames,
              frames * kStepMs / 1000.0,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// The pixels of a texture's top level, alpha forced opaque as the screen shows them.
platform::soft::Frame TexturePixels(IDirect3DTexture8* texture) {
  IDirect3DSurface8* surface = nullptr;
  texture->GetSurfaceLevel(0, &surface);
  platform::soft::Frame frame = platform::soft::ReadSurface(surface);
  surface->Release();
  for (auto& pixel : frame.pixels) pixel |= 0xFF000000u;
  return frame;
}

bool Grey(std::uint32_t pixel) {
  return ((pixel >> 16) & 0xFF) == ((pixel >> 8) & 0xFF) && ((pixel >> 8) & 0xFF) == (pixel & 0xFF);
}

// A tile texel as drawn, or seen through a candle's glow: the glow blends white over it, so every
// channel moves the same share of the way toward 255.
bool TileUnderGlow(std::uint32_t pixel, std::uint32_t texel) {
  if (pixel == texel) return true;
  double share = -1;
  for (int shift : {16, 8, 0}) {
    const int p = (pixel >> shift) & 0xFF, t = (texel >> shift) & 0xFF;
    if (p < t) return false;
    if (share < 0 && t < 200) share = double(p - t) / (255 - t);
  }
  for (int shift : {16, 8, 0}) {
    const int p = (pixel >> shift) & 0xFF, t = (texel >> shift) & 0xFF;
    if (std::abs(t + share * (255 - t) - p) > 2.5) return false;
  }
  return true;
}

int CountColour(const platform::soft::Frame& frame, std::uint32_t colour, int left, int top,
                int right, int bottom) {
  int count = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) count += frame.At(x, y) == colour;
  return count;
}

TEST_F(GameTest, TheTitleAndTheLostPictureFillTheScreen) {
  RunFrames(1);
  const platform::soft::Frame title = platform::soft::PresentedFrame();
  ASSERT_EQ(title.width, 800u);
  ASSERT_EQ(title.height, 600u);
  EXPECT_EQ(title.pixels, TexturePixels(game->titleSprite->quad.texture.Get()).pixels);
  platform::soft::CapturePresentedFrame((zeltest::ArtifactDir() / "game-title.png").string());

  StartPlaying();
  AboutToDie(*game->moths[0]);
  RunFrames(1);
  ASSERT_EQ(game->state, STATE_LOST);
  EXPECT_EQ(platform::soft::PresentedFrame().pixels,
            TexturePixels(game->lostSprite->quad.texture.Get()).pixels);
  platform::soft::CapturePresentedFrame((zeltest::ArtifactDir() / "game-lost.png").string());
}

TEST_F(GameTest, GetReadyShowsTheTilesBelowTheCaptions) {
  ClickAndFrame();
  ASSERT_EQ(game->state, STATE_GET_READY);
  const platform::soft::Frame frame = platform::soft::PresentedFrame();
  platform::soft::CapturePresentedFrame((zeltest::ArtifactDir() / "game-get-ready.png").string());
  // "LEVEL 1" in light blue from (5, 5), "GET READY" in red from (300, 275).
  EXPECT_GT(CountColour(frame, 0xFF5050FF, 5, 5, 200, 50), 200);
  EXPECT_EQ(CountColour(frame, 0xFF5050FF, 0, 50, 800, 600), 0);
  EXPECT_GT(CountColour(frame, 0xFFFF4040, 300, 275, 600, 320), 200);
  EXPECT_EQ(CountColour(frame, 0xFFFF4040, 0, 0, 800, 275), 0);
  // Above y 50 there is only the caption on black and the candles' white glow.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 800; ++x)
      if (x >= 200) {
        ASSERT_TRUE(Grey(frame.At(x, y))) << x << ", " << y;
      }
  // Below it 13 columns by 12 rows of tiles: a cell shows the tile's texels, plain or under a glow,
  // in most of its pixels unless the window, a candle or the lighter stands on it.
  const platform::soft::Frame sheet = TexturePixels(game->tileSprite->quad.texture.Get());
  int tiledCells = 0, tiledInRow[12] = {}, tiledInColumn[13] = {};
  for (int row = 0; row < 12; ++row)
    for (int column = 0; column < 13; ++column) {
      int matches = 0;
      for (int dy = 0; dy < 49 && 50 + row * 49 + dy < 600; ++dy)
        for (int dx = 0; dx < 62 && column * 62 + dx < 800; ++dx) {
          const int x = column * 62 + dx, y = 50 + row * 49 + dy;
          matches += TileUnderGlow(frame.At(x, y), sheet.At(40 + dx, 56 + dy));
        }
      const int pixels = std::min(49, 550 - row * 49) * std::min(62, 800 - column * 62);
      if (matches > pixels / 2) {
        ++tiledCells;
        ++tiledInRow[row];
        ++tiledInColumn[column];
      }
    }
  EXPECT_GE(tiledCells, 130);
  EXPECT_GE(tiledInRow[11], 10) << "the bottom row";
  EXPECT_GE(tiledInColumn[12], 6) << "the right-hand column";
}

// A copy of the game's pack whose "title.jpg" entry claims a wrong CRC-32.
void WriteDamagedPack(const fs::path& target) {
  std::ifstream in(zeltest::DistPack(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name = "title.jpg";
  bool patched = false;
  for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos && !patched;
       at = bytes.find("PK\x03\x04", at + 4)) {
    const auto u16 = [&](std::size_t i) {
      return static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    };
    const std::size_t nameLength = u16(at + 26);
    if (bytes.compare(at + 30, nameLength, name) != 0) continue;
    bytes[at + 14] = static_cast<char>(bytes[at + 14] ^ 0x5A);  // first byte of the CRC-32
    patched = true;
  }
  ASSERT_TRUE(patched);
  std::ofstream(target, std::ios::binary) << bytes;
}

TEST_F(GameFixture, ADamagedPackEndsTheGameWithItsErrorLogged) {
  WriteDamagedPack(Dir() / "zelgame.rez");
  EngineCreate(800, 600, true);
  Engine->useSound = false;
  EXPECT_THROW(game = TZelGame::Create(), EZipFileCRCError);
  EXPECT_EQ(game, nullptr);
  EXPECT_EQ(Engine, nullptr) << "the half-built game takes the engine with it";
  EXPECT_FALSE(platform::headless::Window(nullptr).exists);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  const auto error = std::find(lines.begin(), lines.end(), "Error: CRC Error in \"title.jpg\".");
  ASSERT_NE(error, lines.end());
  // The engine was shut down after the report: its closing lines follow.
  EXPECT_NE(std::find(error, lines.end(), "Finishing..."), lines.end());
  EXPECT_EQ(lines.back(), "The End.");
}

TEST_F(GameFixture, WithoutAStartedEngineThereIsNoGame) {
  ProvidePack();
  platform::headless::config().failCreateWindow = true;
  EngineCreate(800, 600, true);
  Engine->useSound = false;
  game = TZelGame::Create();
  EXPECT_EQ(game, nullptr);
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Can't create window..."), lines.end());
  // Nothing was loaded: no pack, texture, font or song was asked for.
  for (const std::string& line : lines) EXPECT_EQ(line.find(".png"), std::string::npos) << line;
  for (const std::string& line : lines) EXPECT_EQ(line.find(".rez"), std::string::npos) << line;
  EXPECT_EQ(platform::soft::PresentCount(), 0);
}

}  // namespace
