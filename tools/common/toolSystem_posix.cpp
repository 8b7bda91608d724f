// toolSystem_posix.cpp - the tools' system helpers on POSIX systems: mkstemp, rename, signals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "toolSystem.h"

namespace {

// Temporary files that a signal handler removes; the handler may only look at plain memory.
constexpr int CLEANUP_SLOTS = 8;
std::array<std::array<char, 4096>, CLEANUP_SLOTS> cleanupPaths;
// Zero marks a free slot. The flag at index i vouches for the path at the same index, so a path is
// copied in full before its flag is set.
volatile std::sig_atomic_t cleanupUsed[CLEANUP_SLOTS];
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporariesAndEnd(int signalNumber) {
  for (int i = 0; i < CLEANUP_SLOTS; ++i)
    if (cleanupUsed[i]) unlink(cleanupPaths[i].data());
  // The handler was reset to the default on entry: end as the signal ends a process.
  raise(signalNumber);
}

// The static flag makes this a one-time step, so all the files open at once share one set of
// handlers.
void InstallCleanupHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signalNumber : CLEANUP_SIGNALS) {
    struct sigaction current {};
    sigaction(signalNumber, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup: stays ignored
    struct sigaction cleanup {};
    cleanup.sa_handler = RemoveTemporariesAndEnd;
    cleanup.sa_flags = SA_RESETHAND;
    sigemptyset(&cleanup.sa_mask);
    sigaction(signalNumber, &cleanup, nullptr);
  }
}

// Holds the clean-up signals back while the table and the files it names change together.
class TSignalsHeld {
 public:
  // Saves the previous mask so that the destructor can put it back; a signal that arrives in
  // between stays pending and is delivered then.
  TSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signalNumber : CLEANUP_SIGNALS) sigaddset(&held, signalNumber);
    sigprocmask(SIG_BLOCK, &held, &before);
  }
  ~TSignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }

 private:
  sigset_t before;
};

// Reads errno, so a caller that cleans up first must save and restore the value of the call that
// failed.
[[noreturn]] void FailErrno(const std::string& name) {
  throw EToolFileError(name + ": " + std::strerror(errno));
}

// The file a symbolic link names; anything else (a dangling link too) as given.
std::string FollowLink(const std::string& target) {
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
  // With a null buffer realpath allocates the result itself, hence the free below.
  char* resolved = realpath(target.c_str(), nullptr);
  if (!resolved) return target;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

mode_t UsualMode() {
  // The mask can only be read by setting it, so it is zeroed briefly and put back. A umask of 022
  // gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

TReplacementFile::TReplacementFile(const std::string& target)
    : name(target), target(FollowLink(target)) {
  struct stat info {};
  if (stat(this->target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    throw EToolFileError(target + ": not a regular file");
  std::string pattern = this->target + ".XXXXXX";
  // The terminator must fit in the slot too, so the longest path is 4095 characters.
  if (pattern.size() >= cleanupPaths[0].size()) throw EToolFileError(target + ": name too long");
  InstallCleanupHandlers();
  // Creating the file and recording it happen under one hold; an interrupt between them would
  // leave a file that no slot names.
  const TSignalsHeld held;
  for (slot = 0; slot < CLEANUP_SLOTS && cleanupUsed[slot]; ++slot) {
  }
  if (slot == CLEANUP_SLOTS) throw EToolFileError(target + ": too many files open at once");
  // mkstemp writes the chosen name over the X's, so the path is taken from pattern only
  // afterwards.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) FailErrno(target);
  path = pattern;
  std::memcpy(cleanupPaths[slot].data(), path.c_str(), path.size() + 1);
  cleanupUsed[slot] = 1;
  stream = fdopen(fd, "w+b");
  if (!stream) {
    // close and unlink can change errno, which still has to explain the fdopen failure.
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    cleanupUsed[slot] = 0;
    errno = error;
    FailErrno(target);
  }
}

TReplacementFile::~TReplacementFile() {
  if (stream) std::fclose(stream);
  if (path.empty()) return;
  const TSignalsHeld held;
  unlink(path.c_str());
  cleanupUsed[slot] = 0;
}

void TReplacementFile::Truncate(int64_t size) {
  // Buffered bytes go out first; written after the cut, they could make the file grow again.
  if (std::fflush(stream) != 0 || ftruncate(fileno(stream), static_cast<off_t>(size)) != 0)
    FailErrno(name);
}

void TReplacementFile::Commit() {
  struct stat info {};
  // mkstemp creates the file for its owner alone, so the mode has to be set explicitly. The mask
  // 07777 drops the file type bits.
  const mode_t mode =
      stat(target.c_str(), &info) == 0 ? static_cast<mode_t>(info.st_mode & 07777) : UsualMode();
  if (std::fflush(stream) != 0 || fsync(fileno(stream)) != 0 || fchmod(fileno(stream), mode) != 0)
    FailErrno(name);
  const int closed = std::fclose(stream);
  // Cleared before the result is checked, because the stream is gone even when fclose fails and
  // the destructor must not close it again.
  stream = nullptr;
  if (closed != 0) FailErrno(name);
  // Held so that no interrupt falls between the rename and freeing the slot. If the rename fails,
  // path stays set and the destructor removes the file.
  const TSignalsHeld held;
  if (std::rename(path.c_str(), target.c_str()) != 0) FailErrno(name);
  cleanupUsed[slot] = 0;
  path.clear();
}

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

bool IsSameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  // Device and inode number together identify a file; an inode number alone can recur on another
  // file system.
  return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}
