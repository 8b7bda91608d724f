// dynlib.cpp - run-time library loading on the dynamic linker.
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

const char* const kSoundLibraryFile = "libbexbass.so";

void* LoadDynamicLibrary(const char* path) {
  // Resolve everything now: a library with a missing dependency fails here, not mid-game.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* FindDynamicSymbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void UnloadDynamicLibrary(void* library) {
  if (library) dlclose(library);
}

}  // namespace platform
