// memory_decoder.h - music decoded in place from a memory block, through libsndfile.
//
// libsndfile reads the block through its virtual I/O callbacks, so the bytes are never copied:
// the block must outlive the decoder. Frames come out as interleaved floats in the file's own
// channel count and sample rate.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <memory>

namespace bexsound {

class MemoryDecoder {
 public:
  // Opens the block, or returns null and sets *error to a BASS_ERROR_* code.
  static std::unique_ptr<MemoryDecoder> Open(const void* data, std::size_t size, int* error);
  ~MemoryDecoder();
  MemoryDecoder(const MemoryDecoder&) = delete;
  MemoryDecoder& operator=(const MemoryDecoder&) = delete;

  int channels() const { return info_.channels; }
  int sampleRate() const { return info_.samplerate; }

  // Reads up to `frames` frames into `out` (frames * channels() floats). Returns the number
  // read; 0 at the end of the music or where the data stops being decodable.
  std::size_t Read(float* out, std::size_t frames);
  // Goes back to the first frame; false if the data cannot be read again.
  bool Rewind();

 private:
  MemoryDecoder(const unsigned char* data, sf_count_t size);

  static sf_count_t IoLength(void* self);
  static sf_count_t IoSeek(sf_count_t offset, int whence, void* self);
  static sf_count_t IoRead(void* ptr, sf_count_t count, void* self);
  static sf_count_t IoWrite(const void* ptr, sf_count_t count, void* self);
  static sf_count_t IoTell(void* self);

  const unsigned char* data_;
  sf_count_t size_;
  sf_count_t position_ = 0;
  SF_VIRTUAL_IO io_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

}  // namespace bexsound
