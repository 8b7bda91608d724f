// The sound library as the Windows game loads it: bass.dll through LoadLibraryA and
// GetProcAddress, playing on the system's waveOut device (under Wine, its ALSA driver).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bass.h"
#include "bass_functions.h"

namespace {

constexpr DWORD kRate = 44100;

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

class BassDllTest : public ::testing::Test, public soundtest::BassFunctions {
 protected:
  void SetUp() override {
    library = LoadLibraryA(BEX_DIST_DIR "/bass.dll");
    ASSERT_NE(library, nullptr) << "error " << GetLastError();
    ResolveAll([this](const char* name) {
      return reinterpret_cast<void*>(GetProcAddress(library, name));
    });
    ASSERT_FALSE(HasFailure());
  }
  void TearDown() override {
    if (Free) Free();
    if (library) FreeLibrary(library);
  }

  HMODULE library = nullptr;
};

TEST_F(BassDllTest, ReportsInterfaceTwoFourAndRefusesCallsBeforeInit) {
  EXPECT_EQ(GetVersion() >> 16, 0x0204u);
  EXPECT_EQ(StreamCreateFile(1, "x", 0, 1, 0), 0u);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_EQ(ChannelPlay(1, 1), 0);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_EQ(Free(), 0);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_EQ(Init(2, kRate, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_DEVICE);
  EXPECT_EQ(Init(1, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

TEST_F(BassDllTest, InitOnceNamesTheWaveOutDeviceAndRefusesWhatIsNotOggVorbis) {
  ASSERT_EQ(Init(1, kRate, 0, nullptr, nullptr), 1) << "error " << ErrorGetCode();
  EXPECT_EQ(Init(1, kRate, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_ALREADY);
  BASS_DEVICEINFO info{};
  ASSERT_EQ(GetDeviceInfo(1, &info), 1);
  EXPECT_STRNE(info.name, "");
  EXPECT_STREQ(info.driver, "waveOut");
  EXPECT_EQ(info.flags & BASS_DEVICE_INIT, static_cast<DWORD>(BASS_DEVICE_INIT));

  const char garbage[] = "RIFF....WAVEfmt not music at all";
  EXPECT_EQ(StreamCreateFile(1, garbage, 0, sizeof garbage, 0), 0u);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_FILEFORM);
  EXPECT_EQ(StreamCreateFile(0, "C:\\song.ogg", 0, 0, 0), 0u);
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  EXPECT_EQ(ChannelFlags(12345, 0, 0), static_cast<DWORD>(-1));
  EXPECT_EQ(ErrorGetCode(), BASS_ERROR_HANDLE);
}

// A song played once to its end: BEX_SOUND_SONG (the game's song when unset), for
// BEX_SOUND_PLAY_MS, after which the recording script checks what reached the device. The
// block sits at an offset inside a larger buffer, as the offset argument allows. A loop flag
// set and cleared again leaves the stream playing once.
TEST_F(BassDllTest, SongPlaysOnceToItsEnd) {
  const char* songPath = std::getenv("BEX_SOUND_SONG");
  const std::vector<unsigned char> song =
      ReadFile(songPath ? songPath : BEX_SOURCE_DIR "/assets/generated/zelsong.ogg");
  ASSERT_FALSE(song.empty());
  std::vector<unsigned char> block(16, 0xEE);
  block.insert(block.end(), song.begin(), song.end());
  const char* playMs = std::getenv("BEX_SOUND_PLAY_MS");
  const DWORD duration = playMs ? static_cast<DWORD>(std::atoi(playMs)) : 500;

  ASSERT_EQ(Init(1, kRate, 0, nullptr, nullptr), 1) << "error " << ErrorGetCode();
  const HSTREAM stream = StreamCreateFile(1, block.data(), 16, song.size(), 0);
  ASSERT_NE(stream, 0u) << "error " << ErrorGetCode();
  EXPECT_EQ(ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 1), 1);
  EXPECT_EQ(ChannelFlags(stream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP),
            static_cast<DWORD>(BASS_SAMPLE_LOOP));
  EXPECT_EQ(ChannelFlags(stream, 0, BASS_SAMPLE_LOOP), 0u);
  ASSERT_EQ(ChannelPlay(stream, 1), 1);
  Sleep(duration);
  EXPECT_EQ(ChannelStop(stream), 1);
  EXPECT_EQ(Stop(), 1);
  EXPECT_EQ(StreamFree(stream), 1);
  EXPECT_EQ(Free(), 1);
}

}  // namespace
