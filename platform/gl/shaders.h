// shaders.h - the GLSL programs of the OpenGL device (internal to platform/gl).
//
// One vertex stage serves every draw. The fragment stage is compiled per combination of the
// states it depends on, so that a draw runs only the arithmetic of its own texture stage and
// alpha test: a software rasterizer pays for every branch of a general shader on every fragment.
#pragma once

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>

#include "platform/d3d8.h"

namespace platform::gl {

// The states a fragment program is built for.
struct FragmentKey {
  bool hasTexture;        // without a texture, the stage sees white texels
  DWORD colorOp;          // D3DTOP_*, one the devices implement
  bool colorArg1Texture;  // each argument is the texel or the diffuse colour
  bool colorArg2Texture;
  DWORD alphaOp;
  bool alphaArg1Texture;
  bool alphaArg2Texture;
  DWORD alphaFunc;  // D3DCMP_* of the alpha test; D3DCMP_ALWAYS when the test is off

  // A key for the program cache: every field in a few bits.
  std::uint32_t Packed() const {
    return static_cast<std::uint32_t>(hasTexture) | (std::min<DWORD>(colorOp, 15) << 1) |
           (static_cast<std::uint32_t>(colorArg1Texture) << 5) |
           (static_cast<std::uint32_t>(colorArg2Texture) << 6) |
           (std::min<DWORD>(alphaOp, 15) << 7) |
           (static_cast<std::uint32_t>(alphaArg1Texture) << 11) |
           (static_cast<std::uint32_t>(alphaArg2Texture) << 12) |
           (std::min<DWORD>(alphaFunc, 15) << 13);
  }
};

// Whether a D3DTA_* argument names the texel (rather than the diffuse colour).
inline bool IsTextureArg(DWORD arg) {
  return arg == D3DTA_TEXTURE;
}

// The compiled vertex stage; 0 when it does not compile.
GLuint CompileVertexShader();
// The compiled fragment stage for `key`; 0 when it does not compile.
GLuint CompileFragmentShader(const FragmentKey& key);

}  // namespace platform::gl
