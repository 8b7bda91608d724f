// waveout_output.cpp - the Windows library's output on waveOut; streams decoded by stb_vorbis.
//
// The default device (the wave mapper) plays 16-bit stereo PCM from a few buffers in turn. A
// thread of ours waits for the device to hand a buffer back, fills it with Mixer::Render and
// queues it again, so the device always has about kBuffers * kBufferFrames frames ahead.
// waveOut's own callback is not used: most waveOut calls are not allowed inside it.
#include <windows.h>
// mmsystem.h needs the types windows.h declares.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "bass.h"

namespace bexsound {

const DecoderOpener kSystemDecoder = OpenVorbisDecoder;

namespace {

constexpr int kBuffers = 6;
constexpr std::size_t kBufferFrames = 1024;
constexpr DWORD kWaitMilliseconds = 100;

void ReadNames(DeviceNames* names) {
  WAVEOUTCAPSA caps{};
  if (waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps) == MMSYSERR_NOERROR && caps.szPname[0])
    names->name = caps.szPname;
  else
    names->name = "Default output";
  names->driver = "waveOut";
}

class WaveOutput final : public AudioOutput {
 public:
  WaveOutput(Mixer& mixer, HWAVEOUT device, HANDLE bufferDone)
      : mixer_(mixer), device_(device), bufferDone_(bufferDone), mix_(2 * kBufferFrames) {
    for (Buffer& buffer : buffers_) {
      buffer.header.lpData = reinterpret_cast<LPSTR>(buffer.samples.data());
      buffer.header.dwBufferLength = sizeof buffer.samples;
      waveOutPrepareHeader(device_, &buffer.header, sizeof buffer.header);
      buffer.header.dwFlags |= WHDR_DONE;  // free for the feeder's first pass
    }
    feeder_ = std::thread([this] { Feed(); });
  }

  ~WaveOutput() override {
    stopping_ = true;
    SetEvent(bufferDone_);
    feeder_.join();
    waveOutReset(device_);  // hands every queued buffer back
    for (Buffer& buffer : buffers_)
      waveOutUnprepareHeader(device_, &buffer.header, sizeof buffer.header);
    waveOutClose(device_);
    CloseHandle(bufferDone_);
  }

 private:
  struct Buffer {
    WAVEHDR header{};
    std::array<std::int16_t, 2 * kBufferFrames> samples{};
  };

  void Feed() {
    while (!stopping_) {
      for (Buffer& buffer : buffers_) {
        if (stopping_ || !(buffer.header.dwFlags & WHDR_DONE)) continue;
        mixer_.Render(mix_.data(), kBufferFrames);
        // Render keeps samples within -1..1.
        std::transform(mix_.begin(), mix_.end(), buffer.samples.begin(), [](float sample) {
          return static_cast<std::int16_t>(std::lround(sample * 32767.0f));
        });
        buffer.header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
        waveOutWrite(device_, &buffer.header, sizeof buffer.header);
      }
      WaitForSingleObject(bufferDone_, kWaitMilliseconds);
    }
  }

  Mixer& mixer_;
  HWAVEOUT device_;
  HANDLE bufferDone_;  // signalled by the device whenever it is done with a buffer
  std::array<Buffer, kBuffers> buffers_;
  std::vector<float> mix_;
  std::atomic<bool> stopping_{false};
  std::thread feeder_;
};

}  // namespace

int ReadDefaultDevice(DeviceNames* names) {
  if (waveOutGetNumDevs() == 0) return BASS_ERROR_DEVICE;
  ReadNames(names);
  return BASS_OK;
}

std::unique_ptr<AudioOutput> OpenAudioOutput(int rate, Mixer& mixer, DeviceNames* names,
                                             int* error) {
  if (waveOutGetNumDevs() == 0) {
    *error = BASS_ERROR_DEVICE;
    return nullptr;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = static_cast<DWORD>(rate);
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  HANDLE bufferDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!bufferDone) {
    *error = BASS_ERROR_MEM;
    return nullptr;
  }
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(bufferDone), 0,
                  CALLBACK_EVENT) != MMSYSERR_NOERROR) {
    CloseHandle(bufferDone);
    *error = BASS_ERROR_DEVICE;
    return nullptr;
  }
  ReadNames(names);
  return std::make_unique<WaveOutput>(mixer, device, bufferDone);
}

}  // namespace bexsound
