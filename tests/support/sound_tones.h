// sound_tones.h - test tones made with libsndfile in memory, and what tests measure in
// rendered sound: frequency, level and the largest jump between neighbouring samples.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace soundtest {

struct ToneFormat {
  const char* name;
  int format;  // SF_FORMAT_* major | subtype
  bool lossy;  // level and seams measured with a wider margin
};

inline const ToneFormat kWav{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false};
inline const ToneFormat kOgg{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true};
inline const ToneFormat kFlac{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false};
inline const ToneFormat kAiff{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false};
inline const ToneFormat kMp3{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true};

// A growing memory file for libsndfile to write into.
class MemoryFile {
 public:
  std::vector<unsigned char> bytes;

  SF_VIRTUAL_IO io() {
    return {[](void* self) { return static_cast<sf_count_t>(Self(self).bytes.size()); },
            [](sf_count_t offset, int whence, void* self) {
              MemoryFile& f = Self(self);
              const sf_count_t base = whence == SEEK_SET ? 0
                                      : whence == SEEK_CUR
                                          ? f.pos
                                          : static_cast<sf_count_t>(f.bytes.size());
              f.pos = std::max<sf_count_t>(0, base + offset);
              return f.pos;
            },
            [](void* ptr, sf_count_t count, void* self) {
              MemoryFile& f = Self(self);
              const sf_count_t n =
                  std::clamp<sf_count_t>(static_cast<sf_count_t>(f.bytes.size()) - f.pos, 0, count);
              if (n > 0) std::memcpy(ptr, f.bytes.data() + f.pos, static_cast<size_t>(n));
              f.pos += n;
              return n;
            },
            [](const void* ptr, sf_count_t count, void* self) {
              MemoryFile& f = Self(self);
              if (f.bytes.size() < static_cast<size_t>(f.pos + count))
                f.bytes.resize(static_cast<size_t>(f.pos + count));
              std::memcpy(f.bytes.data() + f.pos, ptr, static_cast<size_t>(count));
              f.pos += count;
              return count;
            },
            [](void* self) { return Self(self).pos; }};
  }

 private:
  static MemoryFile& Self(void* p) { return *static_cast<MemoryFile*>(p); }
  sf_count_t pos = 0;
};

// A sine of `frequency` Hz and peak `amplitude`, `frames` long, encoded as `format`.
inline std::vector<unsigned char> MakeTone(const ToneFormat& format, int rate, int channels,
                                           double frequency, double amplitude, int frames) {
  MemoryFile file;
  SF_VIRTUAL_IO io = file.io();
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format.format;
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (!sf) return {};
  std::vector<float> samples(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[static_cast<size_t>(i) * channels + c] =
          static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  sf_writef_float(sf, samples.data(), frames);
  sf_close(sf);
  return file.bytes;
}

// Frequency of the left channel of interleaved stereo, from its rising zero crossings.
inline double Frequency(const float* stereo, size_t frames, int rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < frames; ++i) {
    const float a = stereo[2 * (i - 1)], b = stereo[2 * i];
    if (a < 0 && b >= 0) {
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * rate / (last - first);
}

// Root mean square of the left channel.
inline double Rms(const float* stereo, size_t frames) {
  double sum = 0;
  for (size_t i = 0; i < frames; ++i) sum += double(stereo[2 * i]) * stereo[2 * i];
  return frames ? std::sqrt(sum / frames) : 0;
}

// Largest difference between neighbouring left samples: a gap or a click shows as a jump far
// above a sine's own step of amplitude * 2 pi f / rate.
inline double LargestStep(const float* stereo, size_t frames) {
  double step = 0;
  for (size_t i = 1; i < frames; ++i)
    step = std::max(step, double(std::fabs(stereo[2 * i] - stereo[2 * (i - 1)])));
  return step;
}

inline bool Silent(const float* stereo, size_t frames) {
  return std::all_of(stereo, stereo + 2 * frames, [](float s) { return s == 0.0f; });
}

// The span of frames from the first to the last one that is not silent.
struct SoundSpan {
  size_t begin = 0;
  size_t end = 0;
  size_t frames() const { return end - begin; }
};
inline SoundSpan FindSound(const std::vector<float>& stereo) {
  SoundSpan span;
  const size_t frames = stereo.size() / 2;
  while (span.begin < frames && stereo[2 * span.begin] == 0 && stereo[2 * span.begin + 1] == 0)
    ++span.begin;
  span.end = frames;
  while (span.end > span.begin && stereo[2 * span.end - 2] == 0 && stereo[2 * span.end - 1] == 0)
    --span.end;
  return span;
}

// The stretches of sound separated by at least `minGap` silent frames.
inline std::vector<SoundSpan> SoundSegments(const std::vector<float>& stereo, size_t minGap) {
  std::vector<SoundSpan> segments;
  const size_t frames = stereo.size() / 2;
  size_t silentRun = minGap;
  for (size_t i = 0; i < frames; ++i) {
    if (stereo[2 * i] == 0 && stereo[2 * i + 1] == 0) {
      ++silentRun;
      continue;
    }
    if (silentRun >= minGap) segments.push_back({i, i});
    segments.back().end = i + 1;
    silentRun = 0;
  }
  return segments;
}

// Raw stereo float frames as SDL's disk audio driver writes them.
inline std::vector<float> ReadRawStereo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float) / 2 * 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace soundtest
