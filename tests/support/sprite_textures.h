// sprite_textures.h - what the sprite and animation tests share: an engine without a
// display, and a texture that only knows its size (SizedTexture, from sized_texture.h of the
// platform's support folder).
#pragma once

#include <gtest/gtest.h>

#include "bexCore.h"
#include "platform/d3d8.h"
#include "sized_texture.h"

namespace spritetest {

inline ComPtr<IDirect3DTexture8> MakeTexture(UINT width, UINT height) {
  return ComPtr<IDirect3DTexture8>::Attach(new SizedTexture(width, height));
}

// The references a display object holds right now.
inline ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// An engine that never starts a display: draws outside a scene are ignored, so a sprite's quad
// shows what it would have handed to the renderer.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { EngineCreate(800, 600, true); }
  void TearDown() override { EngineFree(); }
};

}  // namespace spritetest
