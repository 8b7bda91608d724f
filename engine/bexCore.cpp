// bexCore.cpp - the engine object: creation, start-up, shut-down, destruction, caption and log.
#include "bexCore.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "bexUtils.h"
#include "platform/kernel.h"

// Brings the single engine object up and down and writes its log. EngineCreate builds the object,
// Sys_Startup names the log, opens the window and starts graphics and sound, Sys_Finish undoes
// that, and EngineFree destroys the object. The log is reopened for each line, and a line that
// cannot be written raises EFileError, which Sys_Finish holds back until its other steps have run.
TbexCore* Engine = nullptr;

namespace {

constexpr const char* kWindowClassName = "BEXENGINE_WNDCLASS";
constexpr UINT kWindowClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
// There is no sizing border or maximise box, which matches the fixed dialog frame measured in
// Sys_Startup.
constexpr DWORD kWindowedStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFullscreenStyle = WS_POPUP | WS_VISIBLE;

}  // namespace

TbexCore::TbexCore(std::int32_t width, std::int32_t height, bool windowed)
    : width(width), height(height), windowed(windowed) {
  Engine = this;
}

TbexCore::~TbexCore() {
  Gfx_FreeRenderTargets();
  renderTargets.clear();
  Tex_FreeAll();
  textureHolders.clear();
  Inp_DiscardEvents();
  Res_DropPacks();
  packs.clear();
  streams.clear();
}

void EngineCreate(std::int32_t width, std::int32_t height, bool windowed) {
  if (!Engine) new TbexCore(width, height, windowed);  // the constructor stores it in Engine
}

void EngineFree() {
  TbexCore* engine = Engine;
  // The global is cleared before the delete, so code run from the destructor must work through
  // this, not Engine. Deleting null does nothing.
  Engine = nullptr;
  delete engine;
}

bool TbexCore::Sys_Startup() {
  namespace fs = std::filesystem;
  // The log sits beside the executable with its extension changed to .log. It must be named before
  // the first write, and the old file is removed because lines are appended.
  logFileName = fs::path(Win().GetModuleFileName()).replace_extension(".log").string();
  std::error_code ignored;
  fs::remove(platform::ResolveFileName(logFileName), ignored);

  Sys_WriteLogFmt("%s", platform::LocalDateTimeText().c_str());
  Sys_WriteLog("Bex engine starting...");
  // The numbers print in hexadecimal, so 0 and 0x51 read "0.51".
  Sys_WriteLogFmt("Engine version: %x.%x\r\n", 0, 0x51);

  hInstance = Win().GetModuleHandle();

  WNDCLASSA wc{};
  wc.style = kWindowClassStyle;
  wc.lpfnWndProc = EngineWindowProc;
  wc.hInstance = hInstance;
  wc.hIcon = Win().LoadIcon(nullptr, IDI_APPLICATION);
  wc.hCursor = Win().LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = Win().GetStockBrush(BLACK_BRUSH);
  wc.lpszClassName = kWindowClassName;
  if (!Win().RegisterClass(wc)) {
    Sys_WriteLog("Can't register window class");
    return false;
  }

  // Width and height are the client area; the frame is added on both sides and the caption once.
  // With an 800 client and a frame of 3 the outer width is 806, so on a 1920 screen left is 557.
  const int outerWidth = 2 * Win().GetSystemMetrics(SM_CXDLGFRAME) + width;
  const int outerHeight =
      2 * Win().GetSystemMetrics(SM_CYDLGFRAME) + height + Win().GetSystemMetrics(SM_CYCAPTION);
  const int left = (Win().GetSystemMetrics(SM_CXSCREEN) - outerWidth) / 2;
  const int top = (Win().GetSystemMetrics(SM_CYSCREEN) - outerHeight) / 2;
  windowRect = {left, top, left + outerWidth, top + outerHeight};
  windowStyle = kWindowedStyle;
  fullscreenRect = {0, 0, width, height};
  fullscreenStyle = kFullscreenStyle;

  if (windowed)
    hWnd = Win().CreateWindowEx(0, kWindowClassName, caption.c_str(), windowStyle, left, top,
                                outerWidth, outerHeight, nullptr, nullptr, hInstance, nullptr);
  else
    hWnd = Win().CreateWindowEx(WS_EX_TOPMOST, kWindowClassName, caption.c_str(), fullscreenStyle,
                                0, 0, 0, 0, nullptr, nullptr, hInstance, nullptr);
  if (!hWnd) {
    Sys_WriteLog("Can't create window...");
    return false;
  }
  Win().ShowWindow(hWnd, SW_SHOW);

  // Asks for 1 ms timer resolution; Sys_Finish gives it back with the matching timeEndPeriod.
  Win().timeBeginPeriod(1);
  Randomize(
      static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));

  // The window and timer period already exist here, so a graphics failure is unwound through
  // Sys_Finish.
  if (!Gfx_Startup()) {
    Sys_Finish();
    return false;
  }
  if (useSound) Snd_Startup();

  Sys_WriteLog("Init done.\r\n");

  fps = 0;
  frameCount = 0;
  totalTime = 0;
  minFrameTime = 0;
  // Both clocks start from one reading taken last, so start-up time is not counted as frame time.
  lastTime = fpsTime = Win().timeGetTime();
  return true;
}

// Every step runs even when the log cannot be written (a full disk): a failed line must not leave
// the sound library playing or the window open. The first such error is raised at the end.
void TbexCore::Sys_Finish() {
  std::exception_ptr logError;
  const auto log = [&](const char* text) {
    try {
      Sys_WriteLog(text);
    } catch (const EFileError&) {
      if (!logError) logError = std::current_exception();
    }
  };
  log("Finishing...");
  Win().timeEndPeriod(1);
  Inp_DiscardEvents();
  // Graphics goes before the window it presents to.
  Gfx_Release();
  if (useSound) Snd_Release();
  if (hWnd) {
    Win().DestroyWindow(hWnd);
    // With the handle null, a repeated call skips DestroyWindow and Sys_SetCaption only stores its
    // text.
    hWnd = nullptr;
  }
  if (hInstance) Win().UnregisterClass(kWindowClassName, hInstance);
  log("The End.");
  if (logError) std::rethrow_exception(logError);
}

void TbexCore::Sys_SetCaption(const std::string& text) {
  caption = text;
  if (hWnd) Win().SetWindowText(hWnd, caption.c_str());
}

// The text goes out as it is: a "%" in it is printed, never read as a directive.
void TbexCore::Sys_WriteLog(const std::string& text) {
  const std::string line = text + "\r\n";
  // Before Sys_Startup has named the log there is no file; the line goes to standard error.
  if (logFileName.empty()) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  // Binary append keeps the "\r\n" as written.
  std::FILE* file = platform::OpenSharedFile(logFileName, "ab");
  if (!file) throw EFileError("Cannot open the log file " + logFileName);
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  // fclose flushes the buffer, so a full disk may show only here. It runs before either result is
  // tested, so the file is closed on failure too.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw EFileError("Cannot write the log file " + logFileName);
}

void TbexCore::Sys_WriteLogFmt(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  // The first pass only measures, using a copy because vsnprintf consumes its argument list. The
  // buffer has one extra byte for the terminator, which is left off the logged string; a negative
  // length gives an empty line.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  Sys_WriteLog(std::string(text.data(), text.size() - 1));
}
