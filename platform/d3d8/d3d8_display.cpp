// d3d8_display.cpp - the display system on the real Direct3D 8.
//
// d3d8.dll is loaded on the first CreateDirect3D and stays loaded for the life of the program:
// the Direct3D object and its devices live in it. The engine's Direct3DCreate8 (the driver
// entry) reaches the system's through here.
#include "d3d8_display.h"

#include <string>

#include "win32_backend.h"

namespace platform::d3d8 {

namespace {

using CreateFunction = IDirect3D8*(WINAPI*)(UINT);

std::string loadedLibrary;

class RealDirect3D8 final : public DisplaySystem {
 public:
  IDirect3D8* CreateDirect3D(UINT sdkVersion) override {
    if (!create_) Load();
    return create_ ? create_(sdkVersion) : nullptr;
  }

 private:
  void Load() {
    HMODULE library = win32::LoadLibraryQuietly("d3d8.dll");
    if (!library) {
      loadedLibrary = "Display device: none (d3d8.dll cannot be loaded)";
      return;
    }
    create_ = reinterpret_cast<CreateFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, "Direct3DCreate8")));
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(library, path, MAX_PATH);
    loadedLibrary = create_
                        ? std::string("Display device: Direct3D 8 (") + path + ")"
                        : std::string("Display device: none (") + path + " has no Direct3DCreate8)";
  }

  CreateFunction create_ = nullptr;
};

}  // namespace

DisplaySystem& RealDisplay() {
  static RealDirect3D8 display;
  return display;
}

const char* LoadedLibrary() {
  return loadedLibrary.c_str();
}

}  // namespace platform::d3d8
