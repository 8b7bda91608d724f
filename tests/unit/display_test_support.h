// display_test_support.h - an engine started on the headless desktop and the software display
// device, in a temporary directory that is the current directory while a test runs (so
// resources are found by their relative names, as the game finds them).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bexCore.h"
#include "image_files.h"
#include "platform/drivers.h"
#include "platform/headless.h"
#include "platform/soft.h"

namespace displaytest {

namespace fs = std::filesystem;

// The positions of one queued quad.
struct QueuedQuad {
  float left, top, right, bottom;
};

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("bexsprites-" + std::to_string(getpid()) + "-" +
                                       test->test_suite_name() + "-" + test->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    previousDir = fs::current_path();
    fs::current_path(dir);
    headless::Install();
    headless::config().moduleFileName = (dir / "game").string();
    softdev::ResetDriver();
    platform::InstallDisplaySystem(&softdev::Driver());
    EngineCreate(800, 600, true);
    Engine->useSound = false;
    ASSERT_TRUE(Engine->Sys_Startup());
  }

  void TearDown() override {
    Engine->Gfx_FinishScene();
    Engine->Sys_Finish();
    EngineFree();
    headless::Uninstall();
    fs::current_path(previousDir);
    fs::remove_all(dir);
  }

  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  void WriteFile(const std::string& name, const imagefiles::Bytes& bytes) const {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // An RGBA PNG whose texels come from `pixels`.
  void WritePng(const std::string& name, UINT width, UINT height,
                const imagefiles::PixelFn& pixels) const {
    WriteFile(name, imagefiles::EncodePng(width, height, imagefiles::PngSpec{}, pixels));
  }

  std::string Log() const {
    std::ifstream in(dir / "game.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
  softdev::Frame DrawFrame(D3DCOLOR background, Draw draw) {
    EXPECT_TRUE(Engine->Gfx_BeginScene(nullptr));
    Engine->Gfx_ClearTarget(background);
    draw();
    Engine->Gfx_FinishScene();
    return softdev::PresentedFrame();
  }

  // Writes the presented frame as a PNG in the test's directory; with BEX_FRAME_DIR set, also
  // keeps a copy there for a look by eye.
  void CaptureFrame(const std::string& name) const {
    const fs::path file = dir / (name + ".png");
    ASSERT_TRUE(softdev::CapturePresentedFrame(file.string()));
    if (const char* keep = std::getenv("BEX_FRAME_DIR"))
      fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing);
  }

  fs::path dir;
  fs::path previousDir;
};

}  // namespace displaytest
