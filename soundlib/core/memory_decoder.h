// memory_decoder.h - music decoded in place from a memory block.
//
// A decoder reads the caller's block without copying it, so the block must outlive the decoder.
// Frames come out as interleaved floats in the file's own channel count and sample rate. Each
// system's library takes its own decoder: libsndfile on Linux (Ogg Vorbis, FLAC, WAV, AIFF, MP3),
// stb_vorbis on Windows (Ogg Vorbis).
#pragma once

#include <cstddef>
#include <memory>

namespace bexsound {

class MemoryDecoder {
 public:
  virtual ~MemoryDecoder() = default;
  MemoryDecoder(const MemoryDecoder&) = delete;
  MemoryDecoder& operator=(const MemoryDecoder&) = delete;

  int channels() const { return channels_; }
  int sampleRate() const { return sampleRate_; }

  // Reads up to `frames` frames into `out` (frames * channels() floats). Returns the number
  // read; 0 at the end of the music or where the data stops being decodable.
  virtual std::size_t Read(float* out, std::size_t frames) = 0;
  // Goes back to the first frame; false if the data cannot be read again.
  virtual bool Rewind() = 0;

 protected:
  MemoryDecoder() = default;
  // Takes the format the file declares; false for one no music has (a damaged header).
  bool SetFormat(int channels, int sampleRate);

 private:
  int channels_ = 0;
  int sampleRate_ = 0;
};

// Opens the block, or returns null and sets *error to a BASS_ERROR_* code.
using DecoderOpener = std::unique_ptr<MemoryDecoder> (*)(const void* data, std::size_t size,
                                                         int* error);
std::unique_ptr<MemoryDecoder> OpenSndfileDecoder(const void* data, std::size_t size, int* error);
std::unique_ptr<MemoryDecoder> OpenVorbisDecoder(const void* data, std::size_t size, int* error);

}  // namespace bexsound
