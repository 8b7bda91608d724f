// device_facts.h - what Direct3D 8 fixes about formats, texels and device states, written once
// for both display devices, the D3DX helpers and the desktop code.
//
// Textures keep their texels in the layout of their D3DFORMAT, so LockRect hands out memory in
// that layout (DXT formats as rows of 4x4 blocks); devices sample from, or upload, a 32-bit
// A8R8G8B8 copy. Packing an 8-bit channel into fewer bits rounds to the nearest value, as
// Direct3D's conversion of colours to fixed-point formats does; unpacking replicates the high
// bits, so every packed value comes back exactly.
//
// Device states follow Direct3D 8: SetRenderState and SetTextureStageState check the state
// (and stage), not the value, and keep whatever value they are given. What a device cannot do
// shows when it draws: a draw whose states hold a value these devices do not implement is
// refused with D3DERR_INVALIDCALL and draws nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/d3d8.h"

namespace platform::facts {

// ---- Formats

// A8R8G8B8, X8R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5, A4R4G4B4, DXT1, DXT3, DXT5.
bool IsTextureFormat(D3DFORMAT format);
// The formats Direct3D 8 presents: A8R8G8B8, X8R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5.
bool IsBackBufferFormat(D3DFORMAT format);
// A render-target texture has a back-buffer format (A4R4G4B4 is not one).
bool IsRenderTargetFormat(D3DFORMAT format);
bool HasAlpha(D3DFORMAT format);
bool IsCompressed(D3DFORMAT format);

// ---- Layout

// Bytes from one row to the next in a tightly packed level (for DXT: one row of blocks).
UINT Pitch(D3DFORMAT format, UINT width);
// Rows of Pitch() bytes in a level (for DXT: rows of blocks).
UINT Rows(D3DFORMAT format, UINT height);
// Bytes of a tightly packed width x height level: Pitch x Rows.
UINT LevelBytes(D3DFORMAT format, UINT width, UINT height);
// Where texel (x, y) starts in a level with rows `pitch` bytes apart; for DXT, (x, y) is the
// corner of a block.
std::size_t TexelOffset(D3DFORMAT format, UINT pitch, UINT x, UINT y);
// Whether a level of width x height may be locked over `rect`: inside the level, not empty, and
// on 4x4 block corners for DXT.
bool IsLockRect(D3DFORMAT format, UINT width, UINT height, const RECT& rect);
// Levels from width x height down to 1 x 1.
UINT MipChainLength(UINT width, UINT height);
// The side of mip level `level` of a texture whose top level has side `size`.
constexpr UINT LevelSide(UINT size, UINT level) {
  return size >> level > 0 ? size >> level : 1;
}

// Checks the arguments of IDirect3DDevice8::CreateTexture on a device whose textures are at
// most `maxSide` texels wide and high, and powers of two when `pow2Only`. D3D_OK or
// D3DERR_INVALIDCALL.
HRESULT CheckTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                     D3DPOOL pool, UINT maxSide, bool pow2Only);

// ---- Texels

// `bits`-bit channel of an 8-bit one, to the nearest value; and the 8-bit channel back.
std::uint32_t NarrowChannel(std::uint32_t channel, int bits);
std::uint32_t WidenChannel(std::uint32_t value, int bits);
// One texel of an uncompressed format from 32-bit ARGB (a format without alpha sets its X bits),
// and back (a format without alpha gives alpha 0xFF).
std::uint32_t PackTexel(D3DFORMAT format, std::uint32_t argb);
std::uint32_t UnpackTexel(D3DFORMAT format, std::uint32_t texel);
// Converts one level to A8R8G8B8, dst holding width * height texels.
void ToArgb32(D3DFORMAT format, const void* src, int pitch, UINT width, UINT height,
              std::uint32_t* dst);
// Converts width x height A8R8G8B8 texels to `format` (DXT by a simple block encoder), writing
// Pitch x Rows bytes to dst.
void FromArgb32(D3DFORMAT format, const std::uint32_t* src, UINT width, UINT height,
                std::uint8_t* dst);

// ---- Device states

constexpr std::size_t kRenderStateCount = 256;  // D3DRENDERSTATETYPE values below this exist
constexpr std::size_t kStageStateCount = 32;    // D3DTEXTURESTAGESTATETYPE values below this
using RenderStates = std::array<DWORD, kRenderStateCount>;
using StageStates = std::array<DWORD, kStageStateCount>;

// Direct3D's defaults; depth testing is on when the device has an automatic depth buffer.
void SetDefaultStates(RenderStates& render, StageStates& stage, bool autoDepth);
// Whether SetRenderState / SetTextureStageState accept the state: these devices have one
// texture stage.
bool IsRenderState(D3DRENDERSTATETYPE state);
bool IsStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type);
// Whether the devices implement `value` for the state. States they keep without a meaning (for
// example D3DRS_LIGHTING: vertex colours are used as given) take any value.
bool IsImplemented(D3DRENDERSTATETYPE state, DWORD value);
bool IsImplemented(D3DTEXTURESTAGESTATETYPE type, DWORD value);
// Whether a draw may run with these states: every value implemented.
bool CanDraw(const RenderStates& render, const StageStates& stage);

}  // namespace platform::facts
