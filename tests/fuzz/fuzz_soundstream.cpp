// Fuzz target: arbitrary bytes as a music block. Opens a stream on them with each system's
// decoder (libsndfile, stb_vorbis) and decodes a few blocks through the resampler, across the
// loop seam and after a restart, as playback would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_decoder.h"
#include "stream_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (bexsound::DecoderOpener open : {bexsound::OpenSndfileDecoder, bexsound::OpenVorbisDecoder}) {
    int error = 0;
    auto decoder = open(data, size, &error);
    if (!decoder) continue;
    bexsound::StreamSource source(std::move(decoder), 44100);
    std::vector<float> out(2 * 1024);
    for (int block = 0; block < 4; ++block)
      if (source.Render(out.data(), 1024, true) < 1024) break;
    source.Restart();
    source.Render(out.data(), 1024, false);
  }
  return 0;
}
