// stream_source.h - a decoded stream as stereo frames at the output rate, looping on request.
//
// Takes frames from a MemoryDecoder, makes them stereo (mono is doubled, channels past the
// second are dropped) and resamples them by linear interpolation. The interpolation runs across
// the loop seam, from the last frame into the first, so a looping stream has no gap or click.
// At equal rates the frames pass through unchanged.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "memory_decoder.h"

namespace bexsound {

class StreamSource {
 public:
  StreamSource(std::unique_ptr<MemoryDecoder> decoder, int outputRate);

  // Writes up to `frames` stereo frames to `out`; fewer only when the stream has ended.
  // `loop` is read at the end of the data: set, the stream goes on from its first frame.
  std::size_t Render(float* out, std::size_t frames, bool loop);
  // Back to the first frame.
  void Restart();
  bool ended() const { return ended_; }

 private:
  // The next input frame as stereo into `frame`; false (frame untouched) at the end.
  bool NextFrame(float* frame, bool loop);

  std::unique_ptr<MemoryDecoder> decoder_;
  std::vector<float> chunk_;  // decoded frames, in the decoder's channel count
  std::size_t chunkFrames_ = 0;
  std::size_t chunkPos_ = 0;
  double step_;       // input frames per output frame
  double phase_ = 0;  // position between `from_` and `to_`, 0 to 1
  float from_[2] = {0, 0};
  float to_[2] = {0, 0};
  bool primed_ = false;
  bool holdingLast_ = false;  // `to_` repeats the last frame: the data has ended
  bool ended_ = false;
};

}  // namespace bexsound
