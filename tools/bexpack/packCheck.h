// packCheck.h - compares what the engine's reader finds in a pack (the run of local headers from
// the first one at a multiple of 4) with what the archive's central directory lists, so that
// bexpack can tell when the game would see other entries than a ZIP tool does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bexZipPack.h"

// The name the reader gives an entry stored as `name`: ASCII lower case, "\\" between folders.
// Entries with one such name cannot be told apart by the game.
std::string ReaderName(const std::string& name);

struct TDirectoryCheck {
  // One flag per entry of the reader: its record in the central directory is missing or differs.
  std::vector<bool> entryFailed;
  // Entries the central directory lists that the reader does not reach.
  int32_t unreachedEntries = 0;
  // One line each, without the tool's prefix; names in them are raw bytes.
  std::vector<std::string> problems;
};

// Reads the central directory of pack's file and checks it against pack's entries: every listed
// entry reached, with the same name, method, sizes and CRC, and no data descriptor; every
// entry the reader found listed. A pack without an end record is a problem too.
TDirectoryCheck CheckDirectory(const TbexZipPack& pack);
