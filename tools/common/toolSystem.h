// toolSystem.h - what the command-line tools need of the operating system: output files that
// replace what was there only once they are complete, removed again when the tool is
// interrupted, whether a stream is a terminal, which paths name one file, and the local time.
//
// Usage:
//   TReplacementFile out("fonts/arial.png");   // creates fonts/arial.png.XXXXXX exclusively
//   std::fwrite(..., out.Stream());
//   out.Commit();                              // renamed over fonts/arial.png
//
// Everything that differs between operating systems lives behind these few calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

// A file operation that failed; the message is one line, "PATH: reason".
class EToolFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new file, created exclusively in the folder of `target` under a name of its own, that takes
// the target's place only on Commit. A symbolic link as target is followed: the file it names is
// replaced and the link kept. Until Commit succeeds the target is left exactly as it was; the new
// file is removed by the destructor, and by SIGINT, SIGTERM or SIGHUP before the tool ends.
class TReplacementFile {
 public:
  explicit TReplacementFile(const std::string& target);
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  std::FILE* Stream() const { return stream; }
  // The temporary file's path, for messages and tests.
  const std::string& Path() const { return path; }

  // Cuts the file to size bytes (for writers that seek back and rewrite).
  void Truncate(int64_t size);
  // Flushes the file to disk and renames it over the target. The new file gets the target's
  // permissions, or 0666 less the umask when there was no target.
  void Commit();

 private:
  std::string name;    // as given, for messages
  std::string target;  // with a symbolic link followed
  std::string path;    // empty once committed
  std::FILE* stream = nullptr;
  int slot = -1;  // in the interrupt clean-up table
};

// True when the stream is connected to a terminal.
bool IsTerminal(std::FILE* stream);

// True when both paths exist and name one file (through links, or under two names).
bool IsSameFile(const std::string& first, const std::string& second);

// The local calendar time of a moment (thread-safe, unlike std::localtime).
std::tm LocalTime(std::time_t when);
