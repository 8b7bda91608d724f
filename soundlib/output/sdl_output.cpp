// sdl_output.cpp - the Linux library's output on SDL2 audio; streams decoded by libsndfile.
//
// SDL's default output device is opened as stereo float at the requested rate (SDL converts to
// what the hardware takes); its callback is Mixer::Render.
#include <SDL.h>

#include "audio_output.h"
#include "bass.h"

namespace bexsound {

const DecoderOpener kSystemDecoder = OpenSndfileDecoder;

namespace {

constexpr Uint16 kCallbackFrames = 1024;

void SDLCALL AudioCallback(void* mixer, Uint8* stream, int bytes) {
  static_cast<Mixer*>(mixer)->Render(reinterpret_cast<float*>(stream),
                                     static_cast<std::size_t>(bytes) / (2 * sizeof(float)));
}

// The default device's name as the audio driver gives it; drivers without names get a generic
// one. The audio subsystem must be initialised.
void ReadNames(DeviceNames* names) {
  char* name = nullptr;
  SDL_AudioSpec spec;
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) {
    names->name = name;
    SDL_free(name);
  } else {
    names->name = "Default output";
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  names->driver = driver ? driver : "";
}

class SdlOutput final : public AudioOutput {
 public:
  explicit SdlOutput(SDL_AudioDeviceID device) : device_(device) {
    SDL_PauseAudioDevice(device, 0);
  }
  ~SdlOutput() override {
    SDL_CloseAudioDevice(device_);  // waits for the callback to return
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

 private:
  SDL_AudioDeviceID device_;
};

}  // namespace

int ReadDefaultDevice(DeviceNames* names) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return BASS_ERROR_DRIVER;
  ReadNames(names);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return BASS_OK;
}

std::unique_ptr<AudioOutput> OpenAudioOutput(int rate, Mixer& mixer, DeviceNames* names,
                                             int* error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kCallbackFrames;
  want.callback = AudioCallback;
  want.userdata = &mixer;
  SDL_AudioSpec have;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    *error = BASS_ERROR_DEVICE;
    return nullptr;
  }
  ReadNames(names);
  return std::make_unique<SdlOutput>(device);
}

}  // namespace bexsound
