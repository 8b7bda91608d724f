// stb_vorbis.c - the implementation of Debian's stb_vorbis (libstb-dev), built into the library
// with the options vorbis_decoder.cpp declares it with.
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include <stb_vorbis.h>
