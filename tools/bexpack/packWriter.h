// packWriter.h - writes resource packs: plain ZIP archives that the engine's pack reader and
// standard ZIP tools both read.
//
// Every entry has a local header with its CRC-32 and sizes filled in (no data descriptors), is
// deflated at the best level unless storing is asked for or deflating does not make it smaller,
// and is listed again in a central directory closed by an end record. The pack is written to a
// temporary file beside PACK and renamed over it only when complete; an interrupt removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// A failure while packing; the message is one line naming the file concerned.
class EPackWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called as input bytes are consumed: bytes done so far and bytes in all.
using TPackProgress = std::function<void(uint64_t done, uint64_t total)>;

// The entry name for a path given on the command line: the path with "/" separators, a leading
// "/" or "./" dropped. Raises EPackWriteError for a name that climbs out with ".." (between "/"
// or "\" separators, as the reader takes both).
std::string PackEntryName(const std::string& path);

struct TPackOptions {
  bool store = false;  // store every entry, deflate none
  bool force = false;  // replace an existing file that is not a pack
};

// Writes the pack at packPath holding the given files under their PackEntryName. Refuses names
// the engine's reader cannot tell apart, an output that is one of the files or not a regular
// file, and one that is not a pack unless forced. File errors of the output raise
// EToolFileError.
void WritePack(const std::string& packPath, const std::vector<std::string>& files,
               const TPackOptions& options, const TPackProgress& progress);
