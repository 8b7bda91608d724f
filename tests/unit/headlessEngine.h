// headlessEngine.h - a test fixture: the engine on the headless desktop with the software device.
//
// Each test gets a fresh virtual desktop, a fresh software display driver and an 800 x 600
// windowed engine whose executable path lies in a private temporary folder, so the log is
// tmp/zeltest.log. Sound is off unless a test turns it on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bexCore.h"
#include "platform/drivers.h"
#include "platform/headless.h"
#include "platform/soft.h"

class HeadlessEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    std::random_device random;
    dir_ = fs::temp_directory_path() /
           ("bexcore-" + std::to_string(random()) + "-" +
            std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
    fs::create_directories(dir_);
    headless::Install();
    headless::config().moduleFileName = (dir_ / "zeltest").string();
    softdev::ResetDriver();
    platform::InstallDisplaySystem(&softdev::Driver());
    EngineCreate(800, 600, true);
    Engine->useSound = false;
  }

  void TearDown() override {
    if (Engine) {
      if (Engine->hWnd) Engine->Sys_Finish();
      EngineFree();
    }
    platform::InstallDisplaySystem(nullptr);
    headless::Uninstall();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path LogPath() const { return dir_ / "zeltest.log"; }
  std::filesystem::path Dir() const { return dir_; }

  // The log's lines, split at CR LF (the last line end closes the last line).
  std::vector<std::string> LogLines() const {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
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

  std::vector<float> steps;

 private:
  std::filesystem::path dir_;
};
