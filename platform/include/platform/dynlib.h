// dynlib.h - loading a shared library at run time.
//
// LoadLibrary / GetProcAddress / FreeLibrary on Windows, the dynamic linker elsewhere: the engine
// finds its optional sound library this way. Failures are silent (no message, no dialog box); the
// caller decides what to log.
#pragma once

namespace platform {

// The file name of the engine's sound library on this system.
extern const char* const kSoundLibraryFile;

// Loads the library at `path` (a bare file name goes through the system's library search);
// null if it cannot be loaded.
void* LoadDynamicLibrary(const char* path);
// Loads the library `fileName` (a bare file name) from the running program's folder
// (GetModuleFileName), else from the system's library path; never from the current directory,
// where anyone may have planted a file of that name. Null if neither loads. On Windows: the
// system's own search order for a DLL, which begins with the program's folder.
void* LoadProgramLibrary(const char* fileName);
// The address of the exported symbol `name`, or null.
void* FindDynamicSymbol(void* library, const char* name);
// Unloads a library from LoadDynamicLibrary; null is ignored.
void UnloadDynamicLibrary(void* library);

}  // namespace platform
