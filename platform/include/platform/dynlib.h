// dynlib.h - loading a shared library at run time.
//
// The stand-in for LoadLibrary / GetProcAddress / FreeLibrary: the engine finds its optional
// sound library this way. Failures are silent (no message, no dialog); the caller decides what
// to log.
#pragma once

namespace platform {

// Loads the library at `path` (a bare file name goes through the system's library search);
// null if it cannot be loaded.
void* LoadDynamicLibrary(const char* path);
// Loads the library `fileName` (a bare file name) from the running program's folder
// (GetModuleFileName), else from the system's library path; never from the current directory,
// where anyone may have planted a file of that name. Null if neither loads.
void* LoadProgramLibrary(const char* fileName);
// The address of the exported symbol `name`, or null.
void* FindDynamicSymbol(void* library, const char* name);
// Unloads a library from LoadDynamicLibrary; null is ignored.
void UnloadDynamicLibrary(void* library);

}  // namespace platform
