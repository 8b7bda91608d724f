// bass.h - the interface of the Bex sound library (libbexbass.so, bass.dll), version 2.4.
//
// A small music player behind the C interface the engine loads at run time: one output device
// at the rate given to BASS_Init, stereo, and any number of streams decoded from memory blocks,
// mixed, looped without a gap and resampled to the output rate. On Linux the device is SDL2
// audio and libsndfile decodes (Ogg Vorbis, FLAC, WAV, AIFF, MP3); on Windows the device is
// waveOut and stb_vorbis decodes (Ogg Vorbis).
//
// Use:
//   if ((BASS_GetVersion() >> 16) == 0x0204 && BASS_Init(1, 44100, 0, nullptr, nullptr)) {
//     HSTREAM s = BASS_StreamCreateFile(1, block, 0, size, 0);  // block must outlive s
//     BASS_ChannelFlags(s, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
//     BASS_ChannelPlay(s, 1);
//     ...
//     BASS_StreamFree(s);
//     BASS_Free();
//   }
//
// BOOL results and arguments are 1 (TRUE) or 0 (FALSE). Every call may be made from any thread. A
// call that fails returns FALSE, 0 or (DWORD)-1 and leaves the reason for BASS_ErrorGetCode on the
// calling thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#include <wtypes.h>  // DWORD and BOOL as Windows declares them
#else
typedef uint32_t DWORD;
typedef int32_t BOOL;
#endif
typedef uint64_t QWORD;
typedef DWORD HSTREAM;

#if defined(BEXSOUND_BUILDING) && defined(_WIN32)
#define BASSDEF __declspec(dllexport)
#elif defined(BEXSOUND_BUILDING)
#define BASSDEF __attribute__((visibility("default")))
#else
#define BASSDEF
#endif

// Error codes (BASS_ErrorGetCode).
#define BASS_OK 0
#define BASS_ERROR_MEM 1        // out of memory
#define BASS_ERROR_DRIVER 3     // no audio driver could be started
#define BASS_ERROR_HANDLE 5     // not a stream handle
#define BASS_ERROR_INIT 8       // BASS_Init has not succeeded
#define BASS_ERROR_ALREADY 14   // BASS_Init has already succeeded
#define BASS_ERROR_ILLTYPE 19   // attribute not supported
#define BASS_ERROR_ILLPARAM 20  // a parameter is out of range
#define BASS_ERROR_DEVICE 23    // no such device, or it cannot be opened
#define BASS_ERROR_NOTAVAIL 37  // the requested feature is not provided
#define BASS_ERROR_FILEFORM 41  // the data is not music this library can decode

// Channel attributes (BASS_ChannelSetAttribute).
#define BASS_ATTRIB_VOL 2  // volume, 0 (silent) to 1 (full); negative leaves it as it is

// Stream flags (BASS_StreamCreateFile, BASS_ChannelFlags).
#define BASS_SAMPLE_LOOP 4  // start again at the first frame after the last one, without a gap

// Device flags (BASS_DEVICEINFO.flags).
#define BASS_DEVICE_ENABLED 1
#define BASS_DEVICE_DEFAULT 2
#define BASS_DEVICE_INIT 4

// An output device. The texts stay valid until the next BASS_GetDeviceInfo or BASS_Free.
typedef struct BASS_DEVICEINFO {
  const char* name;    // the device's name
  const char* driver;  // the audio driver behind it
  DWORD flags;         // BASS_DEVICE_*
} BASS_DEVICEINFO;

// The interface version in the high word (0x0204), the library's release in the low word.
BASSDEF DWORD BASS_GetVersion(void);

// The calling thread's error code of its last call.
BASSDEF int BASS_ErrorGetCode(void);

// Device 1 (or -1, the default) is the default output device, the only one provided.
BASSDEF BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);

// Opens the output device at `freq` Hz, stereo. `flags`, `win` and `clsid` are not used.
BASSDEF BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid);

// Stops every stream, frees them all and closes the output device.
BASSDEF BOOL BASS_Free(void);

// Stops every stream; the device stays open and BASS_ChannelPlay starts a stream again.
BASSDEF BOOL BASS_Stop(void);

// A stream from `length` bytes at `file` + `offset` (`mem` must be TRUE: files on disk are not
// read). The block is decoded in place, never copied, and must live until BASS_StreamFree or
// BASS_Free. `flags` may hold BASS_SAMPLE_LOOP. Returns 0 on failure.
BASSDEF HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                      DWORD flags);

// Stops and frees a stream; afterwards its block is no longer read.
BASSDEF BOOL BASS_StreamFree(HSTREAM handle);

// Sets an attribute (only BASS_ATTRIB_VOL: values above 1 play at 1).
BASSDEF BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);

// Sets the flags in `mask` to their values in `flags`; returns the flags, or (DWORD)-1.
// A stream is decoded up to about 0.75 s ahead: a loop flag changed now applies at the end that
// the decoding reaches next.
BASSDEF DWORD BASS_ChannelFlags(DWORD handle, DWORD flags, DWORD mask);

// Starts playback: from the first frame when `restart` is set or the stream has ended,
// otherwise where BASS_ChannelStop left it.
BASSDEF BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);

// Stops playback; the position is kept.
BASSDEF BOOL BASS_ChannelStop(DWORD handle);

#ifdef __cplusplus
}
#endif
