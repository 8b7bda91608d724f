// bass_functions.h - the sound library's entry points, resolved by name from a loaded library
// as the engine resolves them, for tests of the library on each system.
#pragma once

#include <gtest/gtest.h>

#include "bass.h"

namespace soundtest {

struct BassFunctions {
  // Resolves every entry point through `find` (name to address); a test failure per missing one.
  template <typename Find>
  void ResolveAll(Find find) {
    Resolve(find, GetVersion, "BASS_GetVersion");
    Resolve(find, ErrorGetCode, "BASS_ErrorGetCode");
    Resolve(find, Init, "BASS_Init");
    Resolve(find, Free, "BASS_Free");
    Resolve(find, Stop, "BASS_Stop");
    Resolve(find, GetDeviceInfo, "BASS_GetDeviceInfo");
    Resolve(find, StreamCreateFile, "BASS_StreamCreateFile");
    Resolve(find, StreamFree, "BASS_StreamFree");
    Resolve(find, ChannelPlay, "BASS_ChannelPlay");
    Resolve(find, ChannelStop, "BASS_ChannelStop");
    Resolve(find, ChannelFlags, "BASS_ChannelFlags");
    Resolve(find, ChannelSetAttribute, "BASS_ChannelSetAttribute");
  }

  decltype(&BASS_GetVersion) GetVersion = nullptr;
  decltype(&BASS_ErrorGetCode) ErrorGetCode = nullptr;
  decltype(&BASS_Init) Init = nullptr;
  decltype(&BASS_Free) Free = nullptr;
  decltype(&BASS_Stop) Stop = nullptr;
  decltype(&BASS_GetDeviceInfo) GetDeviceInfo = nullptr;
  decltype(&BASS_StreamCreateFile) StreamCreateFile = nullptr;
  decltype(&BASS_StreamFree) StreamFree = nullptr;
  decltype(&BASS_ChannelPlay) ChannelPlay = nullptr;
  decltype(&BASS_ChannelStop) ChannelStop = nullptr;
  decltype(&BASS_ChannelFlags) ChannelFlags = nullptr;
  decltype(&BASS_ChannelSetAttribute) ChannelSetAttribute = nullptr;

 private:
  template <typename Find, typename F>
  static void Resolve(Find find, F*& function, const char* name) {
    function = reinterpret_cast<F*>(find(name));
    EXPECT_NE(function, nullptr) << name;
  }
};

}  // namespace soundtest
