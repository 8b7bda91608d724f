// sndfile_decoder.cpp - libsndfile's virtual I/O over a caller's memory block.
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "bass.h"
#include "memory_decoder.h"

namespace bexsound {

namespace {

// libsndfile reaches the block through the static Io functions, which get this object back as
// their user pointer. The object must therefore stay at one address while file_ is open.
class SndfileDecoder final : public MemoryDecoder {
 public:
  SndfileDecoder(const unsigned char* data, sf_count_t size)
      : data_(data), size_(size), io_{&IoLength, &IoSeek, &IoRead, &IoWrite, &IoTell} {}
  // file_ is null if the open failed, but set if only SetFormat refused the format; that handle is
  // closed here too.
  ~SndfileDecoder() override {
    if (file_) sf_close(file_);
  }

  bool Open() {
    SF_INFO info{};
    // libsndfile already calls the Io functions during this call to read the headers, so block,
    // size and position must be set by now.
    file_ = sf_open_virtual(&io_, SFM_READ, &info, this);
    return file_ && SetFormat(info.channels, info.samplerate);
  }

  // Counts are in frames, so `out` needs room for frames times channels floats. A result of 0 or
  // less is reported as the end of the data.
  std::size_t Read(float* out, std::size_t frames) override {
    const sf_count_t got = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  bool Rewind() override { return sf_seek(file_, 0, SEEK_SET) == 0; }

 private:
  static SndfileDecoder& Self(void* self) { return *static_cast<SndfileDecoder*>(self); }

  static sf_count_t IoLength(void* self) { return Self(self).size_; }

  static sf_count_t IoSeek(sf_count_t offset, int whence, void* self) {
    SndfileDecoder& d = Self(self);
    sf_count_t base = 0;
    switch (whence) {
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = d.position_;
        break;
      case SEEK_END:
        base = d.size_;
        break;
      default:
        return -1;
    }
    // Offsets come from the file's own headers: keep the position inside the block.
    if (offset < -base || offset > d.size_ - base) return -1;
    // The check above compares differences, so base + offset can't overflow. With size 100 and
    // position 40, SEEK_CUR accepts offsets from -40 to 60; position 100, the end, is valid.
    d.position_ = base + offset;
    return d.position_;
  }

  static sf_count_t IoRead(void* ptr, sf_count_t count, void* self) {
    SndfileDecoder& d = Self(self);
    // Cuts the read at the end of the block: at position 90 of 100, a request for 32 bytes gets
    // 10, and the next one 0.
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, d.size_ - d.position_);
    if (n > 0) std::memcpy(ptr, d.data_ + d.position_, static_cast<std::size_t>(n));
    d.position_ += n;
    return n;
  }

  // Fills the write slot of the I/O table; the file is opened with SFM_READ.
  static sf_count_t IoWrite(const void*, sf_count_t, void*) { return 0; }

  static sf_count_t IoTell(void* self) { return Self(self).position_; }

  const unsigned char* data_;
  sf_count_t size_;
  // Stays within 0 to size_; IoSeek and IoRead both rely on that for their limits.
  sf_count_t position_ = 0;
  SF_VIRTUAL_IO io_;
  SNDFILE* file_ = nullptr;
};

}  // namespace

// The upper size limit keeps the cast to the signed sf_count_t from turning negative. *error is
// written only on failure.
std::unique_ptr<MemoryDecoder> OpenSndfileDecoder(const void* data, std::size_t size, int* error) {
  if (!data || size == 0 ||
      size > static_cast<std::size_t>(std::numeric_limits<sf_count_t>::max())) {
    *error = BASS_ERROR_ILLPARAM;
    return nullptr;
  }
  auto decoder = std::make_unique<SndfileDecoder>(static_cast<const unsigned char*>(data),
                                                  static_cast<sf_count_t>(size));
  if (!decoder->Open()) {
    *error = BASS_ERROR_FILEFORM;
    return nullptr;
  }
  return decoder;
}

}  // namespace bexsound
