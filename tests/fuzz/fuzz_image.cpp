// Textures from arbitrary bytes: whatever the data, loading must not crash, read past the
// buffer, leak, or leave a texture behind; a texture that loads must be fully readable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fake_texture_device.h"
#include "platform/d3dx8.h"

namespace {

// Feeds each input through the texture loader twice on one fake device: first keeping the file's
// own format with sizes unrestricted, then converting to A8R8G8B8 with power-of-two sizes
// enforced. A refused input is a normal result, provided no texture comes back with it. A broken
// expectation aborts the process, which is how the fuzzer learns of a finding.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_image: %s\n", what);
    std::abort();
  }
}

void LoadAndRead(faketex::FakeDevice& device, const std::uint8_t* data, std::size_t size,
                 D3DFORMAT format) {
  IDirect3DTexture8* texture = nullptr;
  D3DXIMAGE_INFO info{};
  const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
      &device, data, static_cast<UINT>(size), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0, format,
      D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, &info, nullptr, &texture);
  if (FAILED(hr)) {
    Check(texture == nullptr, "a failed load handed out a texture");
    return;
  }
  Check(texture != nullptr, "a successful load gave no texture");
  // The downcast holds because the fake device's CreateTexture makes nothing but FakeTexture
  // objects.
  auto* fake = static_cast<faketex::FakeTexture*>(texture);
  Check(!fake->AnyLocked(), "a level was left locked");
  Check(info.Width > 0 && info.Height > 0, "the image information is empty");
  D3DSURFACE_DESC top{};
  Check(SUCCEEDED(texture->GetLevelDesc(0, &top)), "the top level has no description");
  if (format == D3DFMT_UNKNOWN) {
    Check(top.Format == info.Format, "the file's own format was not kept");
    if (!device.pow2) Check(top.Width == info.Width && top.Height == info.Height, "wrong size");
  }
  // Outside the image (whole DXT blocks of it) the texture is transparent black.
  const bool blocks = platform::facts::IsCompressed(info.Format);
  // Compressed images fill whole 4 x 4 blocks: a width of 5 gives (5 + 3) / 4 * 4 = 8, so columns
  // 5 to 7 may hold decoded texels and only columns from 8 on must be zero.
  const UINT imageWidth = blocks ? (info.Width + 3) / 4 * 4 : info.Width;
  const UINT imageHeight = blocks ? (info.Height + 3) / 4 * 4 : info.Height;
  const auto argb = fake->Argb(0);
  for (UINT y = 0; y < top.Height; ++y) {
    for (UINT x = 0; x < top.Width; ++x) {
      if (x >= imageWidth || y >= imageHeight) {
        Check(argb[std::size_t{y} * top.Width + x] == 0, "the padding is not transparent black");
      }
    }
  }
  for (UINT level = 1; level < texture->GetLevelCount(); ++level) fake->Argb(level);
  Check(texture->Release() == 0, "the caller's texture had extra references");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto device = ComPtr<faketex::FakeDevice>::Attach(new faketex::FakeDevice);
  LoadAndRead(*device.Get(), data, size, D3DFMT_UNKNOWN);
  device->pow2 = true;
  LoadAndRead(*device.Get(), data, size, D3DFMT_A8R8G8B8);
  // FakeTexture's constructor and destructor keep this count, so it also exposes a texture that a
  // failed load created and never released.
  Check(LiveObjects().textures == 0, "a texture was left behind");
  return 0;
}
