// direct3d.cpp - the software driver's Direct3D object: the virtual adapter and device
// creation.
#include <algorithm>
#include <cstring>

#include "device.h"

namespace platform::soft {

namespace {

// Presents one virtual adapter whose identity, display modes and simulated failures all come from
// the shared driver state. DisplayDriver gives out the display system, which creates the Direct3D
// object, which in turn answers adapter queries and creates devices. Configuration is read at each
// call rather than kept here, so a change to it affects objects that already exist.
void CopyText(char (&dst)[MAX_DEVICE_IDENTIFIER_STRING], const std::string& text) {
  // Longer text is cut so that the terminator still fits in the last element.
  const std::size_t n = std::min(text.size(), std::size_t{MAX_DEVICE_IDENTIFIER_STRING - 1});
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

class SoftDirect3D : public RefCounted<IDirect3D8> {
 public:
  UINT GetAdapterCount() override { return 1; }

  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* id) override {
    if (adapter != D3DADAPTER_DEFAULT || !id) return D3DERR_INVALIDCALL;
    const platform::soft::Config& config = State().config;
    *id = D3DADAPTER_IDENTIFIER8{};
    CopyText(id->Driver, config.driver);
    CopyText(id->Description, config.description);
    id->DriverVersion.QuadPart = static_cast<std::int64_t>(config.driverVersion);
    return D3D_OK;
  }

  UINT GetAdapterModeCount(UINT adapter) override {
    return adapter == D3DADAPTER_DEFAULT ? static_cast<UINT>(State().config.modes.size()) : 0;
  }

  HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) override {
    const auto& modes = State().config.modes;
    // Valid indices stop one short of the mode count: with three modes, 2 succeeds and 3 is an
    // invalid call.
    if (adapter != D3DADAPTER_DEFAULT || !displayMode || mode >= modes.size()) {
      return D3DERR_INVALIDCALL;
    }
    *displayMode = modes[mode];
    return D3D_OK;
  }

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) override {
    if (adapter != D3DADAPTER_DEFAULT || !displayMode) return D3DERR_INVALIDCALL;
    const platform::soft::Config& config = State().config;
    // Even this simulated failure overwrites the caller's mode, with zeros and an unknown format.
    if (config.failDesktopMode) {
      *displayMode = D3DDISPLAYMODE{0, 0, 0, D3DFMT_UNKNOWN};
      return D3DERR_NOTAVAILABLE;
    }
    *displayMode = config.desktopMode;
    return D3D_OK;
  }

  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) override {
    // Checked first because the output is cleared next, so that every later failure leaves the
    // caller a null device.
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != D3DADAPTER_DEFAULT || !params) return D3DERR_INVALIDCALL;
    if (State().config.failCreateDevice || type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    // Parameters must pass before construction, since a constructor has no HRESULT to return.
    const HRESULT check = SoftDevice::CheckParams(*params);
    if (FAILED(check)) return check;
    *device = new SoftDevice(type, focusWindow, behaviourFlags, *params);
    return D3D_OK;
  }
};

class SoftDisplaySystem : public DisplaySystem {
 public:
  IDirect3D8* CreateDirect3D(UINT sdkVersion) override {
    // A version mismatch and a configured failure look the same to the caller: null.
    if (sdkVersion != D3D_SDK_VERSION || State().config.failCreateDirect3D) return nullptr;
    return new SoftDirect3D;
  }
};

}  // namespace

DisplaySystem& DisplayDriver() {
  static SoftDisplaySystem system;
  return system;
}

}  // namespace platform::soft
