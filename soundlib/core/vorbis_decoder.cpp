// vorbis_decoder.cpp - Ogg Vorbis through stb_vorbis, reading the caller's memory block.
//
// stb_vorbis gets a memory arena of its own instead of the heap: its set-up tables and its
// per-packet scratch space then come from a bounded block, so a hostile header cannot ask for
// gigabytes, and nothing is placed on the stack with alloca. The arena starts small and is
// doubled while the file's tables do not fit, up to kMaxArenaBytes.
//
// stb_vorbis trusts the lengths in the comment header: a length near 2^31 wraps the size it
// allocates and it writes past the arena. That header is checked here first, its bytes gathered
// across Ogg pages as stb_vorbis reads them.
#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include <stb_vorbis.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bass.h"
#include "memory_decoder.h"

namespace bexsound {

namespace {

constexpr std::size_t kFirstArenaBytes = 256 * 1024;
constexpr std::size_t kMaxArenaBytes = 16 * 1024 * 1024;

// The lengths of a comment header ("\x03vorbis", vendor, comments, framing bit) all lie inside
// the packet.
bool CommentLengthsFit(const std::vector<unsigned char>& packet) {
  if (packet.size() < 7 || packet[0] != 3 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0)
    return false;
  std::size_t at = 7;
  const auto read32 = [&](std::uint64_t* value) {
    if (packet.size() - at < 4) return false;
    *value = std::uint64_t{packet[at]} | std::uint64_t{packet[at + 1]} << 8 |
             std::uint64_t{packet[at + 2]} << 16 | std::uint64_t{packet[at + 3]} << 24;
    at += 4;
    return true;
  };
  const auto skip = [&](std::uint64_t bytes) {
    if (packet.size() - at < bytes) return false;
    at += static_cast<std::size_t>(bytes);
    return true;
  };
  std::uint64_t length = 0;
  std::uint64_t count = 0;
  if (!read32(&length) || !skip(length) || !read32(&count) || count > (packet.size() - at) / 4)
    return false;
  for (std::uint64_t i = 0; i < count; ++i)
    if (!read32(&length) || !skip(length)) return false;
  return true;
}

// The second packet of the stream (the comment header), from the pages' lacing values, and
// whether its lengths fit; false also when the data ends before it does.
bool CommentHeaderFits(const unsigned char* data, std::size_t size) {
  std::vector<unsigned char> packet;
  int packetIndex = 0;
  std::size_t page = 0;
  while (size - page >= 27 && std::memcmp(data + page, "OggS", 4) == 0) {
    const std::size_t segments = data[page + 26];
    if (size - page - 27 < segments) return false;
    std::size_t body = page + 27 + segments;
    for (std::size_t s = 0; s < segments; ++s) {
      const std::size_t bytes = data[page + 27 + s];
      if (size - body < bytes) return false;
      if (packetIndex == 1) packet.insert(packet.end(), data + body, data + body + bytes);
      body += bytes;
      if (bytes < 255 && packetIndex++ == 1) return CommentLengthsFit(packet);
    }
    page = body;
  }
  return false;
}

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
  if (size > INT_MAX || !CommentHeaderFits(static_cast<const unsigned char*>(data), size)) {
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
