// The window procedure and the frame loop: steps, fps, pacing, stopping, closing, activation,
// focus and the cursor.
#include "headless_engine.h"

namespace {

// Starts the engine but, unlike the input fixture, leaves messages from startup unhandled. A test
// that counts renders has to pump the first paint away or reset its counter.
class LoopTest : public HeadlessEngine {
 protected:
  void SetUp() override {
    HeadlessEngine::SetUp();
    ASSERT_TRUE(Engine->Sys_Startup());
  }
  // Needs at least one logged line, since back() on an empty list is undefined.
  std::string LastLogLine() const { return LogLines().back(); }
};

// Checks the two guards of Sys_RunLoop one at a time: first a window without a frame function,
// then a frame function without a window after Sys_Finish. The frame function asks to stop at its
// first call, so a missing guard would show up as a count of 1 instead of a test that hangs.
TEST_F(LoopTest, RefusesToRunWithoutWindowOrFrameFunction) {
  Engine->Sys_RunLoop();
  EXPECT_EQ(LastLogLine(), "Frame function is not assigned!");

  Engine->Sys_Finish();
  int frames = 0;
  Engine->OnFrame = [&](float, bool& stop) { stop = ++frames > 0; };
  Engine->Sys_RunLoop();
  EXPECT_EQ(LastLogLine(), "Engine was not started!");
  EXPECT_EQ(frames, 0);
}

// Uses no fixture, so it creates and frees the global Engine itself and gives it no log file name.
// The message then has to appear on standard error, with the same "\r\n" line end.
TEST(LoopWithoutStartupTest, ReportsOnStandardErrorBeforeTheLogIsNamed) {
  EngineCreate(800, 600, true);
  Engine->OnFrame = [](float, bool& stop) { stop = true; };
  ::testing::internal::CaptureStderr();
  Engine->Sys_RunLoop();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Engine was not started!\r\n");
  EngineFree();
}

// The first two fields are milliseconds, the step is seconds.
struct StepCase {
  DWORD elapsedMs;
  DWORD minFrameTime;
  float step;
};

class StepTest : public LoopTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTest, ElapsedTimeBecomesTheStep) {
  const StepCase& c = GetParam();
  Engine->minFrameTime = c.minFrameTime;
  // The clock moves before the loop starts, so the whole interval falls into the single frame that
  // runs. After one frame totalTime must equal the step exactly as handed out, a float widened to
  // double, and not a freshly computed value.
  platform::headless::Advance(c.elapsedMs);
  RunFrames(1);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_FLOAT_EQ(steps[0], c.step);
  EXPECT_FLOAT_EQ(Engine->deltaTime, c.step);
  EXPECT_DOUBLE_EQ(Engine->totalTime, c.step);
}

// Below 200 ms the step is the elapsed time, with 1 ms as the floor. From 200 ms on, the elapsed
// time is dropped and replaced by minFrameTime, or by 10 ms where that is 0: 350 gives 0.01, or
// 0.02 with a limit of 20. The last row shows that the limit does not shorten a long step that is
// still under 200 ms.
INSTANTIATE_TEST_SUITE_P(Steps, StepTest,
                         ::testing::Values(StepCase{0, 0, 0.001f},  // never shorter than 1 ms
                                           StepCase{1, 0, 0.001f}, StepCase{16, 0, 0.016f},
                                           StepCase{199, 0, 0.199f},
                                           StepCase{200, 0, 0.01f},  // a stall
                                           StepCase{350, 0, 0.01f}, StepCase{350, 20, 0.02f},
                                           StepCase{199, 20, 0.199f}));

// Adding 0x20 to 0xFFFFFFF0 wraps the clock to 0x10. Unsigned subtraction still gives 0x20, or 32
// ms. Setting lastTime together with the clock makes those 32 ms the whole interval; a signed or
// wider difference would not come out as 0.032.
TEST_F(LoopTest, StepsSurviveTheClockWrappingAround) {
  platform::headless::SetTime(0xFFFFFFF0u);
  Engine->lastTime = 0xFFFFFFF0u;
  platform::headless::Advance(0x20);
  RunFrames(1);
  EXPECT_FLOAT_EQ(steps.at(0), 0.032f);
}

// Four intervals of 250 ms each become a step of 0.01, so the total is 0.04 and not the full
// second that passed on the clock. The tolerance allows for 0.01 not being exact as a float.
TEST_F(LoopTest, TotalTimeSumsTheStepsHandedToTheHost) {
  platform::headless::OnIdle([] { platform::headless::Advance(250); });  // every frame a stall
  RunFrames(4);
  EXPECT_NEAR(Engine->totalTime, 0.04, 1e-6);
}

// Each frame takes 10 ms, so the 100th reaches 1000 ms and closes the first window. Until then fps
// reads 0. Frame n is stored at index n - 1: index 99 is frame 100, and index 198 is frame 199,
// the last one before the second window closes. That window counts frames 101 to 199, which is 99
// again.
TEST_F(LoopTest, FpsCountsTheFramesOfTheLastCompleteSecond) {
  platform::headless::OnIdle([] { platform::headless::Advance(10); });
  std::vector<int> fpsSeen;
  RunFrames(201, [&](int, float) { fpsSeen.push_back(Engine->fps); });
  // Frames 1..99 fall in the first second; frame 100 closes it and is counted in neither.
  for (int frame = 1; frame <= 99; ++frame) EXPECT_EQ(fpsSeen[frame - 1], 0) << frame;
  EXPECT_EQ(fpsSeen[99], 99);
  EXPECT_EQ(fpsSeen[198], 99);
  EXPECT_EQ(fpsSeen[199], 99);  // frame 200 closes the second window
}

TEST_F(LoopTest, FrameTimeLimitPacesFramesAndSleepsWhileMoreThanThreeMsRemain) {
  Engine->minFrameTime = 20;
  std::vector<DWORD> starts;
  // SleptMs is a running total, so the sleep between two frames is the difference of neighbouring
  // entries. The checks start at index 1 because the first frame has no predecessor.
  std::vector<DWORD> sleptBefore;
  RunFrames(6, [&](int, float) {
    starts.push_back(Engine->lastTime);
    sleptBefore.push_back(platform::headless::SleptMs());
    platform::headless::Advance(5);  // the frame's own work
  });
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i] - starts[i - 1], 20u) << i;
    EXPECT_FLOAT_EQ(steps[i], 0.02f) << i;
    // From 5 ms to 17 ms in 1 ms sleeps; the last 3 ms are polled.
    EXPECT_EQ(sleptBefore[i] - sleptBefore[i - 1], 12u) << i;
  }
}

TEST_F(LoopTest, WithoutLimitTheLoopNeverSleepsInAWindow) {
  RunFrames(20);
  EXPECT_EQ(platform::headless::SleptMs(), 0u);
}

// One millisecond of sleep per frame, 5 in total, so the frame that stops the loop sleeps as well.
TEST_F(LoopTest, FullScreenWithRetraceSyncSleepsAfterEveryFrame) {
  Engine->windowed = false;
  Engine->vsyncMode = -1;
  RunFrames(5);
  EXPECT_EQ(platform::headless::SleptMs(), 5u);
}

TEST_F(LoopTest, LastFrameIsRenderedAndItsEventsDiscarded) {
  bool stopped = false;
  int rendersAfterStop = 0;
  // Counts just the renders that come after the frame function has asked to stop. Exactly one
  // shows that the stop takes effect at the end of the pass and not before its render.
  Engine->OnRender = [&] { rendersAfterStop += stopped ? 1 : 0; };
  platform::headless::KeyDown('A');
  Engine->OnFrame = [&](float, bool& stop) { stop = stopped = true; };
  Engine->Sys_RunLoop();
  EXPECT_EQ(rendersAfterStop, 1);
  EXPECT_TRUE(Engine->events.empty());  // the host never took the key
  EXPECT_EQ(Engine->lastKey, 0);
  EXPECT_EQ(Engine->lastChar, 0);
}

TEST_F(LoopTest, StopFlagEndsTheLoopAfterThatPass) {
  int frames = 0;
  int renders = 0;
  Engine->OnRender = [&] { ++renders; };
  Pump();  // the first paint
  // The first paint has already called OnRender, so the counter restarts here to count the loop's
  // own renders.
  renders = 0;
  RunFrames(3, [&](int, float) { ++frames; });
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(renders, 3);
}

// kUnset leaves OnCloseQuery unassigned, in which case the window closes without a question.
enum class Query { kUnset, kRefuse, kAllow };

struct CloseCase {
  const char* name;
  Query query;
  bool closes;
};

class CaptionCloseTest : public LoopTest, public ::testing::WithParamInterface<CloseCase> {};

// The close button is pressed during frame 1 and handled before the next frame. If the window
// closes, 1 remains the last frame number seen; if the host refuses, the loop runs on to frame 5.
// The active flag has to drop together with the window.
TEST_P(CaptionCloseTest, AsksTheHostOnceAndClosesWhenAllowed) {
  const CloseCase& c = GetParam();
  int asked = 0;
  if (c.query != Query::kUnset)
    Engine->OnCloseQuery = [&] {
      ++asked;
      return c.query == Query::kAllow;
    };
  int frames = 0;
  RunFrames(5, [&](int frame, float) {
    frames = frame;
    if (frame == 1) platform::headless::CloseButton();
  });
  EXPECT_EQ(asked, c.query == Query::kUnset ? 0 : 1);
  EXPECT_EQ(frames, c.closes ? 1 : 5);
  EXPECT_EQ(platform::headless::Window().exists, !c.closes);
  EXPECT_EQ(Engine->active, !c.closes);
}

INSTANTIATE_TEST_SUITE_P(Close, CaptionCloseTest,
                         ::testing::Values(CloseCase{"Unset", Query::kUnset, true},
                                           CloseCase{"Refused", Query::kRefuse, false},
                                           CloseCase{"Allowed", Query::kAllow, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both keys are down before the loop starts, so its first message pass handles them and no step is
// recorded. Agreeing to the first question leads to a second one, whereas a refusal, as in the
// next test, ends the matter after one.
TEST_F(LoopTest, AltF4AsksTwiceBeforeTheWindowCloses) {
  int asked = 0;
  Engine->OnCloseQuery = [&] {
    ++asked;
    return true;
  };
  platform::headless::KeyDown(VK_MENU);
  platform::headless::KeyDown(VK_F4);
  RunFrames(5);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(platform::headless::Window().exists);
  EXPECT_TRUE(steps.empty());  // the window closed before the first frame
}

TEST_F(LoopTest, RefusedAltF4LeavesOnlyTheKeyUpOfF4) {
  int asked = 0;
  Engine->OnCloseQuery = [&] {
    ++asked;
    return false;
  };
  std::vector<TbexInputRec> seen;
  RunFrames(1, [&](int, float) {
    platform::headless::KeyDown(VK_MENU);
    platform::headless::KeyDown(VK_F4);
    platform::headless::KeyUp(VK_F4);
    platform::headless::KeyUp(VK_MENU);
  });
  // The keys were pressed inside the previous run's last frame and were still unhandled messages
  // when that run discarded its events. They become events in this run: Alt down, F4 up and Alt
  // up, with the F4 press used up by the close request.
  RunFrames(1, [&](int, float) { seen = TakeEvents(); });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(platform::headless::Window().exists);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, EV_KEY_DOWN);
  EXPECT_EQ(seen[0].key, VK_MENU);
  EXPECT_EQ(seen[1].kind, EV_KEY_UP);
  EXPECT_EQ(seen[1].key, VK_F4);
  EXPECT_EQ(seen[2].kind, EV_KEY_UP);
  EXPECT_EQ(seen[2].key, VK_MENU);
}

TEST_F(LoopTest, ButtonPressTakesTheFocusButDoubleClickDoesNot) {
  Win().SetFocus(nullptr);
  platform::headless::Send(WM_LBUTTONDBLCLK, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(platform::headless::Focus(), nullptr);
  // The focus is cleared before each press, so that each of the three messages has to take it by
  // itself instead of finding it already set.
  for (UINT press : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN}) {
    Win().SetFocus(nullptr);
    platform::headless::Send(press, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(platform::headless::Focus(), Engine->hWnd) << press;
  }
}

struct CursorCase {
  const char* name;
  int x, y;  // client coordinates
  bool active;
  bool hideMouse;
  bool hidden;
};

class CursorTest : public LoopTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorTest, IsHiddenOnlyOverTheClientAreaWhileActive) {
  const CursorCase& c = GetParam();
  Engine->hideMouse = c.hideMouse;
  platform::headless::MoveMouse(700, 700);  // off the window first, with the arrow shown
  platform::headless::SetActive(c.active);
  // Every row starts with a visible arrow, so a hidden cursor at the end can come only from the
  // move that follows.
  Win().SetCursor(Win().LoadCursor(nullptr, IDC_ARROW));
  platform::headless::MoveMouse(c.x, c.y);
  EXPECT_EQ(platform::headless::CursorHidden(), c.hidden);
}

// The point (0, 0) still belongs to the client area, while negative coordinates fall on the
// caption or the frame. Each of the last four rows changes one condition of the first, and that
// alone keeps the cursor visible.
INSTANTIATE_TEST_SUITE_P(Cursor, CursorTest,
                         ::testing::Values(CursorCase{"Client", 400, 300, true, true, true},
                                           CursorCase{"ClientCorner", 0, 0, true, true, true},
                                           CursorCase{"Caption", 400, -10, true, true, false},
                                           CursorCase{"Frame", -2, 300, true, true, false},
                                           CursorCase{"Inactive", 400, 300, false, true, false},
                                           CursorCase{"ShownByHost", 400, 300, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A move made in one frame shows in the next, so each value belongs to the move before it: none
// yet, over the client area, over the caption. The last two stay true with the mouse off the
// window at (1000, 700), because the pressed button holds the capture, even into a second run of
// the loop.
TEST_F(LoopTest, MouseOverFollowsTheCursorAndTheCapture) {
  std::vector<bool> over;
  RunFrames(4, [&](int frame, float) {
    over.push_back(Engine->mouseOver);
    if (frame == 1) platform::headless::MoveMouse(400, 300);
    if (frame == 2) platform::headless::MoveMouse(400, -5);  // the caption
    if (frame == 3) {
      platform::headless::MoveMouse(400, 300);
      platform::headless::ButtonDown();
      platform::headless::MoveMouse(1000, 700);  // dragged off the window
    }
  });
  RunFrames(1, [&](int, float) { over.push_back(Engine->mouseOver); });
  EXPECT_EQ(over, (std::vector<bool>{false, true, false, true, true}));
}

TEST_F(LoopTest, InactiveApplicationRunsNoFramesButPaintsAndKeepsItsInput) {
  int activations = 0, deactivations = 0, renders = 0, idles = 0;
  Engine->OnActivate = [&] { ++activations; };
  Engine->OnDeactivate = [&] { ++deactivations; };
  Engine->OnRender = [&] { ++renders; };
  // The -1 would remain if the idle callback never got as far as its tenth call. The value stored
  // there leaves out frame 1, so 0 means that no frame ran during the inactive time.
  int framesWhileInactive = -1;
  std::vector<TbexInputRec> firstEventsBack;
  RunFrames(2, [&](int frame, float) {
    if (frame == 1) {
      platform::headless::SetActive(false);
      platform::headless::KeyDown('Q');
      // Drops the first paint from the count. Frame 1's own render comes after this line and is
      // therefore included.
      renders = 0;
      platform::headless::OnIdle([&] {
        if (++idles == 5) platform::headless::Post(WM_PAINT);
        if (idles == 10) {
          framesWhileInactive = static_cast<int>(steps.size()) - 1;
          platform::headless::SetActive(true);
        }
      });
    } else {
      firstEventsBack = TakeEvents();
    }
  });
  EXPECT_EQ(deactivations, 1);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(framesWhileInactive, 0);
  EXPECT_EQ(renders, 1 + 1 + 1);  // frame 1, the paint while inactive, frame 2
  ASSERT_EQ(firstEventsBack.size(), 1u);
  EXPECT_EQ(firstEventsBack[0].key, 'Q');
}

TEST_F(LoopTest, RunWhenInactiveKeepsFramesGoing) {
  Engine->runWhenInactive = true;
  platform::headless::SetActive(false);
  RunFrames(3);
  EXPECT_EQ(steps.size(), 3u);
  EXPECT_FALSE(Engine->active);
}

// The trace is cleared right before the activation, so the one kReset found afterwards belongs to
// it. The reset has to be allowed beforehand, or the device would stay lost.
TEST_F(LoopTest, ActivationRestoresALostDevice) {
  platform::headless::SetActive(false);
  platform::soft::LoseDevice();
  platform::soft::AllowReset(true);
  platform::soft::ClearTrace();
  platform::headless::SetActive(true);
  EXPECT_EQ(platform::soft::trace().Count(platform::soft::Call::kReset), 1);
  EXPECT_FALSE(platform::soft::CurrentDevice().lost);
}

// Eight of the ten requested frames are left when the window goes. Frame 2 still records its step
// and no other follows, though the frame function never asked to stop.
TEST_F(LoopTest, DestroyedWindowEndsTheLoopThroughTheQuitMessage) {
  RunFrames(10, [&](int frame, float) {
    if (frame == 2) Win().DestroyWindow(Engine->hWnd);
  });
  EXPECT_EQ(steps.size(), 2u);
}

}  // namespace
