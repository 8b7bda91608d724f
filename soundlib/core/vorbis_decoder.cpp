// vorbis_decoder.cpp - Ogg Vorbis through stb_vorbis, reading the caller's memory block.
//
// stb_vorbis gets a memory arena of its own instead of the heap: its set-up tables and its
// per-packet scratch space then come from a bounded block, so a hostile header cannot ask for
// gigabytes, and nothing is placed on the stack with alloca. The arena starts small and is
// doubled while the file's tables do not fit, up to kMaxArenaBytes.
#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include <stb_vorbis.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "bass.h"
#include "memory_decoder.h"

namespace bexsound {

namespace {

constexpr std::size_t kFirstArenaBytes = 256 * 1024;
constexpr std::size_t kMaxArenaBytes = 16 * 1024 * 1024;

class VorbisDecoder final : public MemoryDecoder {
 public:
  ~VorbisDecoder() override {
    if (vorbis_) stb_vorbis_close(vorbis_);
  }

  // VORBIS__no_error when open; otherwise stb_vorbis's reason.
  int Open(const unsigned char* data, int size, std::size_t arenaBytes) {
    arena_.resize(arenaBytes);
    const stb_vorbis_alloc alloc{arena_.data(), static_cast<int>(arena_.size())};
    int error = VORBIS__no_error;
    vorbis_ = stb_vorbis_open_memory(data, size, &error, &alloc);
    if (!vorbis_) return error == VORBIS__no_error ? VORBIS_invalid_setup : error;
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis_);
    return SetFormat(info.channels, static_cast<int>(info.sample_rate)) ? VORBIS__no_error
                                                                        : VORBIS_invalid_setup;
  }

  std::size_t Read(float* out, std::size_t frames) override {
    const std::size_t floats = frames * static_cast<std::size_t>(channels());
    const int got = stb_vorbis_get_samples_float_interleaved(
        vorbis_, channels(), out, static_cast<int>(std::min<std::size_t>(floats, INT_MAX)));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  bool Rewind() override { return stb_vorbis_seek_start(vorbis_) != 0; }

 private:
  std::vector<char> arena_;
  stb_vorbis* vorbis_ = nullptr;
};

}  // namespace

std::unique_ptr<MemoryDecoder> OpenVorbisDecoder(const void* data, std::size_t size, int* error) {
  if (!data || size == 0) {
    *error = BASS_ERROR_ILLPARAM;
    return nullptr;
  }
  if (size > INT_MAX) {
    *error = BASS_ERROR_FILEFORM;
    return nullptr;
  }
  for (std::size_t arena = kFirstArenaBytes; arena <= kMaxArenaBytes; arena *= 2) {
    auto decoder = std::make_unique<VorbisDecoder>();
    const int result =
        decoder->Open(static_cast<const unsigned char*>(data), static_cast<int>(size), arena);
    if (result == VORBIS__no_error) return decoder;
    if (result != VORBIS_outofmem) break;
  }
  *error = BASS_ERROR_FILEFORM;
  return nullptr;
}

}  // namespace bexsound
