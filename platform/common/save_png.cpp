// save_png.cpp - writes a surface to an RGBA PNG file (frame captures, test output).
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/d3dx8.h"
#include "platform/device_facts.h"

namespace {

void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// No object with a destructor lives in this frame, which libpng may leave by longjmp.
bool Write(std::FILE* file, const std::vector<png_bytep>& rows, UINT width, UINT height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);  // rows hold A8R8G8B8 texels: B, G, R, A in memory
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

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

  std::vector<png_bytep> rows(desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(argb.data() + std::size_t{y} * desc.Width);
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = Write(file, rows, desc.Width, desc.Height);
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);  // no half-written file left behind
  return false;
}
