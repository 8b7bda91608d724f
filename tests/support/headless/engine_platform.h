// engine_platform.h - what the engine tests run on under Linux: the headless desktop with the
// software display device. Its extras (virtual clock, scripted failures, injected messages, the
// device's call trace) are there for the tests that need them; tests/support/win32/ has the same
// header for the real Windows system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "image_files.h"
#include "platform/drivers.h"
#include "platform/headless.h"
#include "platform/soft.h"

// The headless desktop and the software device's scripting and trace are at hand.
#define BEX_TEST_HEADLESS_DESKTOP 1
// So are the Linux build's own tools (bexfont) and FreeType, which their output is checked with.
#define BEX_TEST_HOST_TOOLS 1

// The lines a silent start-up on this desktop writes to the log, after the date line.
inline const std::vector<std::string> kStartupLines = {"Bex engine starting...",
                                                       "Engine version: 0.51",
                                                       "",
                                                       "D3D Driver : bexsoft",
                                                       "Description: Bex software rasterizer",
                                                       "Version: 1.99",
                                                       "Mode: 800 x 600 x X8R8G8B8",
                                                       "Init done.",
                                                       ""};

namespace testplatform {

using Frame = platform::soft::Frame;

// A fresh desktop whose executable is `module` (so the log is written next to it) and a fresh
// software display driver.
inline void Install(const std::filesystem::path& module) {
  platform::headless::Install();
  platform::headless::config().moduleFileName = module.string();
  platform::soft::ResetDriver();
  platform::InstallDisplaySystem(&platform::soft::Driver());
}

inline void Uninstall() {
  platform::InstallDisplaySystem(nullptr);
  platform::headless::Uninstall();
}

// Where the engine of an executable `module` writes its log.
inline std::filesystem::path LogPath(const std::filesystem::path& module) {
  return module.string() + ".log";
}

// The back buffer as the last Present showed it, alpha 0xFF; empty before the first Present.
inline Frame PresentedFrame() {
  return platform::soft::PresentedFrame();
}

inline bool CapturePresentedFrame(const std::string& pngPath) {
  return platform::soft::CapturePresentedFrame(pngPath);
}

// An RGBA PNG file whose texels come from `pixels`, made by libpng.
inline imagefiles::Bytes EncodePng(UINT width, UINT height, const imagefiles::PixelFn& pixels) {
  return imagefiles::EncodePng(width, height, imagefiles::PngSpec{}, pixels);
}

}  // namespace testplatform
