// Tests of the sound library: the mixer driven directly (deterministic), and the exported C
// interface on SDL's disk audio driver (real threads, real output device).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "bass.h"
#include "bass_functions.h"
#include "mixer.h"
#include "platform/dynlib.h"
#include "sound_tones.h"

using namespace soundtest;
using bexsound::Mixer;

namespace {

// Output rate of each mixer and device opened here. A file made at this rate needs no resampling,
// so its frames come out one for one and tests can expect exact frame counts.
constexpr int kRate = 44100;

// A mixer with its streams; the test plays the decode and audio threads by calling
// DecodePass and Render itself.
struct MixerRig {
  // The decoder is a parameter so that the same checks run against libsndfile and stb_vorbis.
  explicit MixerRig(bexsound::DecoderOpener openDecoder) : mixer(kRate, openDecoder) {}

  Mixer mixer;
  std::vector<std::vector<unsigned char>> blocks;  // outlive the mixer's streams

  std::uint32_t Load(std::vector<unsigned char> bytes, std::uint32_t flags = 0) {
    // Growing the outer vector moves the inner ones but not their heap storage, so the pointers
    // given to CreateStream for earlier streams stay valid.
    blocks.push_back(std::move(bytes));
    std::uint32_t handle = 0;
    // Has to be EXPECT: the fatal ASSERT macros return without a value and so only compile in void
    // functions. After a failure the caller gets whatever is in the handle, which starts at 0.
    EXPECT_EQ(mixer.CreateStream(blocks.back().data(), blocks.back().size(), flags, &handle),
              BASS_OK);
    return handle;
  }

  // Returns interleaved stereo, two floats a frame. Decoding runs before each chunk of at most 512
  // frames, so the mixer has data ready when the chunk is rendered. The last chunk is cut to fit:
  // Render(1000) mixes 512 and then 488 frames.
  std::vector<float> Render(size_t frames) {
    std::vector<float> out(2 * frames);
    for (size_t done = 0; done < frames; done += 512) {
      mixer.DecodePass();
      mixer.Render(out.data() + 2 * done, std::min<size_t>(512, frames - done));
    }
    return out;
  }
};

// Deriving from the rig as well lets test bodies call Load, Render and mixer directly.
class MixerTest : public ::testing::Test, public MixerRig {
 protected:
  // The default argument also makes this the default constructor that TEST_F needs;
  // VorbisMixerTest passes its own opener instead.
  explicit MixerTest(bexsound::DecoderOpener openDecoder = bexsound::OpenSndfileDecoder)
      : MixerRig(openDecoder) {}
};

struct ToneCase {
  ToneFormat format;
  // Rate stored in the file; the mixer resamples when it differs from kRate.
  int fileRate;
  int channels;
};

// Every format, mono and stereo, at the output rate and resampled up and down: the tone keeps
// its frequency and level, and looping over the file's end leaves no gap or click.
void ExpectToneLoopsWithoutGap(MixerRig& test, const ToneCase& c) {
  Mixer& mixer = test.mixer;
  const double frequency = 500, amplitude = 0.5;
  // A whole number of cycles makes the last sample lead straight into the first, so a jump at the
  // seam can only come from decoding, resampling or looping. At 22050 Hz a cycle is 44.1 frames,
  // and 2205 frames hold 50 of them.
  const int frames = c.fileRate / 10;  // 0.1 s: exactly 50 cycles
  const std::uint32_t stream =
      test.Load(MakeTone(c.format, c.fileRate, c.channels, frequency, amplitude, frames));
  ASSERT_NE(stream, 0u);
  std::uint32_t flags = 0;
  // Loaded without flags, then switched to looping here, so this also covers setting a flag on an
  // existing stream.
  ASSERT_EQ(mixer.SetFlags(stream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP, &flags), BASS_OK);
  EXPECT_EQ(flags, static_cast<std::uint32_t>(BASS_SAMPLE_LOOP));
  ASSERT_EQ(mixer.Play(stream, true), BASS_OK);

  // Half a second: five passes over the loop seam.
  const std::vector<float> out = test.Render(kRate / 2);
  // Lossy codecs start with a short fade-in; measure past it.
  const size_t skip = c.format.lossy ? 4096 : 0;
  const float* steady = out.data() + 2 * skip;
  const size_t steadyFrames = out.size() / 2 - skip;
  // Allows 2.5 Hz either way. Silence or repeated samples at the seams would shift the measured
  // frequency.
  EXPECT_NEAR(Frequency(steady, steadyFrames, kRate), frequency, frequency * 0.005);
  // A sine's RMS is its amplitude over the square root of two, here 0.354. The tolerance is 0.005,
  // or 0.025 for lossy formats.
  EXPECT_NEAR(Rms(steady, steadyFrames), amplitude / std::sqrt(2.0),
              amplitude * (c.format.lossy ? 0.05 : 0.01));
  // The steepest change between neighbouring samples of a sine is amplitude times phase advance
  // per sample: 0.5 * 0.0712 = 0.0356. The limit is then 0.0374, or 0.0534 for lossy formats. One
  // sample dropped near a zero crossing doubles the step to 0.071 and fails both.
  const double sineStep = amplitude * 2 * std::numbers::pi * frequency / kRate;
  EXPECT_LT(LargestStep(steady, steadyFrames), sineStep * (c.format.lossy ? 1.5 : 1.05));
  // Both output channels must match exactly, whether the file was mono or stereo. ASSERT stops at
  // the first bad frame instead of reporting thousands.
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << "frame " << i / 2;
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within a suite, so two cases may not share format, rate and channel count. A 22050 Hz stereo
// case ends in "_22050_2ch".
std::string ToneCaseName(const ::testing::TestParamInfo<ToneCase>& info) {
  return std::string(info.param.format.name) + "_" + std::to_string(info.param.fileRate) + "_" +
         std::to_string(info.param.channels) + "ch";
}

// MixerTest already derives from ::testing::Test, so only the parameter interface is added, which
// supplies GetParam.
class MixerToneTest : public MixerTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(MixerToneTest, PlaysToneAtItsFrequencyAndLevelAndLoopsWithoutGap) {
  ExpectToneLoopsWithoutGap(*this, GetParam());
}

// 22050 and 32000 Hz files are resampled up, 48000 and 96000 Hz files down, and 44100 Hz files
// pass at their own rate.
INSTANTIATE_TEST_SUITE_P(Formats, MixerToneTest,
                         ::testing::Values(ToneCase{kWav, 44100, 1}, ToneCase{kWav, 22050, 2},
                                           ToneCase{kWav, 48000, 1}, ToneCase{kOgg, 44100, 2},
                                           ToneCase{kOgg, 32000, 1}, ToneCase{kFlac, 44100, 1},
                                           ToneCase{kAiff, 96000, 2}, ToneCase{kMp3, 44100, 1}),
                         ToneCaseName);

TEST_F(MixerTest, StreamWithoutLoopPlaysEachFrameOnceThenStops) {
  const int frames = 3000;
  const auto bytes = MakeTone(kWav, kRate, 1, 441, 0.5, frames);
  const std::uint32_t stream = Load(bytes);
  ASSERT_EQ(mixer.Play(stream, true), BASS_OK);
  const std::vector<float> out = Render(8000);
  // The span's end is one past the last sounding frame. At 441 Hz a cycle is 100 frames, so 3000
  // frames are 30 cycles and frame 2999 is just short of the zero crossing, not zero itself. That
  // lets the end be checked to the frame.
  const SoundSpan span = FindSound(out);
  EXPECT_EQ(span.begin, 1u);  // the first sample of a sine is 0
  EXPECT_EQ(span.end, static_cast<size_t>(frames));
  EXPECT_FALSE(mixer.IsPlaying(stream));
}

TEST_F(MixerTest, PlayWithRestartStartsAgainFromTheFirstFrame) {
  const std::uint32_t stream = Load(MakeTone(kWav, kRate, 1, 441, 0.5, kRate));
  ASSERT_EQ(mixer.Play(stream, true), BASS_OK);
  const std::vector<float> first = Render(2000);
  Render(5000);
  ASSERT_EQ(mixer.Play(stream, true), BASS_OK);
  // Compared for exact equality, so the second pass has to put the same samples through the same
  // arithmetic as the first.
  EXPECT_EQ(Render(2000), first);
}

TEST_F(MixerTest, StopSilencesAndPlayWithoutRestartResumesWhereItStopped) {
  const std::uint32_t stream = Load(MakeTone(kWav, kRate, 1, 441, 0.5, kRate));
  ASSERT_EQ(mixer.Play(stream, true), BASS_OK);
  std::vector<float> out = Render(1000);
  ASSERT_EQ(mixer.Stop(stream), BASS_OK);
  // The temporary vector lives until the whole expression has been evaluated, so its data stays
  // valid while Silent reads it.
  EXPECT_TRUE(Silent(Render(1000).data(), 1000));
  ASSERT_EQ(mixer.Play(stream, false), BASS_OK);
  const std::vector<float> resumed = Render(1000);
  // The two parts are joined so that the step from frame 999 to frame 1000, across the stop, is
  // measured like the others.
  out.insert(out.end(), resumed.begin(), resumed.end());
  EXPECT_LT(LargestStep(out.data(), out.size() / 2),
            0.5 * 2 * std::numbers::pi * 441 / kRate * 1.05);
}

TEST_F(MixerTest, PlayWithoutRestartWhileDecodedToTheEndKeepsPlaying) {
  const std::uint32_t stream = Load(MakeTone(kWav, kRate, 1, 441, 0.5, 3000));
  ASSERT_EQ(mixer.Play(stream, true), BASS_OK);
  std::vector<float> out = Render(1000);  // the whole stream is decoded by now
  // The decoder has reached the end here, but 2000 frames are still waiting to be heard. Play must
  // not take the finished decoder for a finished stream.
  ASSERT_EQ(mixer.Play(stream, false), BASS_OK);
  const std::vector<float> rest = Render(4000);
  out.insert(out.end(), rest.begin(), rest.end());
  // Frames before and after the second Play add up to the file's length. A restart would move the
  // end to 4000, and dropping the decoded remainder would leave it near 1000; the 5000 rendered
  // frames leave room to see either.
  EXPECT_EQ(FindSound(out).end, 3000u);
}

TEST_F(MixerTest, PlayAfterTheEndStartsAgain) {
  const std::uint32_t stream = Load(MakeTone(kWav, kRate, 1, 441, 0.5, 1000));
  ASSERT_EQ(mixer.Play(stream, true), BASS_OK);
  Render(3000);
  ASSERT_FALSE(mixer.IsPlaying(stream));
  // With nothing left to resume, Play starts from the beginning even though no restart is asked
  // for.
  ASSERT_EQ(mixer.Play(stream, false), BASS_OK);
  EXPECT_EQ(FindSound(Render(3000)).end, 1000u);
}

TEST_F(MixerTest, FlagsChangeOnlyWhatTheMaskSelects) {
  const std::uint32_t stream = Load(MakeTone(kWav, kRate, 1, 441, 0.5, 1000), BASS_SAMPLE_LOOP);
  std::uint32_t flags = 0;
  // A zero mask changes nothing and makes the call a plain read of the flags.
  ASSERT_EQ(mixer.SetFlags(stream, 0, 0, &flags), BASS_OK);
  EXPECT_EQ(flags, static_cast<std::uint32_t>(BASS_SAMPLE_LOOP));
  ASSERT_EQ(mixer.Play(stream, true), BASS_OK);
  // Five passes over the 1000-frame tone fill the 5000 frames to the last one.
  EXPECT_EQ(FindSound(Render(5000)).end, 5000u);  // still looping
  // The bit is in the mask but not in the value, so it is cleared.
  ASSERT_EQ(mixer.SetFlags(stream, 0, BASS_SAMPLE_LOOP, &flags), BASS_OK);
  EXPECT_EQ(flags, 0u);
}

TEST_F(MixerTest, VolumeScalesLevelNegativeKeepsItAboveOneIsFull) {
  const std::uint32_t stream = Load(MakeTone(kWav, kRate, 1, 441, 0.5, kRate));
  const double full = 0.5 / std::sqrt(2.0);
  // The order of the steps matters, since a negative volume keeps what the step before it set. The
  // first -1 finds the initial full volume, the second keeps 0.5, and 3 is limited to 1.
  const struct {
    float volume;
    double level;
  } steps[] = {{-1, full}, {0.5f, full / 2}, {-1, full / 2}, {0, 0}, {3, full}};
  for (const auto& step : steps) {
    ASSERT_EQ(mixer.SetVolume(stream, step.volume), BASS_OK);
    // Restarting puts each measurement on the same stretch of the tone.
    ASSERT_EQ(mixer.Play(stream, true), BASS_OK);
    const std::vector<float> out = Render(4410);
    EXPECT_NEAR(Rms(out.data(), 4410), step.level, 0.01) << "volume " << step.volume;
  }
}

TEST_F(MixerTest, StreamsMixAndFreedStreamsAreGone) {
  const std::uint32_t low = Load(MakeTone(kWav, kRate, 1, 441, 0.25, kRate));
  const std::uint32_t high = Load(MakeTone(kWav, kRate, 1, 441, 0.25, kRate));
  ASSERT_NE(low, high);
  ASSERT_EQ(mixer.Play(low, true), BASS_OK);
  ASSERT_EQ(mixer.Play(high, true), BASS_OK);
  std::vector<float> out = Render(4410);
  // Two equal tones started together sum to amplitude 0.5, an RMS of 0.354; once one is freed the
  // RMS falls to 0.177.
  EXPECT_NEAR(Rms(out.data(), 4410), 0.5 / std::sqrt(2.0), 0.005);  // in phase: amplitudes add
  ASSERT_EQ(mixer.FreeStream(high), BASS_OK);
  out = Render(4410);
  EXPECT_NEAR(Rms(out.data(), 4410), 0.25 / std::sqrt(2.0), 0.005);
  // A freed handle has to stay unknown to later calls, and 0 is never a stream, so both give the
  // same error.
  EXPECT_EQ(mixer.FreeStream(high), BASS_ERROR_HANDLE);
  EXPECT_EQ(mixer.Play(high, true), BASS_ERROR_HANDLE);
  EXPECT_EQ(mixer.Play(0, true), BASS_ERROR_HANDLE);
}

TEST_F(MixerTest, LoudMixIsClampedToFullScale) {
  // The three tones are in phase and peak at 2.7, well past full scale in both directions, so the
  // clamp has to yield exactly 1 and -1.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(mixer.Play(Load(MakeTone(kWav, kRate, 1, 441, 0.9, kRate)), true), BASS_OK);
  const std::vector<float> out = Render(4410);
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 1.0f);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -1.0f);
}

// The Windows library's decoder, stb_vorbis, on the same mixer.
class VorbisMixerTest : public MixerTest {
 protected:
  VorbisMixerTest() : MixerTest(bexsound::OpenVorbisDecoder) {}
};

class VorbisToneTest : public VorbisMixerTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(VorbisToneTest, PlaysToneAtItsFrequencyAndLevelAndLoopsWithoutGap) {
  ExpectToneLoopsWithoutGap(*this, GetParam());
}

// Ogg only: this decoder refuses WAV data, as the damage test below expects.
INSTANTIATE_TEST_SUITE_P(Ogg, VorbisToneTest,
                         ::testing::Values(ToneCase{kOgg, 44100, 2}, ToneCase{kOgg, 32000, 1},
                                           ToneCase{kOgg, 48000, 2}),
                         ToneCaseName);

// Reads from the decoder's current position to its end and leaves it there, so it must be rewound
// before a second call. The loop relies on Read returning 0 at the end.
std::vector<float> DecodeAll(bexsound::MemoryDecoder& decoder) {
  std::vector<float> samples;
  std::vector<float> block(4096 * static_cast<size_t>(decoder.channels()));
  // Read counts frames, not floats: 1000 frames of stereo add 2000 floats. Only that much of the
  // block is copied, since a short read leaves older samples behind it.
  while (const size_t got = decoder.Read(block.data(), 4096))
    samples.insert(samples.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(got * decoder.channels()));
  return samples;
}

// The game's song comes out of stb_vorbis as it comes out of libsndfile, and again after a
// rewind.
TEST(VorbisDecoderTest, GameSongDecodesAsLibsndfileDecodesIt) {
  std::ifstream file(BEX_SOURCE_DIR "/assets/generated/zelsong.ogg", std::ios::binary);
  const std::vector<unsigned char> song{std::istreambuf_iterator<char>(file), {}};
  // A file that can't be opened also reads as empty and is caught here.
  ASSERT_FALSE(song.empty());
  int error = 0;
  auto reference = bexsound::OpenSndfileDecoder(song.data(), song.size(), &error);
  auto vorbis = bexsound::OpenVorbisDecoder(song.data(), song.size(), &error);
  ASSERT_TRUE(reference && vorbis);
  EXPECT_EQ(vorbis->channels(), reference->channels());
  EXPECT_EQ(vorbis->sampleRate(), reference->sampleRate());
  const std::vector<float> expected = DecodeAll(*reference);
  const std::vector<float> decoded = DecodeAll(*vorbis);
  // Fatal on purpose, since the loop below indexes both vectors with one counter.
  ASSERT_EQ(decoded.size(), expected.size());
  float largestDifference = 0;
  for (size_t i = 0; i < decoded.size(); ++i)
    largestDifference = std::max(largestDifference, std::abs(decoded[i] - expected[i]));
  EXPECT_LT(largestDifference, 1e-3f);
  ASSERT_TRUE(vorbis->Rewind());
  // The same decoder repeating itself must match exactly, unlike the comparison between two
  // decoders, which allows small differences.
  EXPECT_EQ(DecodeAll(*vorbis), decoded);
}

// Damaged music, through each system's decoder: refused, or played up to where it stops making
// sense; never a crash or hang.
TEST(MixerDamageTest, DamagedDataIsRefusedOrEndsCleanly) {
  const auto wav = MakeTone(kWav, kRate, 1, 441, 0.5, kRate);
  const auto ogg = MakeTone(kOgg, kRate, 1, 441, 0.5, kRate);
  std::vector<unsigned char> noise(4000);
  // A fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (auto& b : noise) b = static_cast<unsigned char>(random());
  std::vector<unsigned char> oggNoisyBody = ogg;
  // XOR with a non-zero value is certain to change each byte it touches. The first third, with the
  // start of the file, stays whole, so the damage falls in the later data.
  for (size_t i = ogg.size() / 3; i < ogg.size(); i += 7) oggNoisyBody[i] ^= 0x5A;
  std::vector<unsigned char> oggNoisySetup = ogg;
  // The first 100 bytes stay intact so that the file is still recognised as Ogg and the decoder
  // gets as far as the damaged headers.
  for (size_t i = 100; i < 4000 && i < ogg.size(); i += 13) oggNoisySetup[i] ^= 0x5A;
  // A vendor name in the comment header that claims nearly 2 GB: the allocation of a decoder that
  // adds one for the terminating zero wraps.
  std::vector<unsigned char> oggHugeVendor = ogg;
  // A Vorbis comment header starts with packet type 3 and the word "vorbis"; the vendor name's
  // length follows as four little-endian bytes.
  const unsigned char commentHeader[] = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  const auto comment = std::search(oggHugeVendor.begin(), oggHugeVendor.end(),
                                   std::begin(commentHeader), std::end(commentHeader));
  ASSERT_NE(comment, oggHugeVendor.end());
  // Together with the next line this writes FF FF FF 7F, a length of 2147483647, the largest
  // signed 32-bit value; one more no longer fits.
  std::fill(comment + 7, comment + 10, 0xFF);
  comment[10] = 0x7F;
  // kRefusedOrPlays leaves the choice to the decoder, but the checks that belong to the outcome it
  // picks still apply.
  enum Outcome { kRefused, kPlays, kRefusedOrPlays };
  struct DamageCase {
    const char* name;
    std::vector<unsigned char> bytes;
    Outcome sndfile;
    Outcome vorbis;
  };
  // The short cuts end inside the headers. 20 bytes of WAV hold the 12-byte RIFF header and the
  // 8-byte head of the next chunk, but none of its contents. 60 bytes of Ogg hold the 58-byte
  // identification page and no complete page after it.
  const DamageCase cases[] = {
      {"noise", noise, kRefused, kRefused},
      {"wav header only", {wav.begin(), wav.begin() + 20}, kRefused, kRefused},
      {"ogg first page only", {ogg.begin(), ogg.begin() + 60}, kRefused, kRefused},
      {"wav cut in half", {wav.begin(), wav.begin() + wav.size() / 2}, kPlays, kRefused},
      {"ogg cut in half",
       {ogg.begin(), ogg.begin() + ogg.size() / 2},
       kRefusedOrPlays,
       kRefusedOrPlays},
      {"ogg body damaged", oggNoisyBody, kRefusedOrPlays, kRefusedOrPlays},
      {"ogg vendor name longer than its header", oggHugeVendor, kRefusedOrPlays, kRefused},
      {"ogg set-up damaged", oggNoisySetup, kRefusedOrPlays, kRefusedOrPlays},
  };
  const struct {
    const char* name;
    bexsound::DecoderOpener open;
    // A pointer to member picks the column of expected outcomes for this decoder, read below as
    // c.*decoder.outcome.
    Outcome DamageCase::*outcome;
  } decoders[] = {{"libsndfile", bexsound::OpenSndfileDecoder, &DamageCase::sndfile},
                  {"stb_vorbis", bexsound::OpenVorbisDecoder, &DamageCase::vorbis}};
  for (const auto& decoder : decoders) {
    // One mixer takes all the cases for a decoder in turn, so a damaged stream must not spoil
    // those after it.
    MixerRig test(decoder.open);
    for (const auto& c : cases) {
      const std::string name = std::string(decoder.name) + ": " + c.name;
      const Outcome expected = c.*decoder.outcome;
      std::uint32_t handle = 0;
      // Calls the mixer directly because Load expects success. Looping sends playback back to the
      // start whenever damaged data ends early, which is where a stream yielding few or no frames
      // could hang.
      const int error =
          test.mixer.CreateStream(c.bytes.data(), c.bytes.size(), BASS_SAMPLE_LOOP, &handle);
      if (error != BASS_OK) {
        EXPECT_NE(expected, kPlays) << name;
        EXPECT_EQ(error, BASS_ERROR_FILEFORM) << name;
        // A refused stream must not leave a handle behind.
        EXPECT_EQ(handle, 0u) << name;
        continue;
      }
      EXPECT_NE(expected, kRefused) << name;
      ASSERT_EQ(test.mixer.Play(handle, true), BASS_OK);
      const std::vector<float> out = test.Render(2 * kRate);
      // Written as two comparisons that must both hold, so a NaN fails too.
      for (float s : out) ASSERT_TRUE(s >= -1 && s <= 1) << name;
      EXPECT_EQ(test.mixer.FreeStream(handle), BASS_OK);
    }
    std::uint32_t handle = 0;
    // A null block or a zero length is a bad argument, reported differently from data in an
    // unknown format.
    EXPECT_EQ(test.mixer.CreateStream(nullptr, 10, 0, &handle), BASS_ERROR_ILLPARAM);
    EXPECT_EQ(test.mixer.CreateStream(wav.data(), 0, 0, &handle), BASS_ERROR_ILLPARAM);
  }
}

// The exported interface, loaded as the engine loads it, on SDL's disk audio driver.
class BassApiTest : public ::testing::Test, public soundtest::BassFunctions {
 protected:
  void SetUp() override {
    library = platform::LoadDynamicLibrary(BEX_DIST_DIR "/libbexbass.so");
    ASSERT_NE(library, nullptr);
    // Fills in the function pointers inherited from BassFunctions, which the tests then call as
    // Init, Free and so on.
    ResolveAll([this](const char* name) { return platform::FindDynamicSymbol(library, name); });
    // Turns a non-fatal failure while resolving into a fatal one, so GoogleTest skips the test
    // body instead of calling a null pointer.
    ASSERT_FALSE(HasFailure());
    // The process id keeps test processes running at the same time from writing to one file.
    outputFile =
        (std::filesystem::temp_directory_path() / ("bexsound-" + std::to_string(getpid()) + ".raw"))
            .string();
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when Free may still be null. It has to come before
    // unloading, which takes away the code it points to; if nothing is initialised it merely
    // fails.
    if (Free) Free();
    platform::UnloadDynamicLibrary(library);
    std::filesystem::remove(outputFile);
  }
  // Must be called before Init, because SDL picks its audio driver from the environment when its
  // audio is opened.
  void UseDiskOutput(const std::string& path) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  }

  void* library = nullptr;
  std::string outputFile;
};

TEST_F(BassApiTest, ReportsInterfaceVersionTwoFour) {
  // The upper 16 bits hold the interface version; the lower ones are left unchecked.
  EXPECT_EQ(GetVersion() >> 16, 0x0204u);
}

TEST_F(BassApiTest, CallsBeforeInitAndUnopenableDevicesFailWithTheirCodes) {
  // The data is not valid music either, so this also shows that the missing Init is reported
  // first.
  EXPECT_EQ(StreamCreateFile(1, "x", 0, 1, 0), 0u);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_EQ(ChannelPlay(1, 1), 0);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_EQ(Free(), 0);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_INIT);

  // Each failed Init has to leave the library uninitialised, or the next row could report
  // BASS_ERROR_ALREADY instead of its own error.
  const struct {
    const char* driver;
    const char* file;
    int device;
    DWORD rate;
    int error;
  } cases[] = {
      {"disk", "/nonexistent-dir/out.raw", 1, kRate, BASS_ERROR_DEVICE},
      {"no-such-driver", "", 1, kRate, BASS_ERROR_DRIVER},
      {"disk", "", 2, kRate, BASS_ERROR_DEVICE},
      {"disk", "", 1, 0, BASS_ERROR_ILLPARAM},
  };
  for (const auto& c : cases) {
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    // An empty file name stands for the usual writable output file, so those rows fail for their
    // driver, device or rate and not for the path.
    setenv("SDL_DISKAUDIOFILE", *c.file ? c.file : outputFile.c_str(), 1);
    EXPECT_EQ(Init(c.device, c.rate, 0, nullptr, nullptr), 0) << c.driver << " " << c.file;
    EXPECT_EQ(ErrorGetCode(), c.error) << c.driver << " " << c.file;
  }
}

TEST_F(BassApiTest, InitOnceNamesTheDeviceAndRefusesBadStreams) {
  UseDiskOutput(outputFile);
  ASSERT_EQ(Init(1, kRate, 0, nullptr, nullptr), 1);
  EXPECT_EQ(Init(1, kRate, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_ALREADY);
  BASS_DEVICEINFO info{};
  ASSERT_EQ(GetDeviceInfo(1, &info), 1);
  ASSERT_NE(info.name, nullptr);
  EXPECT_STRNE(info.name, "");
  EXPECT_STREQ(info.driver, "disk");
  // Masked because the device may have other flags set too.
  EXPECT_EQ(info.flags & BASS_DEVICE_INIT, static_cast<DWORD>(BASS_DEVICE_INIT));
  EXPECT_EQ(GetDeviceInfo(2, &info), 0);

  const char garbage[] = "not music at all, only words";
  EXPECT_EQ(StreamCreateFile(1, garbage, 0, sizeof garbage, 0), 0u);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_FILEFORM);
  // A first argument of 0 means the second is a path, not a memory block; this is refused as
  // unavailable, not as a missing file.
  EXPECT_EQ(StreamCreateFile(0, "/some/file.ogg", 0, 0, 0), 0u);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  EXPECT_EQ(ChannelSetAttribute(12345, BASS_ATTRIB_VOL, 1), 0);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_HANDLE);
  // Zero is a valid set of flags, so this call signals failure with all bits set.
  EXPECT_EQ(ChannelFlags(12345, 0, 0), static_cast<DWORD>(-1));
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_HANDLE);
}

// A looping Ogg tone through the real device: right pitch and level, no gap at the seams, and
// silence once stopped. The block is offset inside a larger buffer, as the offset argument allows.
TEST_F(BassApiTest, DiskDeviceReceivesTheLoopedToneUntilStopped) {
  UseDiskOutput(outputFile);
  ASSERT_EQ(Init(1, kRate, 0, nullptr, nullptr), 1);
  // The 16 filler bytes are not Ogg data, so ignoring the offset would make the stream start with
  // garbage.
  std::vector<unsigned char> block(16, 0xEE);
  const auto tone = MakeTone(kOgg, kRate, 2, 500, 0.5, kRate / 10);
  block.insert(block.end(), tone.begin(), tone.end());
  const HSTREAM stream = StreamCreateFile(1, block.data(), 16, tone.size(), BASS_SAMPLE_LOOP);
  ASSERT_NE(stream, 0u);
  ASSERT_EQ(ChannelSetAttribute(stream, BASS_ATTRIB_VOL, -1), 1);
  ASSERT_EQ(ChannelPlay(stream, 1), 1);
  // Real time passes here while the library's threads play. The checks below ask for only 0.5 s of
  // the 0.7 s of tone and 0.1 s of the 0.25 s of silence, which leaves room for slow starts and
  // scheduling.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_EQ(ChannelStop(stream), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_EQ(StreamFree(stream), 1);
  // The device is shut down before the file is read, so nothing is still being written to it.
  ASSERT_EQ(Free(), 1);

  const std::vector<float> out = ReadRawStereo(outputFile);
  const SoundSpan span = FindSound(out);
  ASSERT_GT(span.frames(), static_cast<size_t>(kRate / 2));
  EXPECT_GT(out.size() / 2 - span.end, static_cast<size_t>(kRate / 10));  // silence after stop
  // Skips the first 4096 sounding frames because of the codec's fade-in. The assertion above
  // guarantees more than 22050 frames, so the unsigned subtraction on the next line can't wrap.
  const float* steady = out.data() + 2 * (span.begin + 4096);
  const size_t frames = span.frames() - 4096;
  EXPECT_NEAR(Frequency(steady, frames, kRate), 500, 2.5);
  EXPECT_NEAR(Rms(steady, frames), 0.5 / std::sqrt(2.0), 0.025);
  EXPECT_LT(LargestStep(steady, frames), 0.5 * 2 * std::numbers::pi * 500 / kRate * 1.5);
}

}  // namespace

// A process that ends while a stream plays, without BASS_Free: the library's state goes with the
// process, and the device must stop before it. The last exit handler to run (registered before
// the library is loaded) keeps the process alive long enough for a callback on freed state to be
// caught by the address sanitizer. Runs in a fresh child process of its own.
TEST(BassApiExitTest, ProcessEndingWhilePlayingStopsTheDeviceFirst) {
  // This style runs the test program again for the child instead of only forking, so the child
  // doesn't inherit a process that has already used threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells where the child ended: 2 when a function or the device is unavailable, 3
  // when the stream can't be created or played, and 0 after a normal exit with the tone still
  // playing. A crash during exit doesn't give 0 and fails the test.
  EXPECT_EXIT(
      {
        std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
        void* library = platform::LoadDynamicLibrary(BEX_DIST_DIR "/libbexbass.so");
        const auto init = reinterpret_cast<decltype(&BASS_Init)>(
            platform::FindDynamicSymbol(library, "BASS_Init"));
        const auto create = reinterpret_cast<decltype(&BASS_StreamCreateFile)>(
            platform::FindDynamicSymbol(library, "BASS_StreamCreateFile"));
        const auto play = reinterpret_cast<decltype(&BASS_ChannelPlay)>(
            platform::FindDynamicSymbol(library, "BASS_ChannelPlay"));
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!init || !create || !play || !init(1, kRate, 0, nullptr, nullptr)) std::exit(2);
        static const auto tone = MakeTone(kOgg, kRate, 2, 500, 0.5, kRate / 10);
        const HSTREAM stream = create(1, tone.data(), 0, tone.size(), BASS_SAMPLE_LOOP);
        if (!stream || !play(stream, 1)) std::exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
