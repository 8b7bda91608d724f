// bass_api.cpp - the exported C interface: the output device on SDL2 audio and a Mixer.
//
// BASS_Init opens SDL's default output device as stereo float at the requested rate (SDL
// converts to what the hardware takes) and starts the decode thread; the device's callback is
// Mixer::Render. Every call is serialised by one lock, so any thread may call.
#include <SDL.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bass.h"
#include "decode_thread.h"
#include "mixer.h"

#ifndef BEXSOUND_VERSION
#define BEXSOUND_VERSION 0x02040000u
#endif

namespace {

constexpr DWORD kMinRate = 8000;
constexpr DWORD kMaxRate = 384000;
constexpr Uint16 kCallbackFrames = 1024;

struct Output {
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // The device's callback renders from the mixer, so the device stops before the decoder and the
  // mixer go: also when the process ends without BASS_Free and this dies with the library.
  ~Output() {
    if (device) SDL_CloseAudioDevice(device);  // waits for the callback to return
  }

  std::unique_ptr<bexsound::Mixer> mixer;
  std::unique_ptr<bexsound::DecodeThread> decoder;
  SDL_AudioDeviceID device = 0;
};

std::mutex apiMutex;
std::unique_ptr<Output> output;  // set between BASS_Init and BASS_Free
std::string deviceName;
std::string driverName;
thread_local int lastError = BASS_OK;

BOOL Result(int error) {
  lastError = error;
  return error == BASS_OK ? 1 : 0;
}

void SDLCALL AudioCallback(void* mixer, Uint8* stream, int bytes) {
  static_cast<bexsound::Mixer*>(mixer)->Render(
      reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / (2 * sizeof(float)));
}

// The default device's name as the audio driver gives it; drivers without names get a generic one.
void ReadDeviceNames() {
  char* name = nullptr;
  SDL_AudioSpec spec;
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) {
    deviceName = name;
    SDL_free(name);
  } else {
    deviceName = "Default output";
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  driverName = driver ? driver : "";
}

void CloseOutput() {
  output.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

extern "C" {

BASSDEF DWORD BASS_GetVersion(void) {
  return BEXSOUND_VERSION;
}

BASSDEF int BASS_ErrorGetCode(void) {
  return lastError;
}

BASSDEF BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
  std::lock_guard lock(apiMutex);
  if (device != 1) return Result(BASS_ERROR_DEVICE);
  if (!info) return Result(BASS_ERROR_ILLPARAM);
  DWORD flags = BASS_DEVICE_ENABLED | BASS_DEVICE_DEFAULT;
  if (output) {
    flags |= BASS_DEVICE_INIT;
  } else {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Result(BASS_ERROR_DRIVER);
    ReadDeviceNames();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  info->name = deviceName.c_str();
  info->driver = driverName.c_str();
  info->flags = flags;
  return Result(BASS_OK);
}

BASSDEF BOOL BASS_Init(int device, DWORD freq, DWORD, void*, const void*) {
  std::lock_guard lock(apiMutex);
  if (output) return Result(BASS_ERROR_ALREADY);
  if (device != 1 && device != -1) return Result(BASS_ERROR_DEVICE);
  if (freq < kMinRate || freq > kMaxRate) return Result(BASS_ERROR_ILLPARAM);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Result(BASS_ERROR_DRIVER);

  auto opened = std::make_unique<Output>();
  opened->mixer = std::make_unique<bexsound::Mixer>(static_cast<int>(freq));
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(freq);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kCallbackFrames;
  want.callback = AudioCallback;
  want.userdata = opened->mixer.get();
  SDL_AudioSpec have;
  opened->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (opened->device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return Result(BASS_ERROR_DEVICE);
  }
  ReadDeviceNames();
  opened->decoder = std::make_unique<bexsound::DecodeThread>(*opened->mixer);
  SDL_PauseAudioDevice(opened->device, 0);
  output = std::move(opened);
  return Result(BASS_OK);
}

BASSDEF BOOL BASS_Free(void) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  CloseOutput();
  return Result(BASS_OK);
}

BASSDEF BOOL BASS_Stop(void) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  output->mixer->StopAll();
  return Result(BASS_OK);
}

BASSDEF HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                      DWORD flags) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  if (!mem) return Result(BASS_ERROR_NOTAVAIL);
  if (flags & ~static_cast<DWORD>(BASS_SAMPLE_LOOP)) return Result(BASS_ERROR_NOTAVAIL);
  if (!file || length == 0 || length > SIZE_MAX || offset > SIZE_MAX - length)
    return Result(BASS_ERROR_ILLPARAM);
  HSTREAM handle = 0;
  Result(output->mixer->CreateStream(static_cast<const unsigned char*>(file) + offset,
                                     static_cast<std::size_t>(length), flags, &handle));
  return handle;
}

BASSDEF BOOL BASS_StreamFree(HSTREAM handle) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  return Result(output->mixer->FreeStream(handle));
}

BASSDEF BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  if (attrib != BASS_ATTRIB_VOL) return Result(BASS_ERROR_ILLTYPE);
  return Result(output->mixer->SetVolume(handle, value));
}

BASSDEF DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask) {
  std::lock_guard lock(apiMutex);
  if (!output) {
    Result(BASS_ERROR_INIT);
    return static_cast<DWORD>(-1);
  }
  DWORD result = 0;
  if (!Result(output->mixer->SetFlags(handle, flags, mask, &result))) return static_cast<DWORD>(-1);
  return result;
}

BASSDEF BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  return Result(output->mixer->Play(handle, restart != 0));
}

BASSDEF BOOL BASS_ChannelStop(DWORD handle) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  return Result(output->mixer->Stop(handle));
}

}  // extern "C"
