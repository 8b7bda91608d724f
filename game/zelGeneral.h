// zelGeneral.h - the game object: it owns the level's fire objects and moths, the pictures,
// the font and the song, and plays the game in the engine's frame and render callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bexFont.h"
#include "bexSprite.h"
#include "zelFire.h"
#include "zelMoth.h"

constexpr std::uint8_t STATE_TITLE = 0;
constexpr std::uint8_t STATE_GET_READY = 1;
constexpr std::uint8_t STATE_PLAYING = 2;
constexpr std::uint8_t STATE_LOST = 3;

// The game's resource pack, opened by this name relative to the working directory.
constexpr const char* GAME_PACK_NAME = "zelgame.rez";

// Candles and moths of levels 1 to 10 (index 0 is unused).
constexpr std::int32_t CANDLES_PER_LEVEL[11] = {0, 4, 5, 4, 5, 6, 5, 6, 7, 8, 8};
constexpr std::int32_t MOTHS_PER_LEVEL[11] = {0, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5};

class TZelGame {
 public:
  // Creates the engine and loads everything; null when the engine cannot start.
  static std::unique_ptr<TZelGame> Create();
  ~TZelGame();
  TZelGame(const TZelGame&) = delete;
  TZelGame& operator=(const TZelGame&) = delete;

  // The engine's frame loop, then its shut-down.
  void Run();
  // After an exception left the game: logs it and shuts the engine down (window, device,
  // sound), so the game object can then be destroyed. Does nothing without an engine.
  static void ShutDownAfterError(const char* what);
  void OnFrame(bool& stop, float dt);
  void OnRender();
  void SetState(std::uint8_t newState);
  void BuildLevel(std::int32_t newLevel);

  // Draws of one candle's place before the level's placement starts over, so that a build always
  // ends even when the candles already placed leave no room.
  static inline int placementTries = 1000;

  TFireObjectList objects;  // candles, then the window, then the lighter
  float readyTime = 0;
  std::int32_t level = 0;
  TLighter* lighter = nullptr;  // the last item of objects
  std::vector<std::unique_ptr<TMoth>> moths;
  std::unique_ptr<TbexSprite> tileSprite;
  std::unique_ptr<TbexSprite> titleSprite;
  std::unique_ptr<TbexSprite> lostSprite;
  std::unique_ptr<TbexFont> font;
  std::uint32_t song = 0;
  std::uint8_t state = STATE_TITLE;

 private:
  TZelGame() = default;
};
