// zel_player.h - a scripted player for whole-game runs: leads the moths to the window with
// the lighter.
//
// Before every playing frame the player looks at the game as the screen would show it (the
// positions of the candles, the window, the lighter and the moths) and picks where to hold the
// lighter and whether to light it. It knows how a moth flies (straight at the nearest lit flame,
// speed * dt per frame), so it tries every place on a coarse grid and on rings around each moth,
// throws out places that burn a moth now or bring one within reach of a candle, and keeps the place
// that brings the moths nearest to the window along paths clear of the candles. When every moth
// would reach the window on its own, it puts the lighter out and saves the gas.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <queue>
#include <vector>

#include "zelGeneral.h"

namespace zeltest {

class MothHerder {
 public:
  struct Move {
    bool lit;
    float x, y;
  };

  // The hold for the next frame of `dt` seconds.
  Move Choose(const TZelGame& game, float dt) {
    if (CandlesOf(game) != candles_) Plan(game);
    Move best{false, game.lighter->x, game.lighter->y};
    double bestCost = Evaluate(game, dt, nullptr);
    const bool safeUnlit = bestCost < kInfeasible;
    if (safeUnlit && AllHeadForTheWindow(game)) return best;
    if (game.lighter->gas->level <= 0) return best;  // nothing left to steer with
    double bestLitCost = std::numeric_limits<double>::infinity();
    Move bestLit = best;
    auto consider = [&](float x, float y) {
      // The mouse reports whole pixels.
      x = std::round(x);
      y = std::round(y);
      if (x < 0 || x > 799 || y < 0 || y > 599) return;
      const float point[2] = {x, y};
      const double cost = Evaluate(game, dt, point);
      if (cost < bestLitCost) {
        bestLitCost = cost;
        bestLit = {true, x, y};
      }
    };
    for (float y = 10; y < 600; y += 20)
      for (float x = 10; x < 800; x += 20) consider(x, y);
    for (const auto& moth : game.moths) {
      if (moth->state != MOTH_FLYING) continue;
      for (float r : {15.5f, 16.5f, 18.0f, 21.0f, 25.0f, 30.0f, 40.0f, 55.0f})
        for (int a = 0; a < 32; ++a) {
          const double angle = a * 2 * M_PI / 32;
          consider(static_cast<float>(moth->x + r * std::cos(angle)),
                   static_cast<float>(moth->y + r * std::sin(angle)));
        }
    }
    // Unlit only when that is at least as good and safe.
    if (safeUnlit && bestCost <= bestLitCost) return best;
    return bestLit;
  }

 private:
  static constexpr double kInfeasible = 1e12;
  static constexpr int kCell = 4;
  static constexpr int kCols = 800 / kCell + 1;
  static constexpr int kRows = 600 / kCell + 1;
  static constexpr float kWindowX = 800, kWindowY = 150;
  // Paths closer than this to a candle cost more, the more the closer.
  static constexpr double kClearance = 45;

  // Distances to the window along paths that keep clear of the candles (penalised near them).
  static std::vector<std::array<float, 2>> CandlesOf(const TZelGame& game) {
    std::vector<std::array<float, 2>> candles;
    for (const auto& object : game.objects)
      if (dynamic_cast<const TCandle*>(object.get())) candles.push_back({object->x, object->y});
    return candles;
  }

  void Plan(const TZelGame& game) {
    candles_ = CandlesOf(game);
    std::vector<double> penalty(kCols * kRows, 0);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const double d = CandleDistance(c * kCell, r * kCell);
        if (d < kClearance) penalty[r * kCols + c] = (kClearance - d) / kClearance * 4;
      }
    field_.assign(kCols * kRows, std::numeric_limits<double>::infinity());
    using Item = std::pair<double, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c)
        if (std::hypot(c * kCell - kWindowX, r * kCell - kWindowY) < 14) {
          field_[r * kCols + c] = 0;
          open.push({0, r * kCols + c});
        }
    while (!open.empty()) {
      const auto [d, cell] = open.top();
      open.pop();
      if (d > field_[cell]) continue;
      const int r = cell / kCols, c = cell % kCols;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int nr = r + dr, nc = c + dc;
          if ((!dr && !dc) || nr < 0 || nc < 0 || nr >= kRows || nc >= kCols) continue;
          const int next = nr * kCols + nc;
          const double step = kCell * std::hypot(dr, dc) * (1 + penalty[next]);
          if (d + step < field_[next]) {
            field_[next] = d + step;
            open.push({d + step, next});
          }
        }
    }
  }

  double CandleDistance(float x, float y) const {
    double best = 1e9;
    for (const auto& c : candles_)
      best =
          std::min(best, std::hypot(static_cast<double>(c[0]) - x, static_cast<double>(c[1]) - y));
    return best;
  }

  double Field(float x, float y) const {
    const int c = std::clamp(static_cast<int>(std::lround(x / kCell)), 0, kCols - 1);
    const int r = std::clamp(static_cast<int>(std::lround(y / kCell)), 0, kRows - 1);
    return field_[r * kCols + c];
  }

  // The nearest lit flame of a moth at (x, y) as the moth finds it (list order breaks ties);
  // lighter null when unlit.
  struct Target {
    float x, y;
    double distance;
    bool window;
    bool lighter;
  };
  Target Nearest(float x, float y, const float* lighter) const {
    Target best{0, 0, 1e300, false, false};
    auto look = [&](float tx, float ty, bool window, bool isLighter) {
      const double d = std::hypot(static_cast<double>(tx) - x, static_cast<double>(ty) - y);
      if (d < best.distance) best = {tx, ty, d, window, isLighter};
    };
    for (const auto& c : candles_) look(c[0], c[1], false, false);
    look(kWindowX, kWindowY, true, false);
    if (lighter) look(lighter[0], lighter[1], false, true);
    return best;
  }

  // What the moths' next frame costs with the lighter at `lighter` (null: unlit).
  double Evaluate(const TZelGame& game, float dt, const float* lighter) const {
    double cost = 0;
    for (const auto& moth : game.moths) {
      if (moth->state == MOTH_BURNING || moth->state == MOTH_DEAD) return kInfeasible;
      const Target t = Nearest(moth->x, moth->y, lighter);
      if (t.distance < 15) {
        if (!t.window) return kInfeasible;
        continue;  // escapes (or stays escaped)
      }
      if (moth->state == MOTH_ESCAPED) continue;
      const double k = moth->speed * dt / t.distance;
      const float nx = static_cast<float>(moth->x + (t.x - moth->x) * k);
      const float ny = static_cast<float>(moth->y + (t.y - moth->y) * k);
      if (CandleDistance(nx, ny) < 19) return kInfeasible;
      cost += Field(nx, ny);
      if (!t.window && !t.lighter) cost += 200;  // heading for a candle
    }
    return cost;
  }

  // Every flying moth would reach the window on its own, the window staying its nearest flame.
  bool AllHeadForTheWindow(const TZelGame& game) const {
    for (const auto& moth : game.moths) {
      if (moth->state != MOTH_FLYING) continue;
      for (int i = 0; i <= 40; ++i) {
        const float f = i / 40.0f;
        const float x = moth->x + (kWindowX - moth->x) * f;
        const float y = moth->y + (kWindowY - moth->y) * f;
        const Target t = Nearest(x, y, nullptr);
        if (!t.window) return false;
        if (CandleDistance(x, y) < 20) return false;
      }
    }
    return true;
  }

  std::vector<std::array<float, 2>> candles_;
  std::vector<double> field_;
};

}  // namespace zeltest
