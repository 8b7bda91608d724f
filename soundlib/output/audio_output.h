// audio_output.h - what each system's library provides below the C interface: the output
// device that plays a Mixer, and the decoder its streams use.
//
// Linux: SDL2 audio and libsndfile (sdl_output.cpp). Windows: waveOut and stb_vorbis
// (waveout_output.cpp).
#pragma once

#include <memory>
#include <string>

#include "memory_decoder.h"
#include "mixer.h"

namespace bexsound {

struct DeviceNames {
  std::string name;    // the default output device's name
  std::string driver;  // the audio driver behind it
};

// An open output device that calls Mixer::Render for every block it plays.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;  // closes the device; Render is not called afterwards
};

// The names of the default output device; BASS_OK or a BASS_ERROR_* code.
int ReadDefaultDevice(DeviceNames* names);
// Opens the default device, stereo at `rate` Hz, playing `mixer` (which must outlive the
// output), and fills *names. Null, with *error set to a BASS_ERROR_* code, on failure.
std::unique_ptr<AudioOutput> OpenAudioOutput(int rate, Mixer& mixer, DeviceNames* names,
                                             int* error);
// The decoder of this system's streams.
extern const DecoderOpener kSystemDecoder;

}  // namespace bexsound
