// mixer.cpp - stream table, decode passes and the audio thread's mix.
#include "mixer.h"

#include <algorithm>

#include "bass.h"

namespace bexsound {

namespace {
// Upper limit for one Render call on a source; scratch_ is sized from it, at two floats a frame.
constexpr std::size_t kDecodeBlockFrames = 1024;
}  // namespace

Mixer::Mixer(int outputRate, DecoderOpener openDecoder)
    : outputRate_(outputRate), openDecoder_(openDecoder), scratch_(2 * kDecodeBlockFrames) {}

Mixer::~Mixer() = default;

Mixer::Channel* Mixer::Find(std::uint32_t handle) {
  const auto it = channels_.find(handle);
  return it == channels_.end() ? nullptr : it->second.get();
}

int Mixer::CreateStream(const void* data, std::size_t size, std::uint32_t flags,
                        std::uint32_t* handle) {
  int error = BASS_OK;
  // Opening and parsing happen before decodeMutex_ is taken, so a slow open holds up neither the
  // decode pass nor other calls.
  std::unique_ptr<MemoryDecoder> decoder = openDecoder_(data, size, &error);
  if (!decoder) return error;
  auto channel =
      std::make_unique<Channel>(std::make_unique<StreamSource>(std::move(decoder), outputRate_));
  channel->loop = (flags & BASS_SAMPLE_LOOP) != 0;

  std::lock_guard decodeLock(decodeMutex_);
  // After 0xFFFFFFFF the counter wraps to 0, which callers read as failure, so it moves on to 1
  // and then past handles still in the table.
  do {
    ++lastHandle_;
  } while (lastHandle_ == 0 || channels_.count(lastHandle_));
  {
    // push_back may move the list's storage while Render walks it, hence the lock. The raw pointer
    // stays valid when the unique_ptr is moved into the table below.
    std::lock_guard mixLock(mixMutex_);
    mixList_.push_back(channel.get());
  }
  channels_.emplace(lastHandle_, std::move(channel));
  *handle = lastHandle_;
  return BASS_OK;
}

int Mixer::FreeStream(std::uint32_t handle) {
  std::lock_guard decodeLock(decodeMutex_);
  Channel* channel = Find(handle);
  if (!channel) return BASS_ERROR_HANDLE;
  {
    // The channel leaves the audio thread's list before it is destroyed. Render holds mixMutex_
    // for its whole walk, so after this block it can't reach the channel.
    std::lock_guard mixLock(mixMutex_);
    mixList_.erase(std::find(mixList_.begin(), mixList_.end(), channel));
  }
  channels_.erase(handle);
  return BASS_OK;
}

// Decodes in blocks until maxFrames or the ring's free space is used up, or the source ends. With
// 4096 wanted, enough room and 3000 frames left, the blocks give 1024, 1024 and 952; the short
// third one marks the end.
void Mixer::Fill(Channel& channel, std::size_t maxFrames) {
  std::size_t wanted = std::min(maxFrames, channel.ring.FreeFrames());
  while (wanted > 0 && !channel.sourceEnded.load(std::memory_order_relaxed)) {
    const std::size_t block = std::min(wanted, kDecodeBlockFrames);
    const std::size_t got = channel.source->Render(scratch_.data(), block,
                                                   channel.loop.load(std::memory_order_relaxed));
    channel.ring.Write(scratch_.data(), got);
    wanted -= got;
    // Published after the frames, so the audio thread sees the end only once they are in.
    if (got < block) channel.sourceEnded.store(true, std::memory_order_release);
  }
}

int Mixer::Play(std::uint32_t handle, bool restart) {
  std::lock_guard decodeLock(decodeMutex_);
  Channel* channel = Find(handle);
  if (!channel) return BASS_ERROR_HANDLE;
  bool fromStart = restart;
  {
    std::lock_guard mixLock(mixMutex_);
    // Played to its end: every frame decoded and heard.
    fromStart = fromStart || (channel->sourceEnded && channel->ring.AvailableFrames() == 0);
    // Render must not read the ring while it is cleared, so the channel is silenced and emptied
    // under the same lock.
    if (fromStart) {
      channel->playing = false;
      channel->ring.Clear();
    }
  }
  if (fromStart) {
    // Decoding runs without mixMutex_ so the audio thread needn't wait for it; with playing false,
    // Render skips this channel meanwhile. sourceEnded must be reset before Fill, which otherwise
    // decodes nothing.
    channel->source->Restart();
    channel->sourceEnded = false;
    Fill(*channel, kStartFrames);
  }
  // Playback is switched on only after the first frames are in the ring, so a restarted stream
  // does not begin with a gap.
  std::lock_guard mixLock(mixMutex_);
  channel->playing = true;
  return BASS_OK;
}

int Mixer::Stop(std::uint32_t handle) {
  std::lock_guard decodeLock(decodeMutex_);
  Channel* channel = Find(handle);
  if (!channel) return BASS_ERROR_HANDLE;
  // Waits for a mix in progress to leave the list. Ring and source stay untouched, so Play without
  // restart continues with the next buffered frame.
  std::lock_guard mixLock(mixMutex_);
  channel->playing = false;
  return BASS_OK;
}

// Needs no table lookup and so no decodeMutex_: it does not wait for a decode pass.
void Mixer::StopAll() {
  std::lock_guard mixLock(mixMutex_);
  for (Channel* channel : mixList_) channel->playing = false;
}

int Mixer::SetVolume(std::uint32_t handle, float volume) {
  std::lock_guard decodeLock(decodeMutex_);
  Channel* channel = Find(handle);
  if (!channel) return BASS_ERROR_HANDLE;
  // NaN would fail the test below and be accepted like a negative volume.
  if (volume != volume) return BASS_ERROR_ILLPARAM;  // NaN
  if (volume >= 0) channel->volume = std::min(volume, 1.0f);
  return BASS_OK;
}

int Mixer::SetFlags(std::uint32_t handle, std::uint32_t flags, std::uint32_t mask,
                    std::uint32_t* result) {
  std::lock_guard decodeLock(decodeMutex_);
  Channel* channel = Find(handle);
  if (!channel) return BASS_ERROR_HANDLE;
  // A mask without the loop bit changes nothing, which makes the call a plain query. Fill reads
  // the flag anew for each block.
  if (mask & BASS_SAMPLE_LOOP) channel->loop = (flags & BASS_SAMPLE_LOOP) != 0;
  *result = channel->loop ? BASS_SAMPLE_LOOP : 0;
  return BASS_OK;
}

// Stays true after the source has ended while buffered frames remain, until Render clears playing.
// An unknown handle gives false.
bool Mixer::IsPlaying(std::uint32_t handle) {
  std::lock_guard decodeLock(decodeMutex_);
  Channel* channel = Find(handle);
  return channel && channel->playing;
}

// Holds decodeMutex_ for the whole pass, so no channel can be freed while it is being filled.
void Mixer::DecodePass() {
  std::lock_guard decodeLock(decodeMutex_);
  for (auto& [handle, channel] : channels_)
    if (channel->playing.load(std::memory_order_relaxed)) Fill(*channel, kBufferFrames);
}

void Mixer::Render(float* out, std::size_t frames) {
  std::fill(out, out + 2 * frames, 0.0f);
  {
    std::lock_guard mixLock(mixMutex_);
    for (Channel* channel : mixList_) {
      if (!channel->playing.load(std::memory_order_relaxed)) continue;
      const float volume = channel->volume.load(std::memory_order_relaxed);
      const std::size_t mixed = channel->ring.MixInto(out, frames, volume);
      // A short mix alone may only mean that decoding is late. The ring is checked again after the
      // acquire load because Fill may have added the last frames and set the flag since MixInto
      // returned.
      if (mixed < frames && channel->sourceEnded.load(std::memory_order_acquire) &&
          channel->ring.AvailableFrames() == 0)
        channel->playing.store(false, std::memory_order_relaxed);
    }
  }
  // Clamping waits until all streams are added: 0.8 + 0.8 - 0.7 comes out as 0.9, while a final
  // sum of 1.6 becomes 1.
  for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

}  // namespace bexsound
