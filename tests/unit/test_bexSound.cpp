// Tests of the engine's music streams: loading the sound library at run time, the log lines of
// every way sound can be unavailable, and real playback through SDL's disk audio driver.
//
// Each test works in its own temporary directory, made the current directory: the engine reads
// loose music files from there. The executable's directory, where the engine finds the library,
// is a folder of its own inside it (the headless desktop's module path).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bexCore.h"
#include "platform/headless.h"
#include "sound_tones.h"

using namespace soundtest;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;
const std::string kNotFound = "\r\nBASS.DLL not found, so expect no sound\r\n";
const std::string kWrongVersion = "\r\nIncorrect BASS.DLL version\r\n";
const std::string kInitFailed = "\r\nBASS init failed, so expect no sound\r\n";

class SoundEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("bexsound-" + std::to_string(getpid()) + "-" + test->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    previousDir = fs::current_path();
    fs::current_path(dir);
    outputFile = (dir / "output.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", outputFile.c_str(), 1);
    platform::headless::Install();
    const fs::path exeDir = dir / "bin";
    fs::create_directories(exeDir);
    platform::headless::config().moduleFileName = (exeDir / "zelgame").string();
    EngineCreate(800, 600, true);
    Engine->logFileName = (dir / "engine.log").string();
  }

  void TearDown() override {
    Engine->Snd_Release();
    EngineFree();
    platform::headless::Uninstall();
    fs::current_path(previousDir);
    fs::remove_all(dir);
  }

  // Copies a build of the library next to the executable under the name the engine loads.
  // A loaded library stays mapped, so each file placed at one path must stay the same build.
  static void PlaceLibrary(const fs::path& file) {
    const fs::path target = ExeDir() / "libbexbass.so";
    if (!fs::exists(target)) fs::copy_file(file, target);
  }
  static fs::path ExeDir() {
    return fs::path(platform::headless::config().moduleFileName).parent_path();
  }
  static void PlaceFile(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::string Log() {
    std::ifstream in(Engine->logFileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Runs `action` and returns what it added to the log.
  template <typename Action>
  std::string Logged(Action action) {
    const std::string before = Log();
    action();
    return Log().substr(before.size());
  }
  // The log's own line end after a message.
  static std::string Line(const std::string& message) { return message + "\r\n"; }

  void StartSound() {
    PlaceLibrary(BEX_DIST_DIR "/libbexbass.so");
    Engine->Snd_Startup();
    ASSERT_NE(bassLibrary, nullptr) << Log();
  }
  // Stops sound and returns what the device received.
  std::vector<float> FinishSound() {
    Engine->Snd_Release();
    return ReadRawStereo(outputFile);
  }
  static void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  fs::path dir;
  fs::path previousDir;
  std::string outputFile;
};

TEST_F(SoundEngineTest, WithoutTheLibrarySoundIsOffAfterOneLine) {
  const std::string logged = Logged([] { Engine->Snd_Startup(); });
  EXPECT_EQ(logged, Line(kNotFound));
  EXPECT_EQ(bassLibrary, nullptr);

  PlaceFile("song.ogg", MakeTone(kOgg, kRate, 2, 440, 0.5, kRate / 10));
  const std::string quiet = Logged([] {
    EXPECT_EQ(Engine->Snd_StreamLoad("song.ogg"), 0u);
    EXPECT_EQ(Engine->Snd_StreamLoad("missing.ogg"), 0u);  // the resources are not asked
    EXPECT_EQ(Engine->Snd_StreamPlay(1, true, -1), 0u);
    Engine->Snd_StreamStop(1);
    Engine->Snd_Release();
  });
  EXPECT_EQ(quiet, "");
  EXPECT_TRUE(Engine->streams.empty());
}

// Each way a present library can fail: its one line, and the library unloaded again.
TEST_F(SoundEngineTest, UnusableLibraryOrDeviceLogsItsLineAndUnloads) {
  const struct {
    const char* name;
    fs::path library;
    const char* deviceFile;
    std::string line;
  } cases[] = {
      {"not a library", "", nullptr, kNotFound},
      {"library without the entry points", BEX_TEST_FOREIGN_LIBRARY, nullptr, kNotFound},
      {"another interface version", BEX_TEST_SOUNDLIB_OTHER_VERSION, nullptr, kWrongVersion},
      {"device cannot be opened", BEX_DIST_DIR "/libbexbass.so", "/nonexistent-dir/out.raw",
       kInitFailed},
  };
  for (const auto& c : cases) {
    fs::create_directory(dir / c.name);
    platform::headless::config().moduleFileName = (dir / c.name / "zelgame").string();
    if (c.library.empty())
      PlaceFile((ExeDir() / "libbexbass.so").string(), {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    else
      PlaceLibrary(c.library);
    setenv("SDL_DISKAUDIOFILE", c.deviceFile ? c.deviceFile : outputFile.c_str(), 1);
    const std::string logged = Logged([] { Engine->Snd_Startup(); });
    EXPECT_EQ(logged, Line(c.line)) << c.name;
    EXPECT_EQ(bassLibrary, nullptr) << c.name;
    EXPECT_EQ(Engine->Snd_StreamPlay(1, false, -1), 0u) << c.name;
  }
}

TEST_F(SoundEngineTest, StartupNamesTheDeviceOnceAndASecondStartupDoesNothing) {
  Engine->sampleRate = 22050;
  const std::string logged = Logged([this] { StartSound(); });
  const std::string device = "\r\nSound Device: ", rate = Line("Sample rate : 22050\r\n");
  ASSERT_GT(logged.size(), device.size() + 2 + rate.size()) << logged;
  EXPECT_EQ(logged.substr(0, device.size()), device);
  EXPECT_EQ(logged.substr(logged.size() - rate.size()), rate);
  EXPECT_EQ(logged.find("\r\n", device.size()), logged.size() - rate.size() - 2) << logged;
  EXPECT_EQ(Logged([] { Engine->Snd_Startup(); }), "");
  void* library = bassLibrary;
  Engine->Snd_Startup();
  EXPECT_EQ(bassLibrary, library);
}

TEST_F(SoundEngineTest, DamagedOrMissingMusicIsLoggedAndNotLoaded) {
  StartSound();
  const auto ogg = MakeTone(kOgg, kRate, 2, 440, 0.5, kRate / 10);
  std::vector<unsigned char> scrambled = ogg;
  for (size_t i = 0; i < scrambled.size(); i += 3) scrambled[i] ^= 0xA5;
  PlaceFile("truncated.ogg", {ogg.begin(), ogg.begin() + 100});
  PlaceFile("scrambled.ogg", scrambled);
  PlaceFile("notes.txt", {'h', 'e', 'l', 'l', 'o'});
  for (const char* name : {"truncated.ogg", "scrambled.ogg", "notes.txt"}) {
    const std::string logged = Logged([name] { EXPECT_EQ(Engine->Snd_StreamLoad(name), 0u); });
    EXPECT_EQ(logged, Line(std::string("Snd_StreamLoad: cant't create stream (") + name + ")"));
  }
  const std::string logged = Logged([] { EXPECT_EQ(Engine->Snd_StreamLoad("missing.ogg"), 0u); });
  EXPECT_EQ(logged, Line("Can't find resource: missing.ogg"));
  EXPECT_TRUE(Engine->streams.empty());
}

// The tone as WAV and as Ogg: its pitch and level on the device, no gap at the loop seams,
// silence after Snd_StreamStop and the tone from its first sample after the next play.
TEST_F(SoundEngineTest, LoopingSongReachesTheDeviceStopsAndRestarts) {
  for (const ToneFormat& format : {kWav, kOgg}) {
    SCOPED_TRACE(format.name);
    StartSound();
    const std::string name = std::string("song.") + format.name;
    PlaceFile(name, MakeTone(format, kRate, 2, 500, 0.5, kRate / 10));
    const std::uint32_t song = Engine->Snd_StreamLoad(name.c_str());
    ASSERT_NE(song, 0u) << Log();
    ASSERT_EQ(Engine->streams.size(), 1u);
    EXPECT_EQ(Engine->Snd_StreamPlay(song, true, -1), song);
    Wait(600);
    Engine->Snd_StreamStop(song);
    Wait(300);
    EXPECT_EQ(Engine->Snd_StreamPlay(song, false, -1), song);
    Wait(300);
    const std::vector<float> out = FinishSound();
    EXPECT_TRUE(Engine->streams.empty());

    const std::vector<SoundSpan> played = SoundSegments(out, 200);
    ASSERT_EQ(played.size(), 2u);
    const SoundSpan& first = played[0];
    ASSERT_GT(first.frames(), static_cast<size_t>(kRate / 2));
    const size_t skip = format.lossy ? 4096 : 0;
    const float* steady = out.data() + 2 * (first.begin + skip);
    const size_t frames = first.frames() - skip;
    EXPECT_NEAR(Frequency(steady, frames, kRate), 500, 2.5);
    EXPECT_NEAR(Rms(steady, frames), 0.5 / std::sqrt(2.0), format.lossy ? 0.025 : 0.005);
    EXPECT_LT(LargestStep(steady, frames),
              0.5 * 2 * std::numbers::pi * 500 / kRate * (format.lossy ? 1.5 : 1.05));

    // After the stop: a silence, then the tone again from its start.
    const SoundSpan& second = played[1];
    EXPECT_GT(second.begin - first.end, static_cast<size_t>(kRate / 5));
    EXPECT_GT(second.frames(), static_cast<size_t>(kRate / 10));
    if (!format.lossy) {
      EXPECT_NEAR(out[2 * second.begin], 0.5 * std::sin(2 * std::numbers::pi * 500 / kRate), 1e-3);
    }
  }
}

// The library is taken from next to the executable (else the system's library path), never from
// the current directory: one planted there, which leaves a file in it when loaded, never runs.
TEST_F(SoundEngineTest, LibraryInTheCurrentDirectoryIsNeverLoaded) {
  fs::copy_file(BEX_TEST_PLANTED_LIBRARY, dir / "libbexbass.so");
  EXPECT_EQ(Logged([] { Engine->Snd_Startup(); }), Line(kNotFound));
  EXPECT_FALSE(fs::exists(dir / "planted-library-ran")) << "the planted library was loaded";

  PlaceLibrary(BEX_DIST_DIR "/libbexbass.so");
  EXPECT_EQ(Logged([] { Engine->Snd_Startup(); }).find("\r\nSound Device: "), 0u);
  EXPECT_NE(bassLibrary, nullptr);
  EXPECT_FALSE(fs::exists(dir / "planted-library-ran"));
}

// A second play restarts from the beginning; a play without the loop flag keeps a loop set
// before; a stream without it ends by itself.
TEST_F(SoundEngineTest, SecondPlayRestartsAndLoopFlagStaysSet) {
  StartSound();
  PlaceFile("once.wav", MakeTone(kWav, kRate, 1, 500, 0.5, 3 * kRate / 10));
  PlaceFile("loop.wav", MakeTone(kWav, kRate, 1, 500, 0.5, kRate / 10));
  const std::uint32_t once = Engine->Snd_StreamLoad("once.wav");
  ASSERT_NE(once, 0u);
  Engine->Snd_StreamPlay(once, false, -1);
  Wait(150);
  Engine->Snd_StreamPlay(once, false, -1);
  Wait(700);
  std::vector<float> out = FinishSound();
  SoundSpan span = FindSound(out);
  // 0.15 s, then the whole 0.3 s tone again.
  EXPECT_GT(span.frames(), static_cast<size_t>(kRate * 0.4)) << "restart";
  EXPECT_LT(span.frames(), static_cast<size_t>(kRate * 0.65)) << "a stream without loop ends";

  StartSound();
  const std::uint32_t loop = Engine->Snd_StreamLoad("loop.wav");
  ASSERT_NE(loop, 0u);
  Engine->Snd_StreamPlay(loop, true, -1);
  Wait(50);
  Engine->Snd_StreamPlay(loop, false, -1);
  // Longer than the library decodes ahead, so that a cleared flag would show.
  Wait(1500);
  out = FinishSound();
  span = FindSound(out);
  EXPECT_GT(span.frames(), static_cast<size_t>(kRate * 1.3)) << "the loop flag stayed set";
}

// Snd_Release with streams loaded (one playing) frees each block once and leaves sound off;
// the engine's destruction afterwards frees nothing again.
TEST_F(SoundEngineTest, ReleaseWithStreamsLoadedEmptiesTheListAndTurnsSoundOff) {
  StartSound();
  PlaceFile("a.wav", MakeTone(kWav, kRate, 1, 500, 0.5, kRate));
  PlaceFile("b.ogg", MakeTone(kOgg, kRate, 2, 300, 0.5, kRate));
  const std::uint32_t a = Engine->Snd_StreamLoad("a.wav");
  const std::uint32_t b = Engine->Snd_StreamLoad("b.ogg");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  ASSERT_EQ(Engine->streams.size(), 2u);
  Engine->Snd_StreamPlay(b, true, -1);
  Wait(50);
  const std::string logged = Logged([] { Engine->Snd_Release(); });
  EXPECT_EQ(logged, "");
  EXPECT_TRUE(Engine->streams.empty());
  EXPECT_EQ(bassLibrary, nullptr);
  EXPECT_EQ(Engine->Snd_StreamLoad("a.wav"), 0u);
  Engine->Snd_Release();
}

// A holder destroyed while sound is on (as the engine's destructor does with its list) frees
// its stream before its block: the sound stops and the freed block is never read.
TEST_F(SoundEngineTest, HolderFreesItsStreamBeforeItsBlock) {
  StartSound();
  PlaceFile("a.wav", MakeTone(kWav, kRate, 1, 500, 0.5, kRate / 10));
  const std::uint32_t a = Engine->Snd_StreamLoad("a.wav");
  ASSERT_NE(a, 0u);
  Engine->Snd_StreamPlay(a, true, -1);
  Wait(300);
  Engine->streams.clear();
  EXPECT_NE(bassLibrary, nullptr);
  Wait(300);
  const std::vector<float> out = FinishSound();
  const SoundSpan span = FindSound(out);
  EXPECT_GT(span.frames(), static_cast<size_t>(kRate / 5));
  EXPECT_GT(out.size() / 2 - span.end, static_cast<size_t>(kRate / 5));
}

}  // namespace
