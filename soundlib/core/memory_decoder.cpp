// memory_decoder.cpp - libsndfile's virtual I/O over a caller's memory block.
#include "memory_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "bass.h"

namespace bexsound {

namespace {
// Rates outside this range are damaged headers; decoding them would only burn time.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;
}  // namespace

MemoryDecoder::MemoryDecoder(const unsigned char* data, sf_count_t size)
    : data_(data), size_(size), io_{&IoLength, &IoSeek, &IoRead, &IoWrite, &IoTell} {}

MemoryDecoder::~MemoryDecoder() {
  if (file_) sf_close(file_);
}

std::unique_ptr<MemoryDecoder> MemoryDecoder::Open(const void* data, std::size_t size, int* error) {
  if (!data || size == 0 ||
      size > static_cast<std::size_t>(std::numeric_limits<sf_count_t>::max())) {
    *error = BASS_ERROR_ILLPARAM;
    return nullptr;
  }
  std::unique_ptr<MemoryDecoder> decoder(
      new MemoryDecoder(static_cast<const unsigned char*>(data), static_cast<sf_count_t>(size)));
  decoder->file_ = sf_open_virtual(&decoder->io_, SFM_READ, &decoder->info_, decoder.get());
  if (!decoder->file_ || decoder->info_.channels < 1 ||
      decoder->info_.samplerate < kMinSampleRate || decoder->info_.samplerate > kMaxSampleRate) {
    *error = BASS_ERROR_FILEFORM;
    return nullptr;
  }
  return decoder;
}

std::size_t MemoryDecoder::Read(float* out, std::size_t frames) {
  const sf_count_t got = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool MemoryDecoder::Rewind() {
  return sf_seek(file_, 0, SEEK_SET) == 0;
}

sf_count_t MemoryDecoder::IoLength(void* self) {
  return static_cast<MemoryDecoder*>(self)->size_;
}

sf_count_t MemoryDecoder::IoSeek(sf_count_t offset, int whence, void* self) {
  auto* d = static_cast<MemoryDecoder*>(self);
  sf_count_t base = 0;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = d->position_;
      break;
    case SEEK_END:
      base = d->size_;
      break;
    default:
      return -1;
  }
  // Offsets come from the file's own headers: keep the position inside the block.
  if (offset < -base || offset > d->size_ - base) return -1;
  d->position_ = base + offset;
  return d->position_;
}

sf_count_t MemoryDecoder::IoRead(void* ptr, sf_count_t count, void* self) {
  auto* d = static_cast<MemoryDecoder*>(self);
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, d->size_ - d->position_);
  if (n > 0) std::memcpy(ptr, d->data_ + d->position_, static_cast<std::size_t>(n));
  d->position_ += n;
  return n;
}

sf_count_t MemoryDecoder::IoWrite(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t MemoryDecoder::IoTell(void* self) {
  return static_cast<MemoryDecoder*>(self)->position_;
}

}  // namespace bexsound
