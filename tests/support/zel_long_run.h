// zel_long_run.h - what the long whole-game runs share: a player that keeps the game going,
// the start-up lines of a silent run, and readings of memory and live display objects.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "zel_game_fixture.h"
#include "zel_player.h"

namespace zeltest {

// Resident memory of this process, in bytes.
inline long ResidentBytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct LiveCounts {
  int textures, surfaces, vertexBuffers, indexBuffers, devices;
  bool operator==(const LiveCounts&) const = default;
};

inline LiveCounts Live() {
  const LiveDisplayObjects& live = LiveObjects();
  return {live.textures, live.surfaces, live.vertexBuffers, live.indexBuffers, live.devices};
}

// The player of the long runs: leads the moths with the lighter, clicks the title and lost
// pictures away.
inline void Play(TZelGame& game, zeltest::MothHerder& herder, float dt) {
  switch (game.state) {
    case STATE_TITLE:
    case STATE_LOST:
      zeltest::SendClick(400, 300);
      break;
    case STATE_PLAYING: {
      const auto move = herder.Choose(game, dt);
      zeltest::SendMouseMove(static_cast<int>(move.x), static_cast<int>(move.y));
      if (move.lit != game.lighter->lit)
        zeltest::SendClick(static_cast<int>(move.x), static_cast<int>(move.y));
      break;
    }
    default:
      break;
  }
}

}  // namespace zeltest
