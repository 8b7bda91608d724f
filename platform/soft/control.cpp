// control.cpp - the software driver's control API (platform/soft.h) and its shared state.
#include "bands.h"
#include "device.h"

namespace platform::soft {

// Holds the driver-wide state in one function-local static and offers free functions that
// configure, inspect and reset it. Devices register in its list, read its config and log their
// calls through Record; the trace queries then filter that log by call. Pixels come out either as
// the last presented frame or by reading a surface back.
DriverState& State() {
  static DriverState state;
  return state;
}

void Record(Call call, DWORD a, DWORD b, const void* object) {
  auto& calls = State().trace.calls;
  // At the limit the older half goes in one step, so the trace stays bounded without shifting
  // entries on each call. Counts cover only what is still held.
  if (calls.size() >= Trace::kLimit) {
    calls.erase(calls.begin(), calls.begin() + Trace::kLimit / 2);
  }
  calls.push_back(TraceEntry{call, a, b, object});
}

std::vector<D3DDISPLAYMODE> Config::DefaultModes() {
  std::vector<D3DDISPLAYMODE> modes;
  const UINT sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1920, 1080}};
  for (const auto& size : sizes) {
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
      // Four sizes, three formats and two rates give 24 modes.
      for (UINT refresh : {60u, 75u}) modes.push_back({size[0], size[1], refresh, format});
    }
  }
  return modes;
}

Config& config() {
  return State().config;
}

DisplaySystem& Driver() {
  return DisplayDriver();
}

int RasterThreads() {
  return BandThreads();
}

void ResetDriver() {
  DriverState& state = State();
  // The device list is left alone: live devices stay registered and take themselves out when
  // destroyed.
  state.config = Config{};
  state.trace = Trace{};
  state.presented = Frame{};
  state.presentCount = 0;
  state.resetAllowed = true;
}

void LoseDevice() {
  for (SoftDevice* device : State().devices) device->MakeLost();
  // Until AllowReset(true), Reset on a lost device fails with D3DERR_DEVICELOST.
  State().resetAllowed = false;
}

void AllowReset(bool allowed) {
  State().resetAllowed = allowed;
}

int Trace::Count(Call call) const {
  int n = 0;
  for (const TraceEntry& entry : calls) n += entry.call == call ? 1 : 0;
  return n;
}

std::vector<UINT> Trace::DrawPrimitiveCounts() const {
  std::vector<UINT> counts;
  for (const TraceEntry& entry : calls) {
    if (entry.call == Call::kDraw) counts.push_back(entry.a);
  }
  return counts;
}

namespace {
std::vector<std::pair<DWORD, DWORD>> Pairs(const std::vector<TraceEntry>& calls, Call call) {
  std::vector<std::pair<DWORD, DWORD>> pairs;
  for (const TraceEntry& entry : calls) {
    if (entry.call == call) pairs.emplace_back(entry.a, entry.b);
  }
  return pairs;
}
}  // namespace

std::vector<std::pair<DWORD, DWORD>> Trace::RenderStates() const {
  return Pairs(calls, Call::kRenderState);
}

std::vector<std::pair<DWORD, DWORD>> Trace::StageStates() const {
  return Pairs(calls, Call::kStageState);
}

const Trace& trace() {
  return State().trace;
}

void ClearTrace() {
  State().trace.calls.clear();
}

int PresentCount() {
  return State().presentCount;
}

const Frame& PresentedFrame() {
  return State().presented;
}

Frame ReadSurface(IDirect3DSurface8* surface) {
  auto* soft = surface ? dynamic_cast<SoftSurface*>(surface) : nullptr;
  if (!soft || !soft->colour()) return Frame{};
  ColourStore& store = *soft->colour();
  // Draws are recorded first and reach the pixels only when the recording runs, so this must come
  // before the copy.
  store.Settle();
  return Frame{store.width(), store.height(), store.argb()};
}

DeviceInfo CurrentDevice() {
  const auto& devices = State().devices;
  return devices.empty() ? DeviceInfo{} : devices.back()->Info();
}

}  // namespace platform::soft
