// Every public header of the engine and the platform layer in one translation unit, next to
// host headers that define Windows-like names of their own (TRUE, FALSE, boolean, gboolean):
// built with the host headers first and again with them last, under -Wshadow and -Werror.
#if defined(HOST_HEADERS_FIRST)
#include <glib.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>

#include <jpeglib.h>
#endif

#include "bass.h"
#include "bexCore.h"
#include "bexErrors.h"
#include "bexFont.h"
#include "bexSprite.h"
#include "bexTypes.h"
#include "bexUtils.h"
#include "bexVersion.h"
#include "bexZipPack.h"
#include "platform/d3d8.h"
#include "platform/d3dx8.h"
#include "platform/desktop.h"
#include "platform/device_facts.h"
#include "platform/drivers.h"
#include "platform/dynlib.h"
#include "platform/gl.h"
#include "platform/headless.h"
#include "platform/kernel.h"
#include "platform/scripted.h"
#include "platform/sdl.h"
#include "platform/soft.h"
#include "platform/win32.h"

#if !defined(HOST_HEADERS_FIRST)
#include <glib.h>

#include <cstdio>

#include <jpeglib.h>
#endif

// The names both sides define mean the same.
static_assert(TRUE == 1 && FALSE == 0);
static_assert(sizeof(BOOL) == 4 && sizeof(DWORD) == 4);
