// soft.h - control of the software display device, for tests and the headless backend.
//
// The software driver (platform/soft) implements the display-device interface of d3d8.h on a
// deterministic rasterizer. This header is its side door: what the virtual adapter offers
// (identifier, display modes, desktop mode, power-of-two textures), switches that make single
// calls fail, losing a device, a trace of the calls the engine made, and the pixels it presented.
//
// Usage:
//   platform::soft::ResetDriver();                       // defaults, empty trace (e.g. in SetUp)
//   platform::soft::config().pow2Textures = true;        // read when the next device is created
//   platform::InstallDisplaySystem(&platform::soft::Driver());
//   ... run the engine ...
//   platform::soft::Frame frame = platform::soft::PresentedFrame();
//   EXPECT_EQ(frame.At(10, 20), 0xFFFF0000u);
//
// Everything here is meant for one thread, the one that drives the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d8.h"
#include "platform/drivers.h"

namespace platform::soft {

// What the virtual adapter reports, and which calls fail on purpose. Changes take effect at the
// next call that reads them: adapter data and failure switches at once, pow2Textures when the
// next device is created.
struct Config {
  std::string driver = "bexsoft";
  std::string description = "Bex software rasterizer";
  // Product, version, sub-version, build in 16 bits each, high to low: 6.14.1.99.
  std::uint64_t driverVersion = (6ull << 48) | (14ull << 32) | (1ull << 16) | 99ull;
  // The adapter's display modes, in enumeration order.
  std::vector<D3DDISPLAYMODE> modes = DefaultModes();
  // The desktop's current mode; Format D3DFMT_UNKNOWN makes it unreadable like failDesktopMode.
  D3DDISPLAYMODE desktopMode{1920, 1080, 60, D3DFMT_X8R8G8B8};
  // Devices report D3DPTEXTURECAPS_POW2 and refuse textures of other sizes.
  bool pow2Textures = false;

  // Failure switches: each makes its call fail (null, or an error result) until cleared.
  bool failCreateDirect3D = false;   // DisplaySystem::CreateDirect3D returns null
  bool failDesktopMode = false;      // GetAdapterDisplayMode: D3DERR_NOTAVAILABLE
  bool failCreateDevice = false;     // CreateDevice: D3DERR_NOTAVAILABLE
  bool failVertexBuffer = false;     // CreateVertexBuffer: D3DERR_OUTOFVIDEOMEMORY
  bool failIndexBuffer = false;      // CreateIndexBuffer: D3DERR_OUTOFVIDEOMEMORY
  bool failIndexBufferLock = false;  // IDirect3DIndexBuffer8::Lock: D3DERR_INVALIDCALL
  bool failSetRenderTarget = false;  // SetRenderTarget: D3DERR_INVALIDCALL

  // 640x480, 800x600, 1024x768 and 1920x1080, each in A8R8G8B8, X8R8G8B8 and R5G6B5, each at
  // 60 and 75 Hz.
  static std::vector<D3DDISPLAYMODE> DefaultModes();
};

// The settings of the software driver (shared by every Direct3D object and device it makes).
Config& config();

// The driver to install with platform::InstallDisplaySystem.
DisplaySystem& Driver();

// Threads a draw call may use: BEX_SOFT_THREADS when set (1 draws on the calling thread), else
// one per core, at most 16.
int RasterThreads();

// Back to the start: default config, empty trace, no presented frame, resets allowed. Devices
// that still exist keep working.
void ResetDriver();

// Makes every existing device lost, as when a full-screen program loses the display. A lost
// device reports D3DERR_DEVICELOST (TestCooperativeLevel, Present, Reset) until AllowReset(true),
// then D3DERR_DEVICENOTRESET until a Reset succeeds. LoseDevice sets AllowReset(false).
void LoseDevice();
void AllowReset(bool allowed);

// One call the engine made on a device, in order. What a and b hold depends on the call.
enum class Call {
  kBeginScene,
  kEndScene,
  kClear,            // a: flags, b: colour
  kDraw,             // a: primitive count, b: vertex count; object: the stage-0 texture
  kPresent,          // a: 1 when a frame was presented (not lost, not in a scene)
  kRenderState,      // a: D3DRENDERSTATETYPE, b: value
  kStageState,       // a: D3DTEXTURESTAGESTATETYPE, b: value (stage 0)
  kSetTexture,       // object: the texture (null allowed)
  kSetRenderTarget,  // object: the colour surface, a: 1 when a depth surface was given
  kSetTransform,     // a: D3DTRANSFORMSTATETYPE
  kSetStreamSource,  // object: the vertex buffer, a: stride
  kSetIndices,       // object: the index buffer, a: base vertex index
  kSetVertexShader,  // a: the handle (FVF)
  kReset,            // a: 1 when the reset succeeded
};

struct TraceEntry {
  Call call;
  DWORD a = 0;
  DWORD b = 0;
  const void* object = nullptr;
};

// The calls recorded since the last ClearTrace or ResetDriver, on every device. So that long
// runs do not grow without end, the oldest half is dropped when kLimit calls are held.
struct Trace {
  static constexpr std::size_t kLimit = std::size_t{1} << 18;

  std::vector<TraceEntry> calls;

  int Count(Call call) const;
  // Primitive counts of the DrawIndexedPrimitive calls, in order.
  std::vector<UINT> DrawPrimitiveCounts() const;
  // (state, value) pairs of SetRenderState and of SetTextureStageState, in order.
  std::vector<std::pair<DWORD, DWORD>> RenderStates() const;
  std::vector<std::pair<DWORD, DWORD>> StageStates() const;
};
const Trace& trace();
void ClearTrace();

// Present calls that presented a frame, since the last ResetDriver.
int PresentCount();

// A picture in 32-bit ARGB, row after row from the top.
struct Frame {
  UINT width = 0;
  UINT height = 0;
  std::vector<std::uint32_t> pixels;

  bool empty() const { return pixels.empty(); }
  std::uint32_t At(UINT x, UINT y) const { return pixels[std::size_t{y} * width + x]; }
};

// The back buffer as the last successful Present showed it, alpha 0xFF (what the screen
// shows); empty before the first Present. The reference stays valid; the next Present changes
// what it holds.
const Frame& PresentedFrame();
// Writes PresentedFrame() to a PNG file; false when there is no frame or writing fails.
bool CapturePresentedFrame(const std::string& pngPath);
// The current pixels of a colour surface of a software device (a back buffer or a level of a
// texture), alpha as stored; empty for any other surface.
Frame ReadSurface(IDirect3DSurface8* surface);

// The most recently created device that still exists.
struct DeviceInfo {
  bool exists = false;
  D3DPRESENT_PARAMETERS params{};  // as given to CreateDevice or the last successful Reset
  HWND focusWindow = nullptr;
  DWORD behaviourFlags = 0;
  D3DDEVTYPE type = D3DDEVTYPE_HAL;
  UINT backBufferWidth = 0;
  UINT backBufferHeight = 0;
  D3DFORMAT backBufferFormat = D3DFMT_UNKNOWN;
  bool hasDepthBuffer = false;
  bool lost = false;  // lost or waiting for Reset
};
DeviceInfo CurrentDevice();

}  // namespace platform::soft
