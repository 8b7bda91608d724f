// zelgame.cpp - the program entry of Zelmora.
//
// Installs the desktop backends, creates the one game object, runs it and destroys it. An
// exception that leaves the game (a damaged pack, an unwritable log) is logged, reported in one
// line on standard error, and ends the program with status 1 after the game object is gone.
#include <cstdio>
#include <exception>
#include <memory>

#include "bexCore.h"
#include "platform/desktop.h"
#include "zelGeneral.h"

namespace {
std::unique_ptr<TZelGame> game;
}  // namespace

int main() {
  platform::InstallDesktopDrivers();
  try {
    game = TZelGame::Create();
    if (!game) {
      std::fprintf(stderr, "zelgame: the engine could not start; zelgame.log says why\n");
      return 1;
    }
    // The display device this desktop gave, after the engine's own start-up lines.
    Engine->Sys_WriteLog(platform::ChosenDisplayDevice());
    game->Run();
  } catch (const std::exception& error) {
    TZelGame::ShutDownAfterError(error.what());
    game.reset();
    std::fprintf(stderr, "zelgame: %s\n", error.what());
    return 1;
  }
  game.reset();
  return 0;
}
