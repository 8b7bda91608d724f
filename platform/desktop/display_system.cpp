// display_system.cpp - the desktop display system: the OpenGL device where a 3.3 core context can
// be had, else the software device presented through the SDL window surface.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "context.h"
#include "platform/gl.h"
#include "platform/soft.h"
#include "screen.h"

namespace {

// Picks one of two kinds of Direct3D 8 object for the desktop and creates devices that draw into
// an SDL window. The first CreateDirect3D that gets SDL video running also settles OpenGL or
// software, and later calls keep that choice. Both kinds answer mode queries from SDL and find
// their window through the resolver stored here, so DesktopDisplay has to supply one before
// CreateDevice can succeed. A software device is returned inside a wrapper that forwards calls,
// tracks the window's loss state and copies presented frames to the window surface.
platform::gl::NativeWindowFn nativeWindow = nullptr;
// Written only by Choose, so it is empty until the first CreateDirect3D that starts SDL video.
std::string chosenDevice;

// A text that does not fit loses its tail: n is at most the array size less one, which leaves the
// last element free for the terminator.
void CopyText(char (&dst)[MAX_DEVICE_IDENTIFIER_STRING], const std::string& text) {
  const std::size_t n = std::min(text.size(), std::size_t{MAX_DEVICE_IDENTIFIER_STRING - 1});
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// The window named in the parameters wins over the focus window. Null means that no handle was
// given, no resolver is set or the resolver found nothing; both CreateDevice methods answer that
// with D3DERR_INVALIDCALL.
SDL_Window* DeviceWindow(HWND focusWindow, const D3DPRESENT_PARAMETERS& params) {
  const HWND hwnd = params.hDeviceWindow ? params.hDeviceWindow : focusWindow;
  return nativeWindow && hwnd ? nativeWindow(hwnd) : nullptr;
}

// The adapter as SDL sees the first display.
class DesktopDirect3D : public RefCounted<IDirect3D8> {
 public:
  UINT GetAdapterCount() override { return 1; }

  // Counts the same list that EnumAdapterModes indexes, so valid mode numbers run from 0 to this
  // count less one.
  UINT GetAdapterModeCount(UINT adapter) override {
    return adapter == D3DADAPTER_DEFAULT
               ? static_cast<UINT>(platform::screen::DisplayModes().size())
               : 0;
  }

  HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) override {
    if (adapter != D3DADAPTER_DEFAULT || !displayMode) return D3DERR_INVALIDCALL;
    // The list is fetched anew on each call and may have shrunk since the caller counted it, hence
    // the range check against this copy.
    const auto modes = platform::screen::DisplayModes();
    if (mode >= modes.size()) return D3DERR_INVALIDCALL;
    *displayMode = modes[mode];
    return D3D_OK;
  }

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) override {
    if (adapter != D3DADAPTER_DEFAULT || !displayMode) return D3DERR_INVALIDCALL;
    // SDL can report a desktop mode whose pixel format has no Direct3D equivalent. That counts as
    // no mode at all, and the output is cleared so that no half-usable mode is left in it.
    if (!platform::screen::DesktopMode(displayMode) || displayMode->Format == D3DFMT_UNKNOWN) {
      *displayMode = D3DDISPLAYMODE{0, 0, 0, D3DFMT_UNKNOWN};
      return D3DERR_NOTAVAILABLE;
    }
    return D3D_OK;
  }
};

class GlDirect3D final : public DesktopDirect3D {
 public:
  GlDirect3D(platform::gl::GlInfo info, platform::gl::SpareContext spare)
      : info_(std::move(info)), spare_(spare) {}
  // Frees the probe's context and window if no device took them; once a device has, both handles
  // are null and DropSpare has nothing to delete.
  ~GlDirect3D() override { platform::gl::DropSpare(&spare_); }

  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* id) override {
    if (adapter != D3DADAPTER_DEFAULT || !id) return D3DERR_INVALIDCALL;
    *id = D3DADAPTER_IDENTIFIER8{};
    // The vendor string stands in for a driver file name, with a fixed word when OpenGL gave none.
    CopyText(id->Driver, info_.vendor.empty() ? "OpenGL" : info_.vendor);
    CopyText(id->Description, info_.renderer);
    id->DriverVersion.QuadPart =
        static_cast<std::int64_t>(platform::gl::DriverVersionFrom(info_.version));
    return D3D_OK;
  }

  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) override {
    // The output is nulled before the remaining checks, so a refused call leaves null there and
    // not an old pointer.
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != D3DADAPTER_DEFAULT || !params) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    SDL_Window* window = DeviceWindow(focusWindow, *params);
    if (!window) return D3DERR_INVALIDCALL;
    // The callee sets hr on success and failure alike. The first device to take the spare empties
    // it, and later devices from this object then create their own context.
    HRESULT hr = D3D_OK;
    *device = platform::gl::CreateDevice(window, *params, &hr, &spare_);
    return hr;
  }

 private:
  platform::gl::GlInfo info_;
  platform::gl::SpareContext spare_;  // the probe's context, until the first device takes it
};

// The software device with its frames shown in the window: every call goes to the software
// device; Present also copies the presented frame to the window surface, and Reset switches the
// window's display mode first.
class PresentingDevice final : public RefCounted<IDirect3DDevice8> {
 public:
  // Attach takes over the reference that the software driver's CreateDevice returned, without
  // adding another.
  PresentingDevice(IDirect3DDevice8* soft, SDL_Window* window)
      : soft_(ComPtr<IDirect3DDevice8>::Attach(soft)), window_(window) {}

  HRESULT TestCooperativeLevel() override {
    // The window's loss state comes before the software device's own answer. Asking also moves it
    // on: once a lost window is active again, State changes from lost to not reset, which tells
    // the program that it may call Reset.
    const HRESULT hr = window_.State();
    return FAILED(hr) ? hr : soft_->TestCooperativeLevel();
  }
  HRESULT GetDeviceCaps(D3DCAPS8* caps) override { return soft_->GetDeviceCaps(caps); }
  // Puts the window into the mode of a newly created device.
  HRESULT ApplyPresentation(const D3DPRESENT_PARAMETERS& params) {
    return window_.ApplyPresentation(params);
  }
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override {
    if (!params) return D3DERR_INVALIDCALL;
    // Only a window that is still inactive stops a Reset. D3DERR_DEVICENOTRESET passes, since that
    // is the state Reset is there to end.
    if (window_.State() == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
    // Checked before the window is touched, so unsupported parameters leave its display mode
    // alone.
    if (const HRESULT hr = platform::screen::CheckPresentation(*params); FAILED(hr)) return hr;
    if (const HRESULT hr = window_.ApplyPresentation(*params); FAILED(hr)) return hr;
    const HRESULT hr = soft_->Reset(params);
    // The loss ends only when the software device has been reset too. After a failure the state
    // stays not reset, and Present keeps refusing.
    if (SUCCEEDED(hr)) window_.ResetDone();
    return hr;
  }
  HRESULT Present(const RECT* source, const RECT* dest, HWND destWindowOverride,
                  const void* dirtyRegion) override {
    // Both loss states are reported as D3DERR_DEVICELOST here; TestCooperativeLevel is where a
    // program tells them apart.
    if (window_.State() != D3D_OK) return D3DERR_DEVICELOST;
    const HRESULT hr = soft_->Present(source, dest, destWindowOverride, dirtyRegion);
    // The software driver records every call for tests; a program running for hours must not.
    platform::soft::ClearTrace();
    // Showing the frame cannot fail the call: Present returns the software device's result even if
    // nothing reached the window.
    if (SUCCEEDED(hr)) ShowFrame();
    return hr;
  }

  // Resources are the software device's own objects, not wrappers, so the program can pass them
  // back to SetTexture, SetStreamSource or SetRenderTarget and they are forwarded as they are.
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture8** texture) override {
    return soft_->CreateTexture(width, height, levels, usage, format, pool, texture);
  }
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer8** buffer) override {
    return soft_->CreateVertexBuffer(length, usage, fvf, pool, buffer);
  }
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer8** buffer) override {
    return soft_->CreateIndexBuffer(length, usage, format, pool, buffer);
  }
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                    D3DMULTISAMPLE_TYPE multiSample,
                                    IDirect3DSurface8** surface) override {
    return soft_->CreateDepthStencilSurface(width, height, format, multiSample, surface);
  }
  HRESULT SetRenderTarget(IDirect3DSurface8* renderTarget,
                          IDirect3DSurface8* depthStencil) override {
    return soft_->SetRenderTarget(renderTarget, depthStencil);
  }
  HRESULT GetRenderTarget(IDirect3DSurface8** renderTarget) override {
    return soft_->GetRenderTarget(renderTarget);
  }
  HRESULT GetDepthStencilSurface(IDirect3DSurface8** depthStencil) override {
    return soft_->GetDepthStencilSurface(depthStencil);
  }
  HRESULT BeginScene() override { return soft_->BeginScene(); }
  HRESULT EndScene() override { return soft_->EndScene(); }
  HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                DWORD stencil) override {
    return soft_->Clear(count, rects, flags, color, z, stencil);
  }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
    return soft_->SetTransform(state, matrix);
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    return soft_->SetRenderState(state, value);
  }
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
    return soft_->GetRenderState(state, value);
  }
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override {
    return soft_->SetTexture(stage, texture);
  }
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    return soft_->SetTextureStageState(stage, type, value);
  }
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {
    return soft_->GetTextureStageState(stage, type, value);
  }
  HRESULT SetVertexShader(DWORD handle) override { return soft_->SetVertexShader(handle); }
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override {
    return soft_->SetStreamSource(stream, buffer, stride);
  }
  HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) override {
    return soft_->SetIndices(buffer, baseVertexIndex);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override {
    return soft_->DrawIndexedPrimitive(type, minIndex, numVertices, startIndex, primitiveCount);
  }

 private:
  void ShowFrame() {
    // Looked up by id for each frame, because the program may have destroyed the window while the
    // device lives on.
    SDL_Window* window = window_.Window();
    if (!window) return;
    const platform::soft::Frame& frame = platform::soft::PresentedFrame();
    // Fetched each time, since SDL invalidates the surface when the window is resized. It belongs
    // to the window and must not be freed here.
    SDL_Surface* screen = SDL_GetWindowSurface(window);
    if (frame.empty() || !screen) return;
    // Wraps the frame's pixels without copying them, so the frame must stay unchanged until the
    // picture is freed. The row pitch is four bytes a pixel: a 640-pixel row takes 2560 bytes. SDL
    // wants a non-const pointer, but the blit only reads from it.
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(frame.pixels.data()), static_cast<int>(frame.width),
        static_cast<int>(frame.height), 32, static_cast<int>(frame.width * 4),
        SDL_PIXELFORMAT_ARGB8888);
    if (!picture) return;
    // SDL turns blending on for surfaces with an alpha channel. Without this, the alpha left in
    // the back buffer would mix the frame with what the window showed before.
    SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
    // Equal sizes need only a plain copy; otherwise the frame is stretched over the whole window,
    // without keeping its proportions.
    if (picture->w == screen->w && picture->h == screen->h)
      SDL_BlitSurface(picture, nullptr, screen, nullptr);
    else
      SDL_BlitScaled(picture, nullptr, screen, nullptr);
    SDL_FreeSurface(picture);
    // The blit changed only the surface in memory; this call puts it on the screen.
    SDL_UpdateWindowSurface(window);
  }

  ComPtr<IDirect3DDevice8> soft_;
  platform::screen::WindowWatch window_;
};

class SoftDirect3D final : public DesktopDirect3D {
 public:
  explicit SoftDirect3D(IDirect3D8* soft) : soft_(ComPtr<IDirect3D8>::Attach(soft)) {}

  // The identity comes from the software driver, while the mode queries of the base class describe
  // the real desktop.
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* id) override {
    return soft_->GetAdapterIdentifier(adapter, flags, id);
  }

  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (!params) return D3DERR_INVALIDCALL;
    SDL_Window* window = DeviceWindow(focusWindow, *params);
    if (!window) return D3DERR_INVALIDCALL;
    // The software device checks parameters against its adapter: give it this desktop's.
    platform::soft::config().modes = platform::screen::DisplayModes();
    if (!platform::screen::DesktopMode(&platform::soft::config().desktopMode))
      platform::soft::config().desktopMode = D3DDISPLAYMODE{0, 0, 0, D3DFMT_UNKNOWN};
    if (const HRESULT hr = platform::screen::CheckPresentation(*params); FAILED(hr)) return hr;
    // SDL would put the window surface on an OpenGL texture, drawn by the very software OpenGL
    // that made this device the choice; the window system's own images cost far less. It is
    // decided at the first SDL_GetWindowSurface, and the SDL_FRAMEBUFFER_ACCELERATION setting
    // of the environment wins.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    IDirect3DDevice8* soft = nullptr;
    // Goes into a local pointer, so the caller's stays null until the window has been switched as
    // well.
    const HRESULT hr =
        soft_->CreateDevice(adapter, type, focusWindow, behaviourFlags, params, &soft);
    if (FAILED(hr)) return hr;
    // The wrapper owns the software device from here on, so the early return below releases both.
    auto presenting = ComPtr<PresentingDevice>::Attach(new PresentingDevice(soft, window));
    if (const HRESULT applied = presenting->ApplyPresentation(*params); FAILED(applied))
      return applied;
    *device = presenting.Get();
    (*device)->AddRef();
    // The caller holds the reference added above; the one in the local pointer goes when it leaves
    // scope.
    return D3D_OK;
  }

 private:
  ComPtr<IDirect3D8> soft_;
};

class DesktopDisplaySystem final : public DisplaySystem {
 public:
  ~DesktopDisplaySystem() override {
    // Balances the one successful SDL_InitSubSystem, and is skipped when video never started.
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  IDirect3D8* CreateDirect3D(UINT sdkVersion) override {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    if (!videoStarted_) {
      // A failure leaves videoStarted_ false, so the next call tries again. After a success,
      // Choose runs exactly once.
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
      videoStarted_ = true;
      Choose();
    }
    // Only the first Direct3D object gets the probe's context; later ones make their own.
    if (!useSoftware_) return new GlDirect3D(info_, std::exchange(spare_, {}));
    IDirect3D8* soft = platform::soft::Driver().CreateDirect3D(sdkVersion);
    return soft ? new SoftDirect3D(soft) : nullptr;
  }

 private:
  void Choose() {
    // Only the exact value 1 forces software, and the OpenGL probe is then skipped altogether.
    const char* force = std::getenv("BEX_FORCE_SOFTWARE");
    std::string error;
    if (force && std::strcmp(force, "1") == 0) {
      useSoftware_ = true;
      chosenDevice =
          "Display device: software, shown through the window surface "
          "(BEX_FORCE_SOFTWARE=1)";
    } else if (!platform::gl::ProbeOpenGl(&info_, &spare_, &error)) {
      useSoftware_ = true;
      chosenDevice =
          "Display device: software, shown through the window surface (no OpenGL 3.3 "
          "core context: " +
          error + ")";
    } else {
      chosenDevice =
          "Display device: OpenGL 3.3 core (" + info_.renderer + ", " + info_.version + ")";
    }
  }

  bool videoStarted_ = false;
  bool useSoftware_ = false;
  platform::gl::GlInfo info_;
  platform::gl::SpareContext spare_;
};

}  // namespace

namespace platform::gl {

DisplaySystem& DesktopDisplay(NativeWindowFn resolve) {
  static DesktopDisplaySystem system;
  // Replaced on each call. The resolver is read when a device is created, so a new one also serves
  // Direct3D objects that already exist.
  nativeWindow = resolve;
  return system;
}

const char* ChosenDevice() {
  return chosenDevice.c_str();
}

}  // namespace platform::gl
