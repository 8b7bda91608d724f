// win32_backend.h - what the Windows backends share.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform::win32 {

// The window system on the real Win32 API (one per program).
WindowSystem& RealWindowSystem();

// The full path of the running executable (GetModuleFileNameA, however long it is).
std::string ExecutablePath();

// LoadLibraryA with the system's critical-error and missing-file boxes suppressed for the load.
HMODULE LoadLibraryQuietly(const char* path);

}  // namespace platform::win32
