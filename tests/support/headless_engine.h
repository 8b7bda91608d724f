// headless_engine.h - the test fixture for the engine: on Linux on the headless desktop with the
// software display device, on Windows on the real window system and Direct3D 8. The platform
// part comes from engine_platform.h, which the build takes from support/headless/ or
// support/win32/; BEX_TEST_HEADLESS_DESKTOP there tells whether the headless desktop's extras
// (virtual clock, scripted failures, injected messages, the device's call trace) are at hand.
//
// Each test gets a private temporary folder, which is the current directory while it runs (so
// resources are found by their relative names, as the game finds them), a fresh desktop and
// display driver and an 800 x 600 windowed engine. On the headless desktop its executable lies in
// that folder, so the log is written there too; on Windows the log lies next to the test program.
// Sound is off unless a test turns it on.
// HeadlessEngine leaves the engine unstarted; StartedEngine also runs Sys_Startup.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bexCore.h"
#include "engine_platform.h"
#include "image_bytes.h"
#include "platform/drivers.h"

// The positions of one queued quad.
struct QueuedQuad {
  float left, top, right, bottom;
};

class HeadlessEngine : public ::testing::Test {
 protected:
  using Frame = testplatform::Frame;

  // `moduleName` is the executable's name in the test's folder; on the headless desktop the log
  // is `moduleName`.log there.
  explicit HeadlessEngine(std::string moduleName = "zeltest")
      : moduleName_(std::move(moduleName)) {}

  void SetUp() override {
    PrepareDesktop();
    EngineCreate(800, 600, true);
    Engine->useSound = false;
  }

  void TearDown() override {
    if (Engine) {
      if (Engine->hWnd) Engine->Sys_Finish();
      EngineFree();
    }
    testplatform::Uninstall();
    std::error_code ignored;
    std::filesystem::current_path(previousDir_, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  // The folder, the desktop and the display driver, without an engine yet.
  void PrepareDesktop() {
    namespace fs = std::filesystem;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device random;
    dir_ = fs::temp_directory_path() /
           ("bextest-" + std::to_string(random()) + "-" + std::to_string(random()) + "-" +
            test->test_suite_name() + "-" + test->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previousDir_ = fs::current_path();
    fs::current_path(dir_);
    testplatform::Install(dir_ / moduleName_);
  }

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path LogPath() const { return testplatform::LogPath(dir_ / moduleName_); }

  // The whole log as written.
  std::string Log() const {
    std::ifstream in(LogPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The log's lines, split at CR LF (the last line end closes the last line).
  std::vector<std::string> LogLines() const {
    const std::string all = Log();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
      const std::size_t end = all.find("\r\n", start);
      if (end == std::string::npos) {
        lines.push_back(all.substr(start) + "<no line end>");
        break;
      }
      lines.push_back(all.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  void WriteFile(const std::string& name, const imagefiles::Bytes& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // An RGBA PNG whose texels come from `pixels`.
  void WritePng(const std::string& name, UINT width, UINT height,
                const imagefiles::PixelFn& pixels) const {
    WriteFile(name, testplatform::EncodePng(width, height, pixels));
  }

  // Runs the frame loop for `frames` frames; perFrame sees the frame's number (from 1) and step.
  void RunFrames(int frames, std::function<void(int, float)> perFrame = {}) {
    int frame = 0;
    Engine->OnFrame = [&, frames](float step, bool& stop) {
      ++frame;
      steps.push_back(step);
      if (perFrame) perFrame(frame, step);
      if (frame >= frames) stop = true;
    };
    Engine->Sys_RunLoop();
  }

  // Dispatches every pending message without running a frame.
  static void Pump() {
    MSG msg{};
    while (Win().PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) Win().DispatchMessage(&msg);
  }

  // Takes every queued event.
  static std::vector<TbexInputRec> TakeEvents() {
    std::vector<TbexInputRec> taken;
    TbexInputRec event{};
    while (Engine->Inp_NextEvent(event)) taken.push_back(event);
    return taken;
  }

  // The quads queued in the open scene's batch, read from the locked vertex buffer.
  static std::vector<QueuedQuad> QueuedQuads() {
    std::vector<QueuedQuad> quads;
    for (int i = 0; Engine->vertexArray && i < Engine->batchCount; ++i) {
      const TbexQuadVertex* v = Engine->vertexArray + 4 * i;
      quads.push_back({v[0].x, v[0].y, v[2].x, v[2].y});
    }
    return quads;
  }

  // Draws one frame with `draw` between a cleared scene's start and end, and returns it.
  template <class Draw>
  Frame DrawFrame(D3DCOLOR background, Draw draw) {
    EXPECT_TRUE(Engine->Gfx_BeginScene(nullptr));
    Engine->Gfx_ClearTarget(background);
    draw();
    Engine->Gfx_FinishScene();
    return testplatform::PresentedFrame();
  }

  // Writes the presented frame as a PNG in the test's folder; with BEX_FRAME_DIR set, also keeps
  // a copy there for a look by eye.
  void CaptureFrame(const std::string& name) const {
    const std::filesystem::path file = dir_ / (name + ".png");
    ASSERT_TRUE(testplatform::CapturePresentedFrame(file.string()));
    if (const char* keep = std::getenv("BEX_FRAME_DIR"))
      std::filesystem::copy_file(file, std::filesystem::path(keep) / file.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  // The steps the frame loop handed to RunFrames' frames.
  std::vector<float> steps;

 private:
  std::string moduleName_;
  std::filesystem::path dir_;
  std::filesystem::path previousDir_;
};

// The engine started on the desktop: its window and display device exist.
class StartedEngine : public HeadlessEngine {
 protected:
  StartedEngine() : HeadlessEngine("game") {}

  void SetUp() override {
    HeadlessEngine::SetUp();
    ASSERT_TRUE(Engine->Sys_Startup());
  }

  void TearDown() override {
    Engine->Gfx_FinishScene();
    HeadlessEngine::TearDown();
  }
};
