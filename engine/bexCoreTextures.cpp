// bexCoreTextures.cpp - textures from images (with a name-keyed cache) and render targets.
#include <cstdlib>
#include <cstring>

#include "bexCore.h"
#include "platform/d3dx8.h"

namespace {

// Cache keys are resource names with A-Z folded to a-z.
std::string CacheKey(const char* name) {
  std::string key(name);
  // "Objects.PNG" and "objects.png" thus share one cache entry; bytes outside A-Z stay as they
  // are.
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Tries two formats in turn and returns null if both fail or there is no device. A DDS file is
// first offered its own format, so compressed data can stay compressed; other images are first
// converted to 32-bit ARGB. With noMipmaps one level is made, otherwise the full chain.
ComPtr<IDirect3DTexture8> CreateFromMemory(IDirect3DDevice8* device, const void* data,
                                           std::uint32_t size, bool noMipmaps) {
  const bool isDds = size >= 4 && std::memcmp(data, "DDS ", 4) == 0;
  const D3DFORMAT order[2] = {isDds ? D3DFMT_UNKNOWN : D3DFMT_A8R8G8B8,
                              isDds ? D3DFMT_A8R8G8B8 : D3DFMT_UNKNOWN};
  ComPtr<IDirect3DTexture8> texture;
  if (!device) return texture;
  for (D3DFORMAT format : order) {
    D3DXIMAGE_INFO info{};
    if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(
            device, data, size, D3DX_DEFAULT, D3DX_DEFAULT, noMipmaps ? 1 : 0, 0, format,
            D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, &info, nullptr,
            texture.ReleaseAndGetAddressOf())))
      return texture;
    texture = nullptr;
  }
  return texture;
}

}  // namespace

// A size above 0 means `name` points at that many image bytes, and the cache is bypassed; with
// size 0 it is a resource name.
ComPtr<IDirect3DTexture8> TbexCore::Tex_LoadImage(const char* name, bool cache, std::uint32_t size,
                                                  bool noMipmaps) {
  if (size > 0) {
    ComPtr<IDirect3DTexture8> texture = CreateFromMemory(device.Get(), name, size, noMipmaps);
    if (!texture) Sys_WriteLog("Can't create texture from memory");
    return texture;
  }

  std::string key;
  if (cache) {
    key = CacheKey(name);
    // The key holds only the name, so a hit keeps the mip levels chosen by the first load.
    for (const TbexTextureEntry& entry : textureHolders)
      if (entry.key == key) return entry.holder->texture;
  }

  std::int32_t length = 0;
  void* block = Res_Fetch(name, &length);
  if (!block) return nullptr;

  ComPtr<IDirect3DTexture8> texture =
      CreateFromMemory(device.Get(), block, static_cast<std::uint32_t>(length), noMipmaps);
  std::free(block);
  if (!texture) Sys_WriteLogFmt("Can't create texture (%s)", name);
  // A failed decode is stored as null too, so later cached requests return null without fetching
  // or logging again. A missing resource returned earlier and is looked up anew.
  if (cache)
    textureHolders.push_back({std::move(key), std::make_unique<TbexTextureHolder>(texture)});
  return texture;
}

std::int32_t TbexCore::Tex_Width(IDirect3DTexture8* texture) {
  D3DSURFACE_DESC desc{};
  if (!texture || FAILED(texture->GetLevelDesc(0, &desc))) return 0;
  return static_cast<std::int32_t>(desc.Width);
}

std::int32_t TbexCore::Tex_Height(IDirect3DTexture8* texture) {
  D3DSURFACE_DESC desc{};
  if (!texture || FAILED(texture->GetLevelDesc(0, &desc))) return 0;
  return static_cast<std::int32_t>(desc.Height);
}

// Drops only the cache's references: a texture that a sprite's quad still holds lives on.
void TbexCore::Tex_FreeAll() {
  textureHolders.clear();
}

void TbexCore::Gfx_FreeRenderTargets() {
  // After this, curTarget may point at a destroyed record, so it is only tested, not dereferenced.
  renderTargets.clear();
  // The records are gone, so a scene must never return to one of them: the screen becomes the
  // current target again, with its own projection (set on the device with the device objects).
  if (curTarget) {
    curTarget = nullptr;
    Gfx_BuildProjection(width, height);
    D3DXMatrixIdentity(&viewMatrix);
  }
}
