// workload.h - the sprite workload every library draws: the same texture, the same sprites, the
// same motion, from one fixed seed.
//
// Sprites are 32 x 32, cut from the top-left quarter of a 64 x 64 texture whose pixels are a
// disc with a soft, partly transparent edge (so blending really works). They start at random
// whole-pixel positions and move by whole pixels per frame, bouncing off the edges of the
// 800 x 600 window, which keeps every library on its one-to-one texel path. Every library
// samples the texture with point sampling (SDL2's and SFML's default; Bex is set to it).
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;
constexpr int kTextureSize = 64;
constexpr int kSpriteSize = 32;
constexpr std::uint32_t kSeed = 20240607;
constexpr std::uint32_t kClearColour = 0xFF203040;  // ARGB

// The texture as ARGB, row after row.
inline std::vector<std::uint32_t> TexturePixels() {
  std::vector<std::uint32_t> pixels(kTextureSize * kTextureSize);
  for (int y = 0; y < kTextureSize; ++y) {
    for (int x = 0; x < kTextureSize; ++x) {
      const int cx = x % kSpriteSize, cy = y % kSpriteSize;
      const int dx = 2 * cx - 31, dy = 2 * cy - 31;
      const int d2 = dx * dx + dy * dy;  // 0 .. 1922, edge of the disc at 31^2
      std::uint32_t alpha = d2 < 700 ? 255 : d2 < 961 ? static_cast<std::uint32_t>((961 - d2)) : 0;
      if (alpha > 255) alpha = 255;
      const std::uint32_t r = static_cast<std::uint32_t>(4 * cx + 100) & 0xFF;
      const std::uint32_t g = static_cast<std::uint32_t>(6 * cy + 40) & 0xFF;
      const std::uint32_t b = static_cast<std::uint32_t>(200 - 3 * cx) & 0xFF;
      pixels[y * kTextureSize + x] = (alpha << 24) | (r << 16) | (g << 8) | b;
    }
  }
  return pixels;
}

struct Sprite {
  int x, y, dx, dy;
};

// A small linear congruential generator: the same sequence in every program.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_;
};

inline std::vector<Sprite> MakeSprites(int count) {
  Lcg random(kSeed);
  std::vector<Sprite> sprites(static_cast<std::size_t>(count));
  for (Sprite& s : sprites) {
    s.x = static_cast<int>(random.Next() % (kWindowWidth - kSpriteSize + 1));
    s.y = static_cast<int>(random.Next() % (kWindowHeight - kSpriteSize + 1));
    do {
      s.dx = static_cast<int>(random.Next() % 7) - 3;
      s.dy = static_cast<int>(random.Next() % 7) - 3;
    } while (s.dx == 0 && s.dy == 0);
  }
  return sprites;
}

inline void MoveSprites(std::vector<Sprite>& sprites) {
  for (Sprite& s : sprites) {
    s.x += s.dx;
    s.y += s.dy;
    if (s.x < 0 || s.x > kWindowWidth - kSpriteSize) {
      s.dx = -s.dx;
      s.x += 2 * s.dx;
    }
    if (s.y < 0 || s.y > kWindowHeight - kSpriteSize) {
      s.dy = -s.dy;
      s.y += 2 * s.dy;
    }
  }
}

// Command line of the sprite programs: <sprite count> <mode> [seconds].
struct Options {
  int count = 1000;
  std::string mode;
  double seconds = 1.0;
};

inline Options ParseOptions(int argc, char** argv, const char* usage) {
  Options o;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s\n", usage);
    std::exit(2);
  }
  o.count = std::atoi(argv[1]);
  o.mode = argv[2];
  if (argc > 3) o.seconds = std::atof(argv[3]);
  if (o.count <= 0 || o.seconds <= 0) {
    std::fprintf(stderr, "usage: %s\n", usage);
    std::exit(2);
  }
  return o;
}

// Counts frames: a few untimed warm-up frames, then frames until `seconds` have passed (at least
// three). Done() is true once the measurement is complete; Report prints "fps <value>" and
// "cpu_ms <value>", the CPU time of all the process's threads per frame, so that a library that
// spreads its work over the cores is seen to.
class FrameClock {
 public:
  explicit FrameClock(double seconds) : seconds_(seconds) {}

  // Call after each presented frame.
  void Tick() {
    const auto now = std::chrono::steady_clock::now();
    if (++frames_ == kWarmUpFrames) {
      start_ = now;
      cpuStart_ = CpuSeconds();
    }
    if (frames_ > kWarmUpFrames) {
      elapsed_ = std::chrono::duration<double>(now - start_).count();
      if (elapsed_ >= seconds_ && frames_ - kWarmUpFrames >= 3) {
        done_ = true;
        cpu_ = CpuSeconds() - cpuStart_;
      }
    }
  }
  bool Done() const { return done_; }
  void Report() const {
    const int frames = frames_ - kWarmUpFrames;
    std::printf("fps %.3f\ncpu_ms %.4f\n", frames / elapsed_, 1000 * cpu_ / frames);
    std::fflush(stdout);
  }

 private:
  static constexpr int kWarmUpFrames = 5;
  static double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }
  double seconds_;
  int frames_ = 0;
  double elapsed_ = 0;
  double cpuStart_ = 0;
  double cpu_ = 0;
  bool done_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace bench
