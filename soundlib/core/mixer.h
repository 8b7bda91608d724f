// mixer.h - the stream table and the mix of every playing stream.
//
// Three threads meet here. The caller's thread creates, plays, stops and frees streams. The
// decode thread (DecodeThread, or a test calling DecodePass) tops up each playing stream's ring
// of output frames. The audio thread calls Render, which only reads the rings and adds them up:
// it allocates nothing and waits at most for a few pointer updates of the caller's thread.
//
// Locks: decodeMutex_ guards the table and the decoders (held by the caller's thread and for one
// decode pass); mixMutex_ guards the audio thread's list and the play states (held briefly).
// When both are needed, decodeMutex_ is taken first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "frame_ring.h"
#include "memory_decoder.h"
#include "stream_source.h"

namespace bexsound {

class Mixer {
 public:
  // Output frames buffered ahead per stream, and decoded at once when playback starts.
  static constexpr std::size_t kBufferFrames = 32768;
  static constexpr std::size_t kStartFrames = 4096;

  // Streams are decoded by what `openDecoder` opens.
  Mixer(int outputRate, DecoderOpener openDecoder);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  int outputRate() const { return outputRate_; }

  // The calls below return BASS_OK or a BASS_ERROR_* code.
  // A stream of the `size` bytes at `data`, which must outlive it; `flags` may hold
  // BASS_SAMPLE_LOOP. On success *handle is non-zero.
  int CreateStream(const void* data, std::size_t size, std::uint32_t flags, std::uint32_t* handle);
  int FreeStream(std::uint32_t handle);
  int Play(std::uint32_t handle, bool restart);
  int Stop(std::uint32_t handle);
  void StopAll();
  // Volume 0 to 1 (higher plays at 1); a negative volume keeps the current one.
  int SetVolume(std::uint32_t handle, float volume);
  // Sets the flags in `mask` to their values in `flags`; *result receives the stream's flags.
  int SetFlags(std::uint32_t handle, std::uint32_t flags, std::uint32_t mask,
               std::uint32_t* result);
  bool IsPlaying(std::uint32_t handle);

  // Decode thread: fills the rings of the playing streams.
  void DecodePass();
  // Audio thread: writes `frames` stereo frames (silence where nothing plays), each sample
  // clamped to -1..1.
  void Render(float* out, std::size_t frames);

 private:
  struct Channel {
    explicit Channel(std::unique_ptr<StreamSource> source)
        : source(std::move(source)), ring(kBufferFrames) {}
    std::unique_ptr<StreamSource> source;  // decodeMutex_
    FrameRing ring;
    std::atomic<float> volume{1.0f};
    std::atomic<bool> loop{false};
    std::atomic<bool> playing{false};      // written under mixMutex_
    std::atomic<bool> sourceEnded{false};  // the ring holds the stream's last frames
  };

  Channel* Find(std::uint32_t handle);                 // decodeMutex_ held
  void Fill(Channel& channel, std::size_t maxFrames);  // decodeMutex_ held

  const int outputRate_;
  const DecoderOpener openDecoder_;
  std::mutex decodeMutex_;
  std::unordered_map<std::uint32_t, std::unique_ptr<Channel>> channels_;
  std::uint32_t lastHandle_ = 0;
  std::vector<float> scratch_;  // one block of decoded frames, decodeMutex_

  std::mutex mixMutex_;
  std::vector<Channel*> mixList_;
};

}  // namespace bexsound
