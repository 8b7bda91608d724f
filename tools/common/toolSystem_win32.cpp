// toolSystem_win32.cpp - the tools' system helpers on Windows: files created with CREATE_NEW,
// MoveFileEx, and a console control handler in place of signals.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "toolSystem.h"

namespace {

// Temporary files that the console control handler marks for deletion; the handler runs on a
// thread of its own while the tool goes on, so each slot is claimed and released atomically.
constexpr int CLEANUP_SLOTS = 8;
// MAX_PATH is 260, so a slot holds 1040 bytes including the terminator.
std::array<std::array<char, MAX_PATH * 4>, CLEANUP_SLOTS> cleanupPaths;
std::array<std::atomic<bool>, CLEANUP_SLOTS> cleanupUsed;

BOOL WINAPI RemoveTemporaries(DWORD) {
  // The files are open with FILE_SHARE_DELETE: they go when the process ends and closes them.
  for (int i = 0; i < CLEANUP_SLOTS; ++i)
    if (cleanupUsed[i]) DeleteFileA(cleanupPaths[i].data());
  return FALSE;  // and the default handler ends the process
}

// For failed Windows calls, which report through GetLastError. System messages end in a full stop
// and a line break, so "Access is denied.\r\n" is trimmed to "Access is denied".
[[noreturn]] void FailWindows(const std::string& name) {
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, text, sizeof text, nullptr);
  std::string reason = text;
  while (!reason.empty() &&
         (reason.back() == '\r' || reason.back() == '\n' || reason.back() == '.'))
    reason.pop_back();
  throw EToolFileError(name + ": " + reason);
}

// For the C runtime calls, which report through errno instead.
[[noreturn]] void FailErrno(const std::string& name) {
  throw EToolFileError(name + ": " + std::strerror(errno));
}

}  // namespace

TReplacementFile::TReplacementFile(const std::string& target) : name(target), target(target) {
  // A target that does not exist yields INVALID_FILE_ATTRIBUTES and is accepted.
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw EToolFileError(target + ": not a regular file");
  // A static local is initialised once, so only the first file constructed registers the handler.
  static const bool installed = SetConsoleCtrlHandler(RemoveTemporaries, TRUE);
  (void)installed;
  // Stops at the first free slot, or at CLEANUP_SLOTS when all are taken.
  for (slot = 0; slot < CLEANUP_SLOTS && cleanupUsed[slot]; ++slot) {
  }
  if (slot == CLEANUP_SLOTS) throw EToolFileError(target + ": too many files open at once");

  // CREATE_NEW fails on any existing name, links included: try fresh random names.
  std::random_device random;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Only a name that is already taken leads to another try, up to 100 in all; any other error ends
  // the loop at once.
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    // Exactly enough for the dot, six hex digits and the terminator: a random value of 0x1A2B
    // gives ".001A2B".
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%06X", random() & 0xFFFFFF);
    path = target + suffix;
    handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    path.clear();
    FailWindows(target);
  }
  if (path.size() >= cleanupPaths[slot].size()) {
    // The destructor does not run when a constructor throws, so the file is closed and deleted
    // here.
    CloseHandle(handle);
    DeleteFileA(path.c_str());
    path.clear();
    throw EToolFileError(target + ": name too long");
  }
  // The path goes in before the flag, since the handler's thread may read the slot as soon as the
  // flag is set.
  std::memcpy(cleanupPaths[slot].data(), path.c_str(), path.size() + 1);
  cleanupUsed[slot] = true;
  // Ownership passes along: the descriptor takes over the handle and the stream takes over the
  // descriptor, so fclose later closes all three.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  stream = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
  if (!stream) {
    if (fd >= 0)
      _close(fd);
    else
      CloseHandle(handle);
    FailErrno(target);
  }
}

TReplacementFile::~TReplacementFile() {
  if (stream) std::fclose(stream);
  // An empty path means Commit succeeded, and the name now belongs to the finished target.
  if (path.empty()) return;
  DeleteFileA(path.c_str());
  // Released only after the deletion, so the slot's path is not overwritten while it is still
  // needed.
  cleanupUsed[slot] = false;
}

void TReplacementFile::Truncate(int64_t size) {
  // The flush puts buffered bytes in the file before its size changes. _chsize_s returns an error
  // code, zero on success.
  if (std::fflush(stream) != 0 || _chsize_s(_fileno(stream), size) != 0) FailErrno(name);
}

void TReplacementFile::Commit() {
  // fflush hands the buffer to the system and _commit forces it to disk, both before the file
  // takes the target's name.
  if (std::fflush(stream) != 0 || _commit(_fileno(stream)) != 0) FailErrno(name);
  const int closed = std::fclose(stream);
  // Cleared whatever fclose returned, so that the destructor does not close the stream twice.
  stream = nullptr;
  if (closed != 0) FailErrno(name);
  // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever the target exists. On failure
  // path and slot are kept, and the destructor deletes the temporary file.
  if (!MoveFileExA(path.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    FailWindows(name);
  cleanupUsed[slot] = false;
  path.clear();
}

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

bool IsSameFile(const std::string& first, const std::string& second) {
  // Opens with no access rights, which is enough to query a file's identity;
  // FILE_FLAG_BACKUP_SEMANTICS lets directories be opened as well. A path that cannot be opened
  // gives false, so a missing file matches nothing.
  const auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  // The volume serial number and both halves of the 64-bit file index must agree.
  return identity(first, a) && identity(second, b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  // Microsoft's localtime_s takes the result first and the time second, the reverse of
  // localtime_r.
  localtime_s(&local, &when);
  return local;
}
