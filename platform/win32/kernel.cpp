// kernel.cpp - the kernel services on Windows: the executable's path, library loading, files
// and the date line.
#include <share.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/kernel.h"
#include "win32_backend.h"

namespace platform {

namespace win32 {

std::string ExecutablePath() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A full buffer means the path was cut short: try again with more room.
    if (length < path.size()) return std::string(path.data(), length);
    path.resize(path.size() * 2);
  }
}

HMODULE LoadLibraryQuietly(const char* path) {
  const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = ::LoadLibraryA(path);
  ::SetErrorMode(previous);
  return module;
}

}  // namespace win32

const char* const kSoundLibraryFile = "bass.dll";

void* LoadDynamicLibrary(const char* path) {
  return reinterpret_cast<void*>(win32::LoadLibraryQuietly(path));
}

// Windows' own search order for a bare name, which begins with the executable's folder.
void* LoadProgramLibrary(const char* fileName) {
  return LoadDynamicLibrary(fileName);
}

void* FindDynamicSymbol(void* library, const char* name) {
  return library ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name))
                 : nullptr;
}

void UnloadDynamicLibrary(void* library) {
  if (library) ::FreeLibrary(static_cast<HMODULE>(library));
}

// The file system itself ignores case and takes "\" and "/" alike.
std::string ResolveFileName(const std::string& name) {
  return name;
}

bool FileExists(const std::string& name) {
  const DWORD attributes = ::GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::FILE* OpenSharedFile(const std::string& name, const char* mode) {
  return ::_fsopen(name.c_str(), mode, _SH_DENYWR);
}

std::string LocalDateTimeText() {
  char date[256];
  char time[256];
  if (!::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, nullptr, nullptr, date, sizeof date))
    date[0] = '\0';
  if (!::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, sizeof time))
    time[0] = '\0';
  return std::string(date) + ", " + time;
}

}  // namespace platform
