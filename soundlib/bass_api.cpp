// bass_api.cpp - the exported C interface: a Mixer, its decode thread and the system's output.
//
// Every call is serialised by one lock, so any thread may call. The output and the decoder are
// the system's own (audio_output.h).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "audio_output.h"
#include "bass.h"
#include "decode_thread.h"
#include "mixer.h"

#ifndef BEXSOUND_VERSION
#define BEXSOUND_VERSION 0x02040000u
#endif

namespace {

constexpr DWORD kMinRate = 8000;
constexpr DWORD kMaxRate = 384000;

// Members are destroyed in reverse: the device stops first, then decoding, then the streams.
struct Output {
  std::unique_ptr<bexsound::Mixer> mixer;
  std::unique_ptr<bexsound::DecodeThread> decoder;
  std::unique_ptr<bexsound::AudioOutput> audio;
};

std::mutex apiMutex;
// Set between BASS_Init and BASS_Free, and deleted only by BASS_Free: a program that exits
// without it may still have the audio thread mixing when static objects are destroyed.
Output* output = nullptr;
bexsound::DeviceNames deviceNames;
thread_local int lastError = BASS_OK;

BOOL Result(int error) {
  lastError = error;
  return error == BASS_OK ? 1 : 0;
}

// At exit the program's own objects are destroyed, among them memory its streams play from. A
// handler registered at the first play runs before the destructors of everything the program made
// until then, and stops the device and the decoding there; the streams stay for a late BASS_Free.
void StopPlayingAtExit() {
  std::lock_guard lock(apiMutex);
  if (!output) return;
  output->audio.reset();
  output->decoder.reset();
}

void StopPlayingAtExitOnce() {
  static const bool registered = std::atexit(StopPlayingAtExit) == 0;
  (void)registered;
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
  } else if (const int error = bexsound::ReadDefaultDevice(&deviceNames); error != BASS_OK) {
    return Result(error);
  }
  info->name = deviceNames.name.c_str();
  info->driver = deviceNames.driver.c_str();
  info->flags = flags;
  return Result(BASS_OK);
}

BASSDEF BOOL BASS_Init(int device, DWORD freq, DWORD, void*, const void*) {
  std::lock_guard lock(apiMutex);
  if (output) return Result(BASS_ERROR_ALREADY);
  if (device != 1 && device != -1) return Result(BASS_ERROR_DEVICE);
  if (freq < kMinRate || freq > kMaxRate) return Result(BASS_ERROR_ILLPARAM);
  auto opened = std::make_unique<Output>();
  opened->mixer =
      std::make_unique<bexsound::Mixer>(static_cast<int>(freq), bexsound::kSystemDecoder);
  int error = BASS_OK;
  opened->audio =
      bexsound::OpenAudioOutput(static_cast<int>(freq), *opened->mixer, &deviceNames, &error);
  if (!opened->audio) return Result(error);
  opened->decoder = std::make_unique<bexsound::DecodeThread>(*opened->mixer);
  output = opened.release();
  return Result(BASS_OK);
}

BASSDEF BOOL BASS_Free(void) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  delete output;
  output = nullptr;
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
  std::uint32_t handle = 0;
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
  std::uint32_t result = 0;
  if (!Result(output->mixer->SetFlags(handle, flags, mask, &result))) return static_cast<DWORD>(-1);
  return result;
}

BASSDEF BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  StopPlayingAtExitOnce();
  return Result(output->mixer->Play(handle, restart != 0));
}

BASSDEF BOOL BASS_ChannelStop(DWORD handle) {
  std::lock_guard lock(apiMutex);
  if (!output) return Result(BASS_ERROR_INIT);
  return Result(output->mixer->Stop(handle));
}

}  // extern "C"
