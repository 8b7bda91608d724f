// bexUtils.h - small utilities: the process-wide random generator, rectangle tests and an owner
// of open files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// The process-wide pseudo-random generator. Sys_Startup seeds it from the clock; a test may
// seed it itself for a repeatable run.
void Randomize(std::uint32_t seed);
// A uniform real in [0, 1).
double Random();
// A uniform whole number in [0, n); 0 when n <= 0.
std::int32_t Random(std::int32_t n);

// A rectangle: left and right edges, then top and bottom edges.
struct TbexBounds {
  float left;
  float right;
  float top;
  float bottom;
};

// True when left <= x <= right and top <= y <= bottom (edges count as inside).
bool PointInBounds(const TbexBounds& bounds, float x, float y);
// True when one of the corners of a lies in b.
bool BoundsOverlap(const TbexBounds& a, const TbexBounds& b);

// An open C stream that closes with its owner.
struct TFileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;
