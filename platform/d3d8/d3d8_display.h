// d3d8_display.h - the display system on the real Direct3D 8 (d3d8.dll).
#pragma once

#include "platform/drivers.h"

namespace platform::d3d8 {

// The display system that creates its Direct3D object with d3d8.dll's Direct3DCreate8.
DisplaySystem& RealDisplay();

// One line naming the Direct3D 8 library that was loaded, or why none was; empty until the first
// CreateDirect3D.
const char* LoadedLibrary();

}  // namespace platform::d3d8
