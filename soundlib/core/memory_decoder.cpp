// memory_decoder.cpp - what every decoder checks of the format a file declares.
#include "memory_decoder.h"

namespace bexsound {

namespace {
// Rates outside this range are damaged headers; decoding them would only burn time.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;
}  // namespace

bool MemoryDecoder::SetFormat(int channels, int sampleRate) {
  if (channels < 1 || sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate) return false;
  channels_ = channels;
  sampleRate_ = sampleRate;
  return true;
}

}  // namespace bexsound
