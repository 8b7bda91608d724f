// The engine object: creation, start-up and shut-down with their log lines, the window, the log.
#include <ctime>
#include <fstream>

#include "headless_engine.h"

namespace {

using Lines = std::vector<std::string>;

// Returns the lines from index `first` on. Tests pass 1 to drop the date line, whose text changes
// from run to run, and compare the rest exactly. `first` must not exceed the number of lines, or
// the iterator range is invalid.
Lines Without(const Lines& lines, std::size_t first) {
  return Lines(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
}

// Sys_Startup is left to each test, so a test can first change engine fields, the headless
// platform's settings or the log file's place, and can check a startup that fails.
class CoreTest : public HeadlessEngine {};

TEST_F(CoreTest, NormalRunLogsStartupAndShutdownLinesExactly) {
  ASSERT_TRUE(Engine->Sys_Startup());
  Engine->Sys_Finish();

  Lines lines = LogLines();
  ASSERT_GE(lines.size(), 1u);
  // The date line: weekday, day, month and year in the locale's names, then the time.
  char today[128];
  // The format stops after the year, so the expected prefix does not depend on the time of day at
  // which the line was written.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(today, sizeof today, "%A, %d %B %Y, ", &local);
  // rfind with position 0 can match only at the very start, which makes it a prefix test. The
  // check after it asks that something follows the prefix, without fixing what the time looks
  // like.
  EXPECT_EQ(lines[0].rfind(today, 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), std::string(today).size());

  Lines expected = kStartupLines;
  expected.push_back("Finishing...");
  expected.push_back("The End.");
  EXPECT_EQ(Without(lines, 1), expected);
}

TEST_F(CoreTest, StartupLeavesAWindowAndShutdownRemovesEverything) {
  ASSERT_TRUE(Engine->Sys_Startup());
  EXPECT_TRUE(Engine->hWnd);
  EXPECT_TRUE(Engine->d3d);
  EXPECT_TRUE(Engine->device);
  EXPECT_TRUE(Engine->hInstance);
  EXPECT_TRUE(platform::headless::ClassRegistered("BEXENGINE_WNDCLASS"));
  EXPECT_EQ(platform::headless::TimerPeriodDepth(), 1);
  EXPECT_EQ(Engine->logFileName, LogPath().string());

  // Saved before the shutdown because hInstance is the one handle here that must survive it, while
  // the window, the interface and the device are cleared.
  const HINSTANCE instance = Engine->hInstance;
  Engine->Sys_Finish();
  EXPECT_FALSE(Engine->hWnd);
  EXPECT_FALSE(Engine->d3d);
  EXPECT_FALSE(Engine->device);
  EXPECT_EQ(Engine->hInstance, instance);
  EXPECT_FALSE(platform::headless::MainWindow());
  EXPECT_FALSE(platform::headless::ClassRegistered("BEXENGINE_WNDCLASS"));
  EXPECT_EQ(platform::headless::TimerPeriodDepth(), 0);
}

TEST_F(CoreTest, EveryStartBeginsAFreshLog) {
  { std::ofstream(LogPath()) << "an old run\r\nwith old lines\r\n"; }
  // The stream above is a temporary, so the old text is written and closed before startup opens
  // the log. An old line that survived would show up in the comparison below.
  ASSERT_TRUE(Engine->Sys_Startup());
  Lines lines = LogLines();
  EXPECT_EQ(Without(lines, 1), kStartupLines);
}

// One way for window creation to fail, with the last log line it leaves. When registration fails
// there is no class to leave behind; when the window fails, the class registered just before it
// stays registered.
struct WindowFailure {
  const char* name;
  bool failClass;
  bool failWindow;
  const char* line;
  bool classStaysRegistered;
};

class WindowFailureTest : public CoreTest, public ::testing::WithParamInterface<WindowFailure> {};

TEST_P(WindowFailureTest, LogsItsLineAndReturnsFalse) {
  const WindowFailure& failure = GetParam();
  platform::headless::config().failRegisterClass = failure.failClass;
  platform::headless::config().failCreateWindow = failure.failWindow;

  EXPECT_FALSE(Engine->Sys_Startup());
  // The failure's own line is the last one. Unlike the display failures below, this path writes no
  // "Finishing..." and "The End.", which agrees with the class staying registered in the Window
  // case.
  EXPECT_EQ(Without(LogLines(), 1),
            (Lines{"Bex engine starting...", "Engine version: 0.51", "", failure.line}));
  EXPECT_FALSE(Engine->hWnd);
  EXPECT_FALSE(Engine->d3d);
  EXPECT_EQ(platform::headless::ClassRegistered("BEXENGINE_WNDCLASS"),
            failure.classStaysRegistered);
  EXPECT_EQ(platform::headless::TimerPeriodDepth(), 0);
}

// The lambda turns the case's name into the test's suffix, so a name may hold only letters and
// digits and must be unique in the suite.
INSTANTIATE_TEST_SUITE_P(
    Failures, WindowFailureTest,
    ::testing::Values(WindowFailure{"Class", true, false, "Can't register window class", false},
                      WindowFailure{"Window", false, true, "Can't create window...", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, WithoutADisplayDeviceStartupShutsDownAgain) {
  // With no display system the failure comes at the interface step. Startup then runs the shutdown
  // itself: both closing lines are logged, and the window, its class and the timer period are gone
  // without a call to Sys_Finish.
  platform::InstallDisplaySystem(nullptr);
  EXPECT_FALSE(Engine->Sys_Startup());
  EXPECT_EQ(Without(LogLines(), 1),
            (Lines{"Bex engine starting...", "Engine version: 0.51", "",
                   "Can't create D3D interface", "Finishing...", "The End."}));
  EXPECT_FALSE(Engine->hWnd);
  EXPECT_FALSE(platform::headless::MainWindow());
  EXPECT_FALSE(platform::headless::ClassRegistered("BEXENGINE_WNDCLASS"));
  EXPECT_EQ(platform::headless::TimerPeriodDepth(), 0);
}

TEST_F(CoreTest, FailingDeviceEndsTheLogRightAfterItsError) {
  platform::soft::config().failCreateDevice = true;
  EXPECT_FALSE(Engine->Sys_Startup());
  Lines lines = LogLines();
  // Guards the iterator arithmetic below, which needs three lines to step back over.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"Can't create D3D device", "Finishing...", "The End."}));
}

// A requested drawing area, the screen it opens on, and the outer rectangle expected. The frame
// adds 6 to the width and 25 to the height: 800x600 becomes 806x625, so left is (1920 - 806) / 2 =
// 557 and top is (1080 - 625) / 2 = 227.5, cut to 227. For 2000x1200 the top is (1080 - 1225) / 2
// = -72.5, which becomes -72.
struct FrameCase {
  int width, height, screenWidth, screenHeight;
  RECT expected;
};

class WindowedFrameTest : public CoreTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(WindowedFrameTest, IsCentredWithDialogFramesAndCaption) {
  const FrameCase& c = GetParam();
  // Size and windowed mode are given at creation, and EngineCreate keeps an engine that already
  // exists, so the fixture's engine has to be freed first. The new one starts with useSound on
  // again, hence the line that turns it off.
  EngineFree();
  EngineCreate(c.width, c.height, true);
  Engine->useSound = false;
  platform::headless::config().screenWidth = c.screenWidth;
  platform::headless::config().screenHeight = c.screenHeight;
  platform::soft::config().modes.push_back(
      {static_cast<UINT>(c.width), static_cast<UINT>(c.height), 60, D3DFMT_X8R8G8B8});

  ASSERT_TRUE(Engine->Sys_Startup());
  const platform::headless::WindowInfo window = platform::headless::Window();
  EXPECT_EQ(window.rect.left, c.expected.left);
  EXPECT_EQ(window.rect.top, c.expected.top);
  EXPECT_EQ(window.rect.right, c.expected.right);
  EXPECT_EQ(window.rect.bottom, c.expected.bottom);
  EXPECT_EQ(Engine->windowRect.left, c.expected.left);
  EXPECT_EQ(Engine->windowRect.bottom, c.expected.bottom);
  EXPECT_EQ(window.client.right - window.client.left, c.width);
  EXPECT_EQ(window.client.bottom - window.client.top, c.height);
  EXPECT_EQ(window.style, 0x90CA0000u);
  EXPECT_EQ(window.exStyle, 0u);
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.className, "BEXENGINE_WNDCLASS");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WindowedFrameTest,
    ::testing::Values(FrameCase{800, 600, 1920, 1080, {557, 227, 1363, 852}},
                      // Larger than the screen: the corner is negative, halves truncated to 0.
                      FrameCase{2000, 1200, 1920, 1080, {-43, -72, 1963, 1153}}));

TEST_F(CoreTest, FullScreenWindowIsATopmostPopupOverTheDrawingArea) {
  EngineFree();
  EngineCreate(800, 600, false);
  Engine->useSound = false;
  ASSERT_TRUE(Engine->Sys_Startup());
  const platform::headless::WindowInfo window = platform::headless::Window();
  EXPECT_EQ(window.style, 0x90000000u);
  EXPECT_TRUE(window.exStyle & WS_EX_TOPMOST);
  EXPECT_EQ(window.rect.left, 0);
  EXPECT_EQ(window.rect.top, 0);
  EXPECT_EQ(window.rect.right, 800);
  EXPECT_EQ(window.rect.bottom, 600);
  // The engine holds both styles whatever the mode; the window above was made with the first of
  // them.
  EXPECT_EQ(Engine->fullscreenStyle, 0x90000000u);
  EXPECT_EQ(Engine->windowStyle, 0x90CA0000u);
}

TEST_F(CoreTest, CaptionBeforeStartupTitlesTheWindowAndAfterwardsChangesIt) {
  EXPECT_EQ(Engine->caption, "Bex Engine Application");
  Engine->Sys_SetCaption("Zelmora");
  ASSERT_TRUE(Engine->Sys_Startup());
  EXPECT_EQ(platform::headless::Window().title, "Zelmora");
  Engine->Sys_SetCaption("Zelmora - level 2");
  EXPECT_EQ(platform::headless::Window().title, "Zelmora - level 2");
  EXPECT_EQ(Engine->caption, "Zelmora - level 2");
}

TEST_F(CoreTest, WindowCreationActivatesTheApplication) {
  int activations = 0;
  // Set before startup because the activation happens while the window is being created. A handler
  // set afterwards would miss it.
  Engine->OnActivate = [&] { ++activations; };
  ASSERT_TRUE(Engine->Sys_Startup());
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(Engine->active);
  EXPECT_EQ(platform::headless::Focus(), Engine->hWnd);
}

TEST_F(CoreTest, MinFrameTimeIsResetByStartupAndHoldsAfterIt) {
  // This value is lost: startup puts 0 in its place. A caller who wants a minimum frame time must
  // set it after Sys_Startup, as the second assignment does.
  Engine->minFrameTime = 20;
  ASSERT_TRUE(Engine->Sys_Startup());
  EXPECT_EQ(Engine->minFrameTime, 0u);
  Engine->minFrameTime = 20;
  Engine->OnFrame = [](float, bool& stop) { stop = true; };
  Engine->Sys_RunLoop();
  EXPECT_EQ(Engine->minFrameTime, 20u);
}

TEST_F(CoreTest, StartupResetsTheTimingState) {
  // 256 ticks before the 32-bit clock wraps to 0. The times must be taken from this clock and not
  // start at 0.
  platform::headless::SetTime(0xFFFFFF00u);  // near the wrap-around of the clock
  ASSERT_TRUE(Engine->Sys_Startup());
  EXPECT_EQ(Engine->lastTime, Engine->fpsTime);
  EXPECT_GE(Engine->lastTime, 0xFFFFFF00u);
  EXPECT_EQ(Engine->fps, 0);
  EXPECT_EQ(Engine->frameCount, 0);
  EXPECT_EQ(Engine->totalTime, 0.0);
}

TEST(EngineCreateTest, SecondCreateKeepsTheFirstEngineAndFreeTwiceIsHarmless) {
  // No fixture here, so the test depends on no engine being left over from an earlier one.
  ASSERT_EQ(Engine, nullptr);
  EngineCreate(640, 480, false);
  TbexCore* first = Engine;
  EngineCreate(800, 600, true);
  EXPECT_EQ(Engine, first);
  EXPECT_EQ(Engine->width, 640);
  EXPECT_EQ(Engine->height, 480);
  EXPECT_FALSE(Engine->windowed);
  EngineFree();
  EXPECT_EQ(Engine, nullptr);
  EngineFree();
  EXPECT_EQ(Engine, nullptr);
}

TEST(EngineCreateTest, ConstructionGivesTheDefaults) {
  // Not deleted here: the constructor stores the object in the global pointer, and EngineFree at
  // the end disposes of it through that.
  TbexCore* core = new TbexCore(320, 200, true);
  EXPECT_EQ(Engine, core);  // whoever constructs an engine makes it the global one
  EXPECT_TRUE(core->active);
  EXPECT_EQ(core->caption, "Bex Engine Application");
  EXPECT_EQ(core->colorDepth, 32);
  EXPECT_FALSE(core->zBuffer);
  EXPECT_TRUE(core->textureFilter);
  EXPECT_TRUE(core->hideMouse);
  EXPECT_TRUE(core->useSound);
  EXPECT_EQ(core->sampleRate, 44100u);
  EXPECT_EQ(core->vsyncMode, 0);
  EXPECT_EQ(core->minFrameTime, 0u);
  EXPECT_FALSE(core->hWnd);
  EXPECT_FALSE(core->runWhenInactive);
  EXPECT_FALSE(core->OnFrame);
  EXPECT_TRUE(core->events.empty());
  EngineFree();
}

TEST_F(CoreTest, LogFormatsDirectivesAndWritesPlainTextAsItIs) {
  ASSERT_TRUE(Engine->Sys_Startup());
  Engine->Sys_WriteLogFmt("%s has %d moths at %x", "level", 12, 0xBEEF);
  Engine->Sys_WriteLog("100% plain %s %d");
  Engine->Sys_WriteLog("\r\nafter an empty line");
  const Lines lines = LogLines();
  // Three calls give four lines, since the leading line break of the last one makes an empty line
  // of its own.
  EXPECT_EQ(Without(lines, lines.size() - 4),
            (Lines{"level has 12 moths at beef", "100% plain %s %d", "", "after an empty line"}));
}

TEST_F(CoreTest, UnwritableLogRaisesAFileError) {
  // A folder in the log's place cannot be deleted while it holds something, nor opened.
  std::filesystem::create_directories(LogPath() / "blocker");
  EXPECT_THROW(Engine->Sys_Startup(), EFileError);
  EXPECT_FALSE(Engine->hWnd);
}

TEST_F(CoreTest, DestructionFreesQueuedEvents) {
  ASSERT_TRUE(Engine->Sys_Startup());
  Engine->Inp_QueueEvent(EV_KEY_DOWN, 'A', 0x1E, 0, 0, 0);
  Engine->Sys_Finish();
  EXPECT_TRUE(Engine->events.empty());
  // Queued after Sys_Finish has emptied the list, so this record is left for the destructor to
  // free.
  Engine->Inp_QueueEvent(EV_MOUSE_MOVE, 0, 0, 0, 5, 5);
  EngineFree();  // the sanitizer build reports a leaked record
  EXPECT_EQ(Engine, nullptr);
}

}  // namespace
