// dynlib.cpp - run-time library loading on the dynamic linker.
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/win32.h"

namespace platform {

const char* const kSoundLibraryFile = "libbexbass.so";

void* LoadDynamicLibrary(const char* path) {
  // Resolve everything now: a library with a missing dependency fails here, not mid-game.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* LoadProgramLibrary(const char* fileName) {
  const std::filesystem::path folder =
      std::filesystem::path(Win().GetModuleFileName()).parent_path();
  if (!folder.empty())
    if (void* library = LoadDynamicLibrary((folder / fileName).c_str())) return library;
  // A bare name goes through the system's library path, which never means the current directory.
  return LoadDynamicLibrary(fileName);
}

void* FindDynamicSymbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void UnloadDynamicLibrary(void* library) {
  if (library) dlclose(library);
}

}  // namespace platform
