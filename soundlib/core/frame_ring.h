// frame_ring.h - a single-producer, single-consumer ring of stereo float frames.
//
// The decode thread writes, the audio thread reads and mixes; neither waits for the other and
// nothing is allocated after construction. Clear() is only for when neither side is running.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace bexsound {

class FrameRing {
 public:
  // Holds at least `minFrames` frames (rounded up to a power of two).
  explicit FrameRing(std::size_t minFrames) {
    std::size_t capacity = 1;
    while (capacity < minFrames) capacity <<= 1;
    mask_ = capacity - 1;
    samples_.resize(2 * capacity);
  }

  std::size_t capacity() const { return mask_ + 1; }

  // Producer side.
  std::size_t FreeFrames() const {
    return capacity() -
           (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
  }
  std::size_t Write(const float* frames, std::size_t count) {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    count = std::min(count, FreeFrames());
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t slot = 2 * ((w + i) & mask_);
      samples_[slot] = frames[2 * i];
      samples_[slot + 1] = frames[2 * i + 1];
    }
    write_.store(w + count, std::memory_order_release);
    return count;
  }

  // Consumer side.
  std::size_t AvailableFrames() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
  }
  // Adds up to `count` frames times `volume` to `out`; returns how many were there.
  std::size_t MixInto(float* out, std::size_t count, float volume) {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    count = std::min(count, AvailableFrames());
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t slot = 2 * ((r + i) & mask_);
      out[2 * i] += samples_[slot] * volume;
      out[2 * i + 1] += samples_[slot + 1] * volume;
    }
    read_.store(r + count, std::memory_order_release);
    return count;
  }

  void Clear() {
    read_.store(0, std::memory_order_relaxed);
    write_.store(0, std::memory_order_relaxed);
  }

 private:
  std::vector<float> samples_;
  std::size_t mask_;
  std::atomic<std::size_t> read_{0};
  std::atomic<std::size_t> write_{0};
};

}  // namespace bexsound
