// bexCoreSound.cpp - music streams through the sound library, which is loaded at run time.
//
// Sound is optional: without the library, with a library of another interface version, or
// without an output device, the engine logs one line and every Snd_ operation does nothing.
// Sound is available exactly while bassLibrary is set. A stream plays from the resource block
// it was made from, so the holder frees the stream before it releases the block.
#include <cstdlib>

#include "bass.h"
#include "bexCore.h"
#include "platform/dynlib.h"

void* bassLibrary = nullptr;

namespace {

// The sound library (platform::kSoundLibraryFile) is looked for next to the executable, then in
// the system's library path (LoadProgramLibrary).
constexpr DWORD kBassInterfaceVersion = 0x0204;

// The library's entry points the engine calls, resolved by name when it is loaded.
struct BassEntryPoints {
  decltype(&BASS_GetVersion) GetVersion;
  decltype(&BASS_GetDeviceInfo) GetDeviceInfo;
  decltype(&BASS_Init) Init;
  decltype(&BASS_Free) Free;
  decltype(&BASS_Stop) Stop;
  decltype(&BASS_StreamCreateFile) StreamCreateFile;
  decltype(&BASS_StreamFree) StreamFree;
  decltype(&BASS_ChannelFlags) ChannelFlags;
  decltype(&BASS_ChannelPlay) ChannelPlay;
  decltype(&BASS_ChannelStop) ChannelStop;
  decltype(&BASS_ChannelSetAttribute) ChannelSetAttribute;
};
BassEntryPoints bass{};

template <typename Function>
bool Resolve(void* library, Function*& function, const char* name) {
  function = reinterpret_cast<Function*>(platform::FindDynamicSymbol(library, name));
  return function != nullptr;
}

bool ResolveAll(void* library) {
  return Resolve(library, bass.GetVersion, "BASS_GetVersion") &&
         Resolve(library, bass.GetDeviceInfo, "BASS_GetDeviceInfo") &&
         Resolve(library, bass.Init, "BASS_Init") && Resolve(library, bass.Free, "BASS_Free") &&
         Resolve(library, bass.Stop, "BASS_Stop") &&
         Resolve(library, bass.StreamCreateFile, "BASS_StreamCreateFile") &&
         Resolve(library, bass.StreamFree, "BASS_StreamFree") &&
         Resolve(library, bass.ChannelFlags, "BASS_ChannelFlags") &&
         Resolve(library, bass.ChannelPlay, "BASS_ChannelPlay") &&
         Resolve(library, bass.ChannelStop, "BASS_ChannelStop") &&
         Resolve(library, bass.ChannelSetAttribute, "BASS_ChannelSetAttribute");
}

}  // namespace

bool LoadBassLibrary() {
  if (bassLibrary) return true;
  void* library = platform::LoadProgramLibrary(platform::kSoundLibraryFile);
  if (!library) return false;
  if (!ResolveAll(library)) {
    platform::UnloadDynamicLibrary(library);
    bass = {};
    return false;
  }
  bassLibrary = library;
  return true;
}

void UnloadBassLibrary() {
  if (bassLibrary) {
    bass.Free();
    platform::UnloadDynamicLibrary(bassLibrary);
    bass = {};
  }
  bassLibrary = nullptr;
}

TbexStreamHolder::TbexStreamHolder(std::uint32_t handle, void* data) : data(data), handle(handle) {}

TbexStreamHolder::~TbexStreamHolder() {
  if (bassLibrary) bass.StreamFree(handle);
  std::free(data);
}

void TbexCore::Snd_Startup() {
  if (bassLibrary) return;
  if (!LoadBassLibrary()) {
    Sys_WriteLog("\r\nBASS.DLL not found, so expect no sound\r\n");
    return;
  }
  if ((bass.GetVersion() >> 16) != kBassInterfaceVersion) {
    Sys_WriteLog("\r\nIncorrect BASS.DLL version\r\n");
    UnloadBassLibrary();
    return;
  }
  if (!bass.Init(1, sampleRate, 0, hWnd, nullptr)) {
    Sys_WriteLog("\r\nBASS init failed, so expect no sound\r\n");
    UnloadBassLibrary();
    return;
  }
  BASS_DEVICEINFO info{};
  bass.GetDeviceInfo(1, &info);
  Sys_WriteLogFmt("\r\nSound Device: %s", info.name ? info.name : "");
  Sys_WriteLogFmt("Sample rate : %d\r\n", static_cast<int>(sampleRate));
}

void TbexCore::Snd_Release() {
  if (!bassLibrary) return;
  bass.Stop();
  bass.Free();
  UnloadBassLibrary();
  // BASS_Free has freed every stream: the holders only release their blocks.
  streams.clear();
}

std::uint32_t TbexCore::Snd_StreamLoad(const char* name) {
  if (!bassLibrary) return 0;
  std::int32_t size = 0;
  void* data = Res_Fetch(name, &size);
  if (!data) return 0;
  const HSTREAM handle =
      bass.StreamCreateFile(1, data, 0, static_cast<QWORD>(static_cast<std::uint32_t>(size)), 0);
  if (!handle) {
    Sys_WriteLogFmt("Snd_StreamLoad: cant't create stream (%s)", name);
    std::free(data);
    return 0;
  }
  streams.push_back(std::make_unique<TbexStreamHolder>(handle, data));
  return handle;
}

std::uint32_t TbexCore::Snd_StreamPlay(std::uint32_t handle, bool loop, std::int32_t volume) {
  if (!bassLibrary) return 0;
  bass.ChannelSetAttribute(handle, BASS_ATTRIB_VOL, static_cast<float>(volume));
  const DWORD loopFlag = loop ? BASS_SAMPLE_LOOP : 0;
  bass.ChannelFlags(handle, loopFlag, loopFlag);
  bass.ChannelPlay(handle, 1);
  return handle;
}

void TbexCore::Snd_StreamStop(std::uint32_t handle) {
  if (bassLibrary) bass.ChannelStop(handle);
}
