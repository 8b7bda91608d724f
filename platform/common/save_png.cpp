// save_png.cpp - writes a surface to an RGBA PNG file (frame captures, test output).
//
// The file is written by the system's PNG encoder (libpng, or WIC on Windows).
#include <vector>

#include "image_decode.h"
#include "platform/d3dx8.h"
#include "platform/device_facts.h"

bool SaveSurfaceToPng(IDirect3DSurface8* surface, const std::string& path) {
  if (!surface) return false;
  D3DSURFACE_DESC desc{};
  if (FAILED(surface->GetDesc(&desc)) || !platform::facts::IsTextureFormat(desc.Format) ||
      desc.Width == 0 || desc.Height == 0) {
    return false;
  }
  std::vector<std::uint32_t> argb(std::size_t{desc.Width} * desc.Height);
  D3DLOCKED_RECT locked{};
  if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return false;
  const bool readable = locked.pBits != nullptr;
  if (readable) {
    platform::facts::ToArgb32(desc.Format, locked.pBits, locked.Pitch, desc.Width, desc.Height,
                              argb.data());
  }
  surface->UnlockRect();
  if (!readable) return false;

  return platform::image::WritePng(path, argb.data(), desc.Width, desc.Height);
}
