// zelgame.cpp - the program entry of Zelmora.
//
// Installs the desktop backends, makes the program's own folder the working directory (the game
// opens its pack by a relative name, and is started from anywhere), creates the one game object,
// runs it and destroys it. A pack that cannot be attached is also reported in one line on
// standard error. An exception that leaves the game (a damaged pack, an unwritable log) is
// logged, reported in one line on standard error, and ends the program with status 1 after the
// engine is shut down and the game object is gone.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "bexCore.h"
#include "platform/desktop.h"
#include "zelGeneral.h"

namespace {

std::unique_ptr<TZelGame> game;

namespace fs = std::filesystem;

void EnterProgramFolder() {
  const fs::path folder = fs::path(Win().GetModuleFileName()).parent_path();
  std::error_code error;
  if (!folder.empty()) fs::current_path(folder, error);
  if (error)
    std::fprintf(stderr, "zelgame: cannot enter the program's folder %s: %s\n",
                 folder.string().c_str(), error.message().c_str());
}

}  // namespace

int main() {
  if (!platform::InstallDesktopDrivers()) return 1;  // it has said why on standard error
  EnterProgramFolder();
  try {
    game = TZelGame::Create();
    if (!game) {
      std::fprintf(stderr, "zelgame: the engine could not start; zelgame.log says why\n");
      return 1;
    }
    if (Engine->packs.empty())
      std::fprintf(stderr, "zelgame: Can't attach resource pack: %s\n", GAME_PACK_NAME);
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
