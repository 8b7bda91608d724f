// zelsong OUT.ogg
//
// Composes and renders the game's song: a 48-second nocturne in A minor at 80 beats a minute,
// 16 bars of 4/4. A rule-based melody over a fixed chord progression (phrases A A' B A''), a
// soft string pad, a harp arpeggio in eighths and a low heartbeat bass; bell and flute voices
// carry the melody. Every voice and the reverb are rendered circularly (what rings past the end
// sounds again at the start), so the song loops without a seam. Written as Ogg Vorbis, 44.1 kHz
// stereo, through libsndfile.
//
// Exit codes: 0 written, 1 the file could not be written, 2 bad arguments.

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr int kBeatsPerBar = 4;
constexpr int kBars = 16;
constexpr double kBeatSeconds = 0.75;  // 80 beats a minute
constexpr int kBeatFrames = static_cast<int>(kBeatSeconds * kSampleRate);
constexpr int kSongFrames = kBars * kBeatsPerBar * kBeatFrames;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A small deterministic generator, so every run composes the same song on every platform.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  double Uniform() { return (Next() >> 8) / 16777216.0; }
  int Below(int n) { return static_cast<int>(Uniform() * n); }

 private:
  std::uint32_t state_;
};

double MidiToHz(double midi) {
  return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

struct Chord {
  int bass;                  // MIDI note of the bass
  std::array<int, 4> tones;  // pad voicing, MIDI notes
  bool raisedSeventh;        // the dominant's G sharp replaces G in the melody's scale
};

// i VI III v6 | i VI iv V | VI VII v i | iv VII VI V
const std::array<Chord, kBars> kProgression = {{
    {45, {57, 60, 64, 71}, false},  // Am(add9)
    {41, {57, 60, 64, 65}, false},  // Fmaj7
    {48, {55, 60, 62, 64}, false},  // C(add9)
    {47, {55, 59, 62, 67}, false},  // G/B
    {45, {57, 60, 64, 69}, false},  // Am
    {41, {57, 60, 64, 65}, false},  // Fmaj7
    {50, {53, 57, 60, 62}, false},  // Dm7
    {40, {56, 59, 62, 64}, true},   // E7
    {41, {57, 60, 65, 69}, false},  // F
    {43, {59, 62, 67, 71}, false},  // G
    {40, {55, 59, 62, 64}, false},  // Em7
    {45, {57, 60, 64, 69}, false},  // Am
    {50, {53, 57, 62, 64}, false},  // Dm9
    {43, {55, 59, 62, 65}, false},  // G7
    {41, {57, 60, 64, 65}, false},  // Fmaj7
    {40, {56, 59, 62, 64}, true},   // E7, leading back to Am
}};

struct Note {
  double start;   // beats from the song's start
  double length;  // beats
  int midi;
  double velocity;
};

// Pitch classes of the chord's tones, for the melody's strong beats.
bool IsChordTone(const Chord& chord, int midi) {
  for (int tone : chord.tones)
    if ((tone - midi) % 12 == 0) return true;
  return (chord.bass - midi) % 12 == 0;
}

bool InScale(const Chord& chord, int midi) {
  // A natural minor from A: A B C D E F G.
  static constexpr std::array<bool, 12> kMinor = {true,  false, true, true,  false, true,
                                                  false, true,  true, false, true,  false};
  const int pc = ((midi - 57) % 12 + 12) % 12;  // relative to A
  if (chord.raisedSeventh && pc == 10) return false;
  if (chord.raisedSeventh && pc == 11) return true;
  return kMinor[pc];
}

// The nearest note to `target` that passes `accept`, searching outward.
template <typename Accept>
int Nearest(int target, Accept accept) {
  for (int d = 0; d < 12; ++d) {
    if (accept(target + d)) return target + d;
    if (accept(target - d)) return target - d;
  }
  return target;
}

// Rhythms of a two-bar phrase: onsets and lengths in beats.
using Rhythm = std::vector<std::pair<double, double>>;
const Rhythm kRhythmA = {{0, 1.5}, {1.5, 0.5}, {2, 1}, {3, 1}, {4, 2.5}, {6.5, 0.5}, {7, 1}};
const Rhythm kRhythmA2 = {{0, 1}, {1, 1}, {2, 1.5}, {3.5, 0.5}, {4, 3}, {7, 1}};
const Rhythm kRhythmB = {{0, 0.5}, {0.5, 0.5}, {1, 1}, {2, 2}, {4, 1}, {5, 1}, {6, 2}};
const Rhythm kCadence = {{0, 1.5}, {1.5, 0.5}, {2, 2}, {4, 4}};

// One four-bar phrase from bar `firstBar`: the contour rises to `peak` scale steps above `base`
// and settles on a chord tone; strong beats take chord tones, the rest move by step.
void ComposePhrase(std::vector<Note>& melody, Random& random, int firstBar, int base, int peak,
                   const Rhythm& first, const Rhythm& second, int& previous) {
  const std::array<const Rhythm*, 2> halves = {&first, &second};
  for (int half = 0; half < 2; ++half) {
    const Rhythm& rhythm = *halves[half];
    for (std::size_t n = 0; n < rhythm.size(); ++n) {
      const auto [onset, length] = rhythm[n];
      const double beat = (firstBar + half * 2) * kBeatsPerBar + onset;
      const int bar = static_cast<int>(beat / kBeatsPerBar);
      const Chord& chord = kProgression[bar];
      const double t = (half * 8 + onset) / 16.0;  // 0..1 across the phrase
      const double arc = std::sin(std::numbers::pi * std::min(1.0, t * 1.25));
      const int target = base + static_cast<int>(std::lround(arc * peak)) + random.Below(3) - 1;
      const bool strong = std::fmod(onset, 2.0) == 0.0 || length >= 2.0;
      const bool last = half == 1 && n + 1 == rhythm.size();
      int pitch;
      if (last) {
        // The phrase comes to rest on the chord's root or fifth.
        pitch = Nearest(target, [&](int m) {
          const int interval = ((m - chord.bass) % 12 + 12) % 12;
          return interval == 0 || interval == 7;
        });
      } else if (strong) {
        auto chordTone = [&](int m) { return IsChordTone(chord, m) && InScale(chord, m); };
        pitch = Nearest(target, chordTone);
        // Leave a repeated note for the next chord tone along the contour, most of the time.
        if (pitch == previous && random.Uniform() < 0.7) {
          const int direction = target >= previous ? 1 : -1;
          pitch = Nearest(previous + 3 * direction, chordTone);
        }
      } else {
        // A step from the previous note towards the contour, or a neighbour note on a plateau.
        int direction = target > previous ? 1 : (target < previous ? -1 : 0);
        if (direction == 0) direction = random.Uniform() < 0.5 ? 1 : -1;
        pitch = Nearest(previous + direction * 2, [&](int m) { return InScale(chord, m); });
        if (std::abs(pitch - previous) > 4 || pitch == previous)
          pitch = Nearest(previous + direction,
                          [&](int m) { return InScale(chord, m) && m != previous; });
      }
      const double accent = strong ? 0.95 : 0.75;
      melody.push_back({beat, length, pitch, accent * (0.9 + 0.1 * random.Uniform())});
      previous = pitch;
    }
  }
}

std::vector<Note> ComposeMelody() {
  Random random(0x5A454C4Du);  // "ZELM"
  std::vector<Note> melody;
  int previous = 69;
  ComposePhrase(melody, random, 0, 69, 5, kRhythmA, kRhythmA2, previous);  // A
  ComposePhrase(melody, random, 4, 69, 7, kRhythmA, kCadence, previous);   // A'
  ComposePhrase(melody, random, 8, 74, 5, kRhythmB, kRhythmB, previous);   // B, higher
  ComposePhrase(melody, random, 12, 71, 6, kRhythmA, kCadence, previous);  // A'', to E
  return melody;
}

// A stereo buffer that wraps: whatever is mixed past the end lands at the start.
class LoopBuffer {
 public:
  explicit LoopBuffer(int frames) : left_(frames, 0.0), right_(frames, 0.0) {}
  void Add(long frame, double left, double right) {
    const std::size_t i = static_cast<std::size_t>(frame % static_cast<long>(left_.size()));
    left_[i] += left;
    right_[i] += right;
  }
  std::vector<double>& left() { return left_; }
  std::vector<double>& right() { return right_; }
  int frames() const { return static_cast<int>(left_.size()); }

 private:
  std::vector<double> left_, right_;
};

long BeatToFrame(double beat) {
  return std::lround(beat * kBeatFrames);
}

// Equal-power pan, -1 left .. 1 right.
std::pair<double, double> Pan(double pan) {
  const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
  return {std::cos(angle), std::sin(angle)};
}

// Bell: two-operator FM whose brightness fades with the note, plus a soft octave.
void Bell(LoopBuffer& out, const Note& note, double gain, double pan) {
  const double f = MidiToHz(note.midi);
  const double held = note.length * kBeatSeconds;
  const double seconds = held + 2.5;
  const auto [gl, gr] = Pan(pan);
  const long start = BeatToFrame(note.start);
  for (long i = 0; i < static_cast<long>(seconds * kSampleRate); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double attack = std::min(1.0, t / 0.004);
    const double release = t < held ? 1.0 : std::exp(-(t - held) / 0.35);
    const double env = attack * std::exp(-t / 1.4) * release * note.velocity * gain;
    const double index = 0.35 + 1.6 * std::exp(-t / 0.25);
    const double s = std::sin(kTwoPi * f * t + index * std::sin(kTwoPi * f * t)) +
                     0.18 * std::sin(kTwoPi * 2.0 * f * t) * std::exp(-t / 0.5);
    out.Add(start + i, s * env * gl, s * env * gr);
  }
}

// Flute: a breathy sine with gentle vibrato that sustains under the bell.
void Flute(LoopBuffer& out, const Note& note, double gain, double pan, Random& random) {
  const double f = MidiToHz(note.midi);
  const double held = note.length * kBeatSeconds;
  const double seconds = held + 0.6;
  const auto [gl, gr] = Pan(pan);
  const long start = BeatToFrame(note.start);
  double phase = 0.0;
  double breath = 0.0;
  for (long i = 0; i < static_cast<long>(seconds * kSampleRate); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double attack = std::min(1.0, t / 0.08);
    const double release = t < held ? 1.0 : std::exp(-(t - held) / 0.15);
    const double vibrato = 1.0 + 0.004 * std::sin(kTwoPi * 5.0 * t) * std::min(1.0, t / 0.4);
    phase += kTwoPi * f * vibrato / kSampleRate;
    breath = 0.97 * breath + 0.03 * (random.Uniform() * 2.0 - 1.0);
    const double s = std::sin(phase) + 0.12 * std::sin(2.0 * phase) + 0.8 * breath;
    const double env = attack * release * note.velocity * gain;
    out.Add(start + i, s * env * gl, s * env * gr);
  }
}

// Pad: three slightly detuned voices per chord tone, a few soft harmonics, slow swell.
void Pad(LoopBuffer& out, int midi, double startBeat, double beats, double gain, double pan) {
  const double held = beats * kBeatSeconds;
  const double seconds = held + 1.5;
  const long start = BeatToFrame(startBeat);
  const auto [gl, gr] = Pan(pan);
  const std::array<double, 3> detune = {-0.06, 0.0, 0.07};  // semitones
  for (long i = 0; i < static_cast<long>(seconds * kSampleRate); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double attack = 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(1.0, t / 0.9));
    const double release = t < held ? 1.0 : std::exp(-(t - held) / 0.45);
    double s = 0.0;
    for (double d : detune) {
      const double f = MidiToHz(midi + d);
      s += std::sin(kTwoPi * f * t) + 0.25 * std::sin(kTwoPi * 2.0 * f * t) +
           0.08 * std::sin(kTwoPi * 3.0 * f * t);
    }
    const double swell = 0.85 + 0.15 * std::sin(kTwoPi * t / (held + 0.5));
    const double env = attack * release * swell * gain / 3.0;
    out.Add(start + i, s * env * gl, s * env * gr);
  }
}

// Harp: a plucked string (Karplus-Strong) with a soft, damped tone.
void Harp(LoopBuffer& out, int midi, double beat, double gain, double pan, Random& random) {
  const double f = MidiToHz(midi);
  const int period = std::max(2, static_cast<int>(std::lround(kSampleRate / f)));
  std::vector<double> line(period);
  for (double& v : line) v = random.Uniform() * 2.0 - 1.0;
  // Smooth the excitation so the pluck is gentle.
  for (int pass = 0; pass < 3; ++pass)
    for (int k = 1; k < period; ++k) line[k] = 0.5 * (line[k] + line[k - 1]);
  const auto [gl, gr] = Pan(pan);
  const long start = BeatToFrame(beat);
  const long frames = static_cast<long>(2.2 * kSampleRate);
  int pos = 0;
  for (long i = 0; i < frames; ++i) {
    const int next = (pos + 1) % period;
    const double s = line[pos];
    line[pos] = 0.996 * 0.5 * (line[pos] + line[next]);
    pos = next;
    const double fade = i > frames - 4410 ? (frames - i) / 4410.0 : 1.0;
    const double attack = std::min(1.0, i / 40.0);
    out.Add(start + i, s * gain * fade * attack * gl, s * gain * fade * attack * gr);
  }
}

// Bass: a round sine with a touch of second harmonic, a soft heartbeat on beats 1 and 3.
void Bass(LoopBuffer& out, int midi, double beat, double length, double gain) {
  const double f = MidiToHz(midi);
  const double held = length * kBeatSeconds;
  const long start = BeatToFrame(beat);
  for (long i = 0; i < static_cast<long>((held + 0.8) * kSampleRate); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double attack = std::min(1.0, t / 0.02);
    const double release = t < held ? 1.0 : std::exp(-(t - held) / 0.12);
    const double env = attack * std::exp(-t / 0.9) * release * gain;
    const double s = std::sin(kTwoPi * f * t) + 0.3 * std::sin(kTwoPi * 2.0 * f * t);
    out.Add(start + i, s * env, s * env);
  }
}

// Stereo room reverb (parallel combs into series all-passes per channel), run twice around the
// loop so the tail of the end is already ringing at the start.
void Reverb(LoopBuffer& buffer, double wet) {
  const int n = buffer.frames();
  const std::array<std::array<int, 4>, 2> combLengths = {
      {{1557, 1617, 1491, 1422}, {1580, 1640, 1514, 1445}}};
  const std::array<int, 2> allpassLengths = {556, 441};
  std::array<std::vector<double>*, 2> channels = {&buffer.left(), &buffer.right()};
  for (int c = 0; c < 2; ++c) {
    const std::vector<double> dry = *channels[c];
    std::vector<double> wetOut(n, 0.0);
    std::vector<std::vector<double>> combs;
    std::vector<double> combStore(4, 0.0);
    for (int len : combLengths[c]) combs.emplace_back(len * 2, 0.0);
    std::vector<std::vector<double>> allpasses;
    for (int len : allpassLengths) allpasses.emplace_back(len, 0.0);
    std::array<int, 4> combPos{};
    std::array<int, 2> allpassPos{};
    for (long i = 0; i < 2L * n; ++i) {
      const double in = dry[i % n] * 0.25;
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) {
        std::vector<double>& line = combs[k];
        const double out = line[combPos[k]];
        combStore[k] = out * 0.7 + combStore[k] * 0.3;  // damping
        line[combPos[k]] = in + combStore[k] * 0.86;
        combPos[k] = (combPos[k] + 1) % static_cast<int>(line.size());
        sum += out;
      }
      for (int k = 0; k < 2; ++k) {
        std::vector<double>& line = allpasses[k];
        const double delayed = line[allpassPos[k]];
        line[allpassPos[k]] = sum + delayed * 0.5;
        sum = delayed - sum;
        allpassPos[k] = (allpassPos[k] + 1) % static_cast<int>(line.size());
      }
      if (i >= n) wetOut[i - n] = sum;
    }
    for (int i = 0; i < n; ++i) (*channels[c])[i] = dry[i] + wet * wetOut[i];
  }
}

LoopBuffer Render() {
  LoopBuffer song(kSongFrames);
  Random random(0x4D4F5448u);  // "MOTH"

  for (const Note& note : ComposeMelody()) {
    Bell(song, note, 0.16, 0.15);
    Flute(song, {note.start, note.length, note.midi, note.velocity}, 0.045, -0.2, random);
  }
  for (int bar = 0; bar < kBars; ++bar) {
    const Chord& chord = kProgression[bar];
    const double barBeat = bar * kBeatsPerBar;
    for (int v = 0; v < 4; ++v)
      Pad(song, chord.tones[v], barBeat, kBeatsPerBar, 0.045, -0.6 + 0.4 * v);
    // Harp: up and down the chord in eighths, the gentle pulse.
    const std::array<int, 8> pattern = {0, 1, 2, 3, 2, 1, 2, 1};
    const std::array<int, 4> harpTones = {chord.bass + 12, chord.tones[0], chord.tones[1],
                                          chord.tones[2]};
    for (int e = 0; e < 8; ++e) {
      const double accent = e % 2 == 0 ? 1.0 : 0.7;
      Harp(song, harpTones[pattern[e]], barBeat + e * 0.5, 0.09 * accent, 0.5 - 0.12 * e, random);
    }
    Bass(song, chord.bass, barBeat, 1.8, 0.1);
    Bass(song, chord.bass, barBeat + 2, 1.8, 0.07);
  }
  Reverb(song, 0.35);

  double peak = 0.0;
  for (int i = 0; i < song.frames(); ++i)
    peak = std::max({peak, std::abs(song.left()[i]), std::abs(song.right()[i])});
  const double scale = peak > 0.0 ? 0.89 / peak : 1.0;  // -1 dBFS
  for (int i = 0; i < song.frames(); ++i) {
    song.left()[i] *= scale;
    song.right()[i] *= scale;
  }
  return song;
}

// libsndfile gives the Ogg stream a random serial number at every run; a fixed one makes a
// rebuild of the same song the same file, byte for byte. Every page carries the serial and a
// CRC-32 over itself, so each page is patched and its CRC computed again.
constexpr std::uint32_t kStreamSerial = 0x5A454C53;  // "ZELS"

std::uint32_t OggPageCrc(const unsigned char* page, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(page[i]) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

void PutLittleEndian32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool FixStreamSerial(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    unsigned char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
      bytes.insert(bytes.end(), block, block + got);
    std::fclose(in);
  }
  constexpr std::size_t kHeader = 27;  // up to the segment count; the segment table follows
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t left = bytes.size() - at;
    if (left < kHeader || std::memcmp(&bytes[at], "OggS", 4) != 0) return false;
    const std::size_t segments = bytes[at + 26];
    if (left < kHeader + segments) return false;
    std::size_t length = kHeader + segments;
    for (std::size_t i = 0; i < segments; ++i) length += bytes[at + kHeader + i];
    if (left < length) return false;
    PutLittleEndian32(&bytes[at + 14], kStreamSerial);
    PutLittleEndian32(&bytes[at + 22], 0);
    PutLittleEndian32(&bytes[at + 22], OggPageCrc(&bytes[at], length));
    at += length;
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written && !bytes.empty();
}

bool WriteOgg(const std::string& path, LoopBuffer& song) {
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "zelsong: cannot write '%s': %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  double quality = 0.45;
  sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  std::vector<float> frames(static_cast<std::size_t>(song.frames()) * 2);
  for (int i = 0; i < song.frames(); ++i) {
    frames[2 * i] = static_cast<float>(song.left()[i]);
    frames[2 * i + 1] = static_cast<float>(song.right()[i]);
  }
  // The Vorbis encoder takes its input in small blocks; one huge write overruns it.
  constexpr int kChunk = 4096;
  bool ok = true;
  for (int i = 0; i < song.frames() && ok; i += kChunk) {
    const int count = std::min(kChunk, song.frames() - i);
    ok = sf_writef_float(file, frames.data() + 2 * static_cast<std::size_t>(i), count) == count;
  }
  ok = sf_close(file) == 0 && ok && FixStreamSerial(path);
  if (!ok) std::fprintf(stderr, "zelsong: writing '%s' failed\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelsong OUT.ogg\n");
    return 2;
  }
  LoopBuffer song = Render();
  if (!WriteOgg(argv[1], song)) return 1;
  std::printf("zelsong: %.1f s, %d Hz stereo -> %s\n",
              static_cast<double>(song.frames()) / kSampleRate, kSampleRate, argv[1]);
  return 0;
}
