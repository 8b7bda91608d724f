// stream_source.cpp - channel mapping, looping and linear resampling of a decoded stream.
#include "stream_source.h"

namespace bexsound {

namespace {
constexpr std::size_t kChunkFrames = 1024;
}  // namespace

// The chunk size and step are read from decoder_, so it must stay declared before them. A 22050 Hz
// stream at 44100 Hz output gets a step of 0.5.
StreamSource::StreamSource(std::unique_ptr<MemoryDecoder> decoder, int outputRate)
    : decoder_(std::move(decoder)),
      chunk_(kChunkFrames * static_cast<std::size_t>(decoder_->channels())),
      step_(static_cast<double>(decoder_->sampleRate()) / outputRate) {}

bool StreamSource::NextFrame(float* frame, bool loop) {
  if (chunkPos_ == chunkFrames_) {
    chunkPos_ = 0;
    chunkFrames_ = decoder_->Read(chunk_.data(), kChunkFrames);
    // A rewind that yields nothing again means there is nothing to loop.
    if (chunkFrames_ == 0 && loop && decoder_->Rewind())
      chunkFrames_ = decoder_->Read(chunk_.data(), kChunkFrames);
    if (chunkFrames_ == 0) return false;
  }
  const int channels = decoder_->channels();
  const float* in = chunk_.data() + chunkPos_ * static_cast<std::size_t>(channels);
  frame[0] = in[0];
  frame[1] = channels > 1 ? in[1] : in[0];
  ++chunkPos_;
  return true;
}

std::size_t StreamSource::Render(float* out, std::size_t frames, bool loop) {
  // Interpolation needs two frames before the first output. No data ends the stream at once; a
  // single frame is held as its own successor.
  if (!primed_ && !ended_) {
    primed_ = true;
    if (!NextFrame(from_, loop)) {
      ended_ = true;
    } else if (!NextFrame(to_, loop)) {
      to_[0] = from_[0];
      to_[1] = from_[1];
      holdingLast_ = true;
    }
  }
  std::size_t done = 0;
  while (done < frames && !ended_) {
    const float t = static_cast<float>(phase_);
    out[2 * done] = from_[0] + (to_[0] - from_[0]) * t;
    out[2 * done + 1] = from_[1] + (to_[1] - from_[1]) * t;
    ++done;
    phase_ += step_;
    // With step 0.5, phases 0 and 0.5 give `from_` and the midpoint, then the pair moves on one
    // frame. With step 2 this loop runs twice and passes over a frame.
    while (phase_ >= 1.0) {
      phase_ -= 1.0;
      from_[0] = to_[0];
      from_[1] = to_[1];
      if (holdingLast_) {
        ended_ = true;
        break;
      }
      // On failure `to_` keeps the last frame, now also in `from_`, so that frame still plays
      // before the next move ends the stream.
      if (!NextFrame(to_, loop)) holdingLast_ = true;
    }
  }
  return done;
}

void StreamSource::Restart() {
  decoder_->Rewind();
  // Dropping the chunk keeps frames decoded before the rewind from being played first.
  chunkFrames_ = chunkPos_ = 0;
  phase_ = 0;
  primed_ = holdingLast_ = ended_ = false;
}

}  // namespace bexsound
