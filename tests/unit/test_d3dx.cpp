// Textures from PNG, JPEG and DDS files in memory, empty textures, surface capture to PNG, and
// the texel formats, on a fake device that keeps its textures in system memory.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_texture_device.h"
#include "image_files.h"
#include "platform/d3dx8.h"
#include "platform/device_facts.h"

namespace {

using faketex::FakeDevice;
using faketex::FakeTexture;
using imagefiles::Bytes;
using imagefiles::PngSpec;

// Arguments must fit a byte: they are not masked, so a blue of 256 would spill into green.
std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Distinct colours and alphas for images of up to 9 x 7 texels.
std::uint32_t Colourful(UINT x, UINT y) {
  // At (8, 6), the far corner of a 9 x 7 image, the channels are still in range: alpha 255 - 9 *
  // 20 = 75, red 136, green 153, blue 55.
  return Argb(255 - 9 * (x + 2 * y), 17 * x, 17 * (y + 3), 255 - 25 * x);
}
std::uint32_t Opaque(UINT x, UINT y) {
  return Colourful(x, y) | 0xFF000000;
}
// Grey levels that a 2-bit sample can hold: 0, 85, 170, 255.
std::uint32_t Grey(UINT x, UINT y) {
  const std::uint32_t v = 85 * ((x + y) % 4);
  return Argb(0xFF, v, v, v);
}
std::uint32_t GreyWithAlpha(UINT x, UINT y) {
  return (Grey(x, y) & 0xFFFFFF) | ((255 - 40 * x) << 24);
}

class D3dxTexture : public ::testing::Test {
 protected:
  void TearDown() override {
    // The fixture's own references go first, the texture before its device; otherwise the counts
    // below would report them as left behind.
    loaded_ = nullptr;
    device_ = nullptr;
    EXPECT_EQ(LiveObjects().textures, 0) << "a texture was left behind";
    EXPECT_EQ(LiveObjects().surfaces, 0) << "a surface was left behind";
  }

  // Loads `file` the way the engine does: default size, no filtering, managed pool.
  HRESULT Load(const Bytes& file, D3DFORMAT format = D3DFMT_UNKNOWN, UINT mipLevels = 1) {
    info_ = D3DXIMAGE_INFO{};
    // D3DX_DEFAULT for width and height takes the size from the image. A mipLevels of 0 asks for
    // the full chain down to 1 x 1, while the default of 1 asks for the top level alone.
    // ReleaseAndGetAddressOf drops the texture of an earlier load before the call.
    return D3DXCreateTextureFromFileInMemoryEx(
        device_.Get(), file.data(), static_cast<UINT>(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
        mipLevels, 0, format, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, &info_, nullptr,
        loaded_.ReleaseAndGetAddressOf());
  }
  // Valid only after a load that succeeded, since the pointer is null otherwise, and only for
  // textures made by device_, whose real type the cast assumes.
  FakeTexture& Loaded() { return *static_cast<FakeTexture*>(loaded_.Get()); }
  // Expects the load to fail and leave no texture behind. Damage found in the header creates
  // none (`inHeader`); damage found while the texels are decoded releases the one made for them.
  void ExpectRejected(const Bytes& file, D3DFORMAT format = D3DFMT_UNKNOWN, bool inHeader = false) {
    // The old texture is dropped before the counts are taken; Load would release it anyway, and
    // the number of live textures would then fall for that reason alone.
    loaded_ = nullptr;
    const int created = device_->texturesCreated;
    const int live = LiveObjects().textures;
    EXPECT_TRUE(FAILED(Load(file, format)));
    EXPECT_EQ(loaded_, nullptr);
    EXPECT_EQ(LiveObjects().textures, live);
    // Without inHeader the number created is not checked, since a cut file may fail before or
    // after its texture is made.
    if (inHeader) {
      EXPECT_EQ(device_->texturesCreated, created);
    }
  }

  // Attach takes over the reference that new starts with; adding one instead would keep the device
  // alive after the pointer lets go.
  ComPtr<FakeDevice> device_ = ComPtr<FakeDevice>::Attach(new FakeDevice);
  ComPtr<IDirect3DTexture8> loaded_;
  D3DXIMAGE_INFO info_{};
};

// A file that cannot be opened gives an empty result and no error, so callers have to check for
// it.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint32_t> Expected(UINT width, UINT height, const imagefiles::PixelFn& pixels) {
  std::vector<std::uint32_t> out;
  for (UINT y = 0; y < height; ++y) {
    for (UINT x = 0; x < width; ++x) out.push_back(pixels(x, y));
  }
  return out;
}

// The third and fourth values of a spec, where given, ask for interlacing and for a colour key.
// The 5 x 3 images have at most 15 colours, which a 4-bit palette of 16 entries can hold.
struct PngCase {
  const char* name;
  PngSpec spec;
  UINT width, height;
  imagefiles::PixelFn pixels;
  D3DFORMAT ownFormat;  // what D3DFMT_UNKNOWN gives
};

TEST_F(D3dxTexture, PngOfEveryKindDecodesToArgbInTheFileOrTheAskedFormat) {
  // The key is the colour of texel (0, 0), 0x0033FF. That texel must come out with alpha 0 and its
  // colour kept; every other one stays opaque.
  const std::uint32_t keyed = Opaque(0, 0) & 0xFFFFFF;
  // The format an image has of its own follows from its alpha: a channel, a palette with tRNS or a
  // colour key gives A8R8G8B8, and an image without alpha gives X8R8G8B8. Grey samples of 2 bits
  // and samples of 16 bits are brought to 8.
  const PngCase cases[] = {
      {"RGBA 8-bit", {PNG_COLOR_TYPE_RGB_ALPHA, 8}, 5, 3, Colourful, D3DFMT_A8R8G8B8},
      {"RGB 8-bit", {PNG_COLOR_TYPE_RGB, 8}, 5, 3, Opaque, D3DFMT_X8R8G8B8},
      {"RGBA 16-bit", {PNG_COLOR_TYPE_RGB_ALPHA, 16}, 5, 3, Colourful, D3DFMT_A8R8G8B8},
      {"RGB 16-bit", {PNG_COLOR_TYPE_RGB, 16}, 5, 3, Opaque, D3DFMT_X8R8G8B8},
      {"RGB with a colour key",
       {PNG_COLOR_TYPE_RGB, 8, false, true},
       5,
       3,
       [&](UINT x, UINT y) { return x == 0 && y == 0 ? keyed : Opaque(x, y); },
       D3DFMT_A8R8G8B8},
      {"palette with tRNS", {PNG_COLOR_TYPE_PALETTE, 8}, 5, 3, Colourful, D3DFMT_A8R8G8B8},
      {"4-bit palette", {PNG_COLOR_TYPE_PALETTE, 4}, 5, 3, Opaque, D3DFMT_X8R8G8B8},
      {"grey 8-bit", {PNG_COLOR_TYPE_GRAY, 8}, 5, 3, Grey, D3DFMT_X8R8G8B8},
      {"grey 16-bit", {PNG_COLOR_TYPE_GRAY, 16}, 5, 3, Grey, D3DFMT_X8R8G8B8},
      {"grey 2-bit", {PNG_COLOR_TYPE_GRAY, 2}, 5, 3, Grey, D3DFMT_X8R8G8B8},
      {"grey with alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8}, 5, 3, GreyWithAlpha, D3DFMT_A8R8G8B8},
      {"interlaced RGBA", {PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, 9, 7, Colourful, D3DFMT_A8R8G8B8},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = imagefiles::EncodePng(c.width, c.height, c.spec, c.pixels);
    for (D3DFORMAT asked : {D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8}) {
      ASSERT_EQ(Load(file, asked), D3D_OK);
      EXPECT_EQ(Loaded().Format(), asked == D3DFMT_UNKNOWN ? c.ownFormat : asked);
      EXPECT_EQ(Loaded().GetLevelCount(), 1u);
      EXPECT_EQ(Loaded().Argb(0), Expected(c.width, c.height, c.pixels));
      EXPECT_EQ(info_.Width, c.width);
      EXPECT_EQ(info_.Height, c.height);
      // The info describes the file, so it names the image's own format even when the texture was
      // converted to the asked one.
      EXPECT_EQ(info_.Format, c.ownFormat);
      EXPECT_EQ(info_.ImageFileFormat, D3DXIFF_PNG);
    }
  }
}

// Four 16 x 16 quadrants, so that chroma subsampling does not blur the colours checked.
std::uint32_t Quadrants(UINT x, UINT y) {
  static const std::uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Holds for coordinates below 32 only. Texel (20, 4) gives 0 * 2 + 1, green; (4, 20) gives 1 * 2
  // + 0, blue.
  return colours[(y / 16) * 2 + x / 16];
}

// Channels are compared one by one, because in the packed number a difference of 1 in red would
// count as 65536.
void ExpectNear(std::uint32_t actual, std::uint32_t expected, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = (actual >> shift) & 0xFF;
    const int e = (expected >> shift) & 0xFF;
    EXPECT_NEAR(a, e, tolerance) << std::hex << "actual " << actual << ", expected " << expected;
  }
}

TEST_F(D3dxTexture, JpegInColourAndGreyIsOpaqueX8R8G8B8OrConverted) {
  const Bytes colour = imagefiles::EncodeJpeg(32, 32, 3, Quadrants);
  const Bytes grey = imagefiles::EncodeJpeg(
      32, 32, 1, [](UINT x, UINT) { return Argb(0xFF, x * 8, x * 8, x * 8); });
  for (D3DFORMAT asked : {D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8}) {
    ASSERT_EQ(Load(colour, asked), D3D_OK);
    EXPECT_EQ(Loaded().Format(), asked == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : asked);
    EXPECT_EQ(info_.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(info_.ImageFileFormat, D3DXIFF_JPG);
    const auto texels = Loaded().Argb(0);
    // The samples sit 4 texels inside each quadrant, away from the edges where neighbouring
    // colours mix. JPEG is lossy, so the channels need only be within 10.
    for (UINT y : {4u, 20u}) {
      for (UINT x : {4u, 20u}) ExpectNear(texels[y * 32 + x], Quadrants(x, y), 10);
    }

    ASSERT_EQ(Load(grey, asked), D3D_OK);
    const auto greyTexels = Loaded().Argb(0);
    for (UINT x = 0; x < 32; x += 5)
      ExpectNear(greyTexels[5 * 32 + x], Argb(0xFF, x * 8, x * 8, x * 8), 6);
  }
}

TEST_F(D3dxTexture, CmykJpegIsRefused) {
  ExpectRejected(imagefiles::EncodeJpeg(16, 16, 4, Quadrants));
}

// Low byte first, whatever the byte order of the machine: 0xF800 becomes 00 F8. DDS files store
// their numbers that way.
Bytes Le16(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (std::uint16_t v : values) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}
Bytes Le32(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return out;
}
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct DdsCase {
  D3DFORMAT format;
  UINT width, height;
  Bytes texels;
  std::vector<std::uint32_t> argb;
};

// Texels in each stored format and the A8R8G8B8 values they stand for.
std::vector<DdsCase> DdsCases() {
  const std::uint32_t white = 0xFFFFFFFF, black = 0xFF000000;
  // 8 alphas of a DXT5 block with a0 = 255 > a1 = 0, and with a0 = 0 <= a1 = 255.
  const std::uint32_t eight[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  // With a0 > a1, index 2 gives 6 * 255 / 7 = 218, cut and not rounded. With a0 <= a1 just four
  // values lie between the ends, in steps of 255 / 5 = 51, and indices 6 and 7 are fixed at 0 and
  // 255.
  const std::uint32_t six[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  // DXT5 alpha indices 0..7 for texels 0..7, index 0 for the rest: 3 bits each.
  std::uint64_t ramp = 0;
  // Texel i has its index at bit 3 * i, which makes 0xFAC688 for the first eight; the other eight
  // texels keep zero bits. The low six bytes, lowest first, are the index part of a block.
  for (int i = 0; i < 8; ++i) ramp |= std::uint64_t(i) << (3 * i);
  Bytes rampBytes;
  for (int i = 0; i < 6; ++i) rampBytes.push_back(static_cast<std::uint8_t>(ramp >> (8 * i)));
  std::vector<std::uint32_t> dxt5(32);
  for (int i = 0; i < 16; ++i) {
    // The 8 x 4 image has two blocks: texel i of block b is at (b * 4 + i % 4, i / 4).
    for (int b = 0; b < 2; ++b) {
      const std::uint32_t alpha = (b == 0 ? eight : six)[i < 8 ? i : 0];
      dxt5[(i / 4) * 8 + b * 4 + i % 4] = (alpha << 24) | 0x00FF00;
    }
  }
  std::vector<std::uint32_t> dxt3(16);
  // DXT3 stores four bits of alpha for each texel, and 17 times the value spreads 0..15 over
  // 0..255. The two words in the table below, 0x76543210 and 0xFEDCBA98, give texel i the value i.
  for (std::uint32_t i = 0; i < 16; ++i) dxt3[i] = ((i * 17) << 24) | 0xFF0000;
  // Colour indices 0, 1, 2, 3 on the first row, 0 elsewhere.
  const std::uint32_t firstRowRamp = 0xE4;
  // 0xE4 is 11 10 01 00 in binary, lowest pair first, so texels 0 to 3 get indices 0 to 3. Here
  // the first end colour is the greater, and indices 2 and 3 are a third and two thirds of the way
  // to the second: 170 and 85.
  std::vector<std::uint32_t> fourColour(16, white);
  fourColour[1] = black;
  fourColour[2] = 0xFFAAAAAA;
  fourColour[3] = 0xFF555555;
  // With the first end colour not greater than the second, a DXT1 block has three colours: index 2
  // is the mean, 255 / 2 = 127 in red, and index 3 is transparent black.
  std::vector<std::uint32_t> threeColour(16, black);
  threeColour[1] = 0xFFFF0000;
  threeColour[2] = 0xFF7F0000;
  threeColour[3] = 0;

  // Channels of fewer than 8 bits are widened by repeating their top bits. In R5G6B5, 0x8410 has
  // red 16, green 32 and blue 16, which become 0x84, 0x82 and 0x84. In A4R4G4B4 each digit is
  // doubled: 0x123F becomes 0x112233FF. The top bit of X1R5G5B5 is ignored, as 0x801F shows.
  return {
      {D3DFMT_A8R8G8B8,
       2,
       2,
       Le32({0x80FF4020, 0x00000000, 0xFF123456, 0x7F010203}),
       {0x80FF4020, 0x00000000, 0xFF123456, 0x7F010203}},
      {D3DFMT_X8R8G8B8,
       2,
       2,
       Le32({0x12345678, 0, 0xFFABCDEF, 0x7F010203}),
       {0xFF345678, 0xFF000000, 0xFFABCDEF, 0xFF010203}},
      {D3DFMT_R5G6B5,
       2,
       2,
       Le16({0xF800, 0x07E0, 0x001F, 0x8410}),
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF848284}},
      {D3DFMT_X1R5G5B5,
       2,
       2,
       Le16({0x7C00, 0x0000, 0x03E0, 0x801F}),
       {0xFFFF0000, 0xFF000000, 0xFF00FF00, 0xFF0000FF}},
      {D3DFMT_A1R5G5B5,
       2,
       2,
       Le16({0x7C00, 0x8000, 0x83E0, 0x001F}),
       {0x00FF0000, 0xFF000000, 0xFF00FF00, 0x000000FF}},
      {D3DFMT_A4R4G4B4,
       2,
       2,
       Le16({0xF000, 0x0F00, 0x80F0, 0x123F}),
       {0xFF000000, 0x00FF0000, 0x8800FF00, 0x112233FF}},
      {D3DFMT_DXT1, 4, 4, Concat({Le16({0xFFFF, 0x0000}), Le32({firstRowRamp})}), fourColour},
      {D3DFMT_DXT1, 4, 4, Concat({Le16({0x0000, 0xF800}), Le32({firstRowRamp})}), threeColour},
      {D3DFMT_DXT3, 4, 4,
       Concat({Le32({0x76543210, 0xFEDCBA98}), Le16({0xF800, 0x001F}), Le32({0})}), dxt3},
      {D3DFMT_DXT5, 8, 4,
       Concat({Bytes{255, 0}, rampBytes, Le16({0x07E0, 0}), Le32({0}), Bytes{0, 255}, rampBytes,
               Le16({0x07E0, 0}), Le32({0})}),
       dxt5},
  };
}

TEST_F(D3dxTexture, DdsKeepsItsOwnFormatOrConvertsToArgb) {
  for (const DdsCase& c : DdsCases()) {
    SCOPED_TRACE(testing::Message() << "format " << std::hex << c.format);
    const Bytes file =
        imagefiles::MakeDds(c.width, c.height, imagefiles::DdsFormatOf(c.format), 1, c.texels);
    ASSERT_EQ(Load(file, D3DFMT_UNKNOWN), D3D_OK);
    EXPECT_EQ(Loaded().Format(), c.format);
    // In its own format the file's bytes must arrive unchanged, compressed blocks included; the
    // texture holds decoded texels only when A8R8G8B8 is asked for below.
    EXPECT_EQ(Loaded().Level(0), c.texels);
    EXPECT_EQ(Loaded().Argb(0), c.argb);
    EXPECT_EQ(info_.Format, c.format);
    EXPECT_EQ(info_.ImageFileFormat, D3DXIFF_DDS);

    ASSERT_EQ(Load(file, D3DFMT_A8R8G8B8), D3D_OK);
    EXPECT_EQ(Loaded().Format(), D3DFMT_A8R8G8B8);
    EXPECT_EQ(Loaded().Argb(0), c.argb);
  }
}

// What the engine gets from its two-format order: data with the DDS signature in its own
// format first; other data as A8R8G8B8 first, its own format second.
TEST_F(D3dxTexture, FormatOrderOfTheEngineGivesTheExpectedTextures) {
  const Bytes dds = imagefiles::MakeDds(2, 2, imagefiles::DdsFormatOf(D3DFMT_R5G6B5), 0,
                                        Le16({0xF800, 0x07E0, 0x001F, 0x8410}));
  const Bytes opaquePng = imagefiles::EncodePng(4, 4, {PNG_COLOR_TYPE_RGB, 8}, Opaque);
  ASSERT_EQ(Load(dds, D3DFMT_UNKNOWN), D3D_OK);
  EXPECT_EQ(Loaded().Format(), D3DFMT_R5G6B5);
  ASSERT_EQ(Load(opaquePng, D3DFMT_A8R8G8B8), D3D_OK);
  EXPECT_EQ(Loaded().Format(), D3DFMT_A8R8G8B8);
  EXPECT_EQ(Loaded().Argb(0), Expected(4, 4, Opaque));
  ASSERT_EQ(Load(opaquePng, D3DFMT_UNKNOWN), D3D_OK);
  EXPECT_EQ(Loaded().Format(), D3DFMT_X8R8G8B8);
}

TEST_F(D3dxTexture, PowerOfTwoDeviceGetsARoundedTextureWithTheImageTopLeft) {
  const Bytes file = imagefiles::EncodePng(100, 60, {PNG_COLOR_TYPE_RGB, 8},
                                           [](UINT x, UINT y) { return Argb(0xFF, x, y, 7); });
  ASSERT_EQ(Load(file, D3DFMT_A8R8G8B8), D3D_OK);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(loaded_->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 100u);
  EXPECT_EQ(desc.Height, 60u);

  // Each side is rounded up to the next power of two, 100 to 128 and 60 to 64. The image is not
  // stretched: it keeps its texels in the top-left corner, the rest is transparent black, and the
  // info still gives 100 x 60.
  device_->pow2 = true;
  ASSERT_EQ(Load(file, D3DFMT_A8R8G8B8), D3D_OK);
  ASSERT_EQ(loaded_->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 128u);
  EXPECT_EQ(desc.Height, 64u);
  EXPECT_EQ(info_.Width, 100u);
  EXPECT_EQ(info_.Height, 60u);
  const auto texels = Loaded().Argb(0);
  for (UINT y = 0; y < 64; ++y) {
    for (UINT x = 0; x < 128; ++x) {
      const std::uint32_t expected = x < 100 && y < 60 ? Argb(0xFF, x, y, 7) : 0;
      ASSERT_EQ(texels[y * 128 + x], expected) << "at " << x << ", " << y;
    }
  }
}

// A texture of an asked size holds the image in its top-left corner, cut at its edges: the
// larger ones take the decoder's rows straight, the smaller ones a copy of the decoded image.
// X8R8G8B8 texels read back opaque.
TEST_F(D3dxTexture, AskedSizeHoldsTheImageTopLeftCutAtItsEdges) {
  const Bytes withAlpha = imagefiles::EncodePng(7, 5, {PNG_COLOR_TYPE_RGB_ALPHA, 8}, Colourful);
  const Bytes opaque = imagefiles::EncodePng(7, 5, {PNG_COLOR_TYPE_RGB, 8}, Opaque);
  struct Case {
    const char* name;
    const Bytes& file;
    D3DFORMAT format;
    UINT width, height;
    imagefiles::PixelFn inside;
    std::uint32_t outside;
  };
  // The last colour is what texels outside the 7 x 5 image read as. The 4 x 3 textures have none,
  // so their 0 is never compared. In the 4 x 8 one, rows 5 to 7 lie below the image and are 0.
  const Case cases[] = {
      {"alpha into a larger A8R8G8B8", withAlpha, D3DFMT_A8R8G8B8, 9, 6, Colourful, 0},
      {"alpha into a larger X8R8G8B8", withAlpha, D3DFMT_X8R8G8B8, 9, 6, Opaque, 0xFF000000},
      {"opaque into a larger A8R8G8B8", opaque, D3DFMT_A8R8G8B8, 9, 6, Opaque, 0},
      {"opaque into a larger X8R8G8B8", opaque, D3DFMT_X8R8G8B8, 9, 6, Opaque, 0xFF000000},
      {"alpha into a smaller A8R8G8B8", withAlpha, D3DFMT_A8R8G8B8, 4, 3, Colourful, 0},
      {"alpha into a smaller X8R8G8B8", withAlpha, D3DFMT_X8R8G8B8, 4, 3, Opaque, 0},
      {"alpha into a narrower, taller A8R8G8B8", withAlpha, D3DFMT_A8R8G8B8, 4, 8, Colourful, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(
                  device_.Get(), c.file.data(), static_cast<UINT>(c.file.size()), c.width, c.height,
                  1, 0, c.format, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, &info_,
                  nullptr, loaded_.ReleaseAndGetAddressOf()),
              D3D_OK);
    EXPECT_EQ(info_.Width, 7u);
    EXPECT_EQ(info_.Height, 5u);
    const auto texels = Loaded().Argb(0);
    ASSERT_EQ(texels.size(), std::size_t{c.width} * c.height);
    for (UINT y = 0; y < c.height; ++y) {
      for (UINT x = 0; x < c.width; ++x) {
        const std::uint32_t expected = x < 7 && y < 5 ? c.inside(x, y) : c.outside;
        ASSERT_EQ(texels[y * c.width + x], expected) << "at " << x << ", " << y;
      }
    }
  }
}

TEST_F(D3dxTexture, FullChainHasEveryLevelDownToOneByOne) {
  const Bytes file = imagefiles::EncodePng(100, 60, {PNG_COLOR_TYPE_RGB, 8}, Opaque);
  // Each level halves the sides, cutting fractions and stopping at 1: 25 x 15 is followed by 12 x
  // 7, and 3 x 1 by 1 x 1. From 100 that makes 7 levels, from the rounded 128 it makes 8.
  const std::vector<std::pair<UINT, UINT>> plain = {{100, 60}, {50, 30}, {25, 15}, {12, 7},
                                                    {6, 3},    {3, 1},   {1, 1}};
  const std::vector<std::pair<UINT, UINT>> rounded = {{128, 64}, {64, 32}, {32, 16}, {16, 8},
                                                      {8, 4},    {4, 2},   {2, 1},   {1, 1}};
  for (bool pow2 : {false, true}) {
    device_->pow2 = pow2;
    ASSERT_EQ(Load(file, D3DFMT_A8R8G8B8, 0), D3D_OK);
    const auto& sizes = pow2 ? rounded : plain;
    ASSERT_EQ(loaded_->GetLevelCount(), sizes.size());
    for (UINT i = 0; i < sizes.size(); ++i) {
      D3DSURFACE_DESC desc{};
      ASSERT_EQ(loaded_->GetLevelDesc(i, &desc), D3D_OK);
      EXPECT_EQ(std::make_pair(desc.Width, desc.Height), sizes[i]) << "level " << i;
    }
  }
}

TEST_F(D3dxTexture, GeneratedLevelsAreTheBoxFilteredLevelAbove) {
  // The last corner has alpha 0, yet its blue counts in full in the level below: the means do not
  // weight colours by alpha.
  const std::uint32_t corners[4] = {0xFF000000, 0x80FF0000, 0x4000FF00, 0x000000FF};
  const Bytes file = imagefiles::EncodePng(2, 2, {PNG_COLOR_TYPE_RGB_ALPHA, 8},
                                           [&](UINT x, UINT y) { return corners[y * 2 + x]; });
  ASSERT_EQ(Load(file, D3DFMT_UNKNOWN, 0), D3D_OK);
  ASSERT_EQ(loaded_->GetLevelCount(), 2u);
  // Channel means, rounded: alpha (255 + 128 + 64 + 0 + 2) / 4, each colour (255 + 2) / 4.
  EXPECT_EQ(Loaded().Argb(1), std::vector<std::uint32_t>{0x70404040});
}

// What every level of a 32-bit texture made from a 32-bit image reads as: the image in the
// top-left corner of level 0 and transparent black around it (both opaque in X8R8G8B8), and below
// it channel means of 2 x 2 texels.
std::vector<std::vector<std::uint32_t>> ExpectedChain(UINT width, UINT height, D3DFORMAT format,
                                                      UINT imageWidth, UINT imageHeight,
                                                      const imagefiles::PixelFn& pixels) {
  const std::uint32_t opaque = format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
  std::vector<std::vector<std::uint32_t>> chain(1);
  for (UINT y = 0; y < height; ++y) {
    for (UINT x = 0; x < width; ++x)
      chain[0].push_back((x < imageWidth && y < imageHeight ? pixels(x, y) : 0) | opaque);
  }
  for (UINT w = width, h = height; w > 1 || h > 1;) {
    const UINT nw = std::max(w / 2, 1u), nh = std::max(h / 2, 1u);
    // A reference into the chain: the new level is pushed only after it has been filled, since
    // push_back may move the elements and leave this one dangling.
    const auto& above = chain.back();
    std::vector<std::uint32_t> level;
    for (UINT y = 0; y < nh; ++y) {
      for (UINT x = 0; x < nw; ++x) {
        std::uint32_t texel = opaque;
        for (int shift = 0; shift < 32; shift += 8) {
          // Starting at 2, half of the divisor 4, makes the division round to nearest: channel
          // values adding up to 255 give 257 / 4 = 64.
          std::uint32_t sum = 2;
          // A side of 1 has no second texel, so min repeats the only one, which then counts twice.
          // On a longer odd side the last texel is left out: from 13 columns the sixth texel reads
          // columns 10 and 11, never 12.
          for (UINT sy : {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)})
            for (UINT sx : {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)})
              sum += (above[sy * w + sx] >> shift) & 0xFF;
          texel |= (sum / 4) << shift;
        }
        level.push_back(texel);
      }
    }
    chain.push_back(std::move(level));
    w = nw;
    h = nh;
  }
  return chain;
}

TEST_F(D3dxTexture, ArgbChainsFromPngsHoldTheImageAndItsFilteredLevelsInEitherFormat) {
  struct Case {
    const char* name;
    PngSpec spec;
    imagefiles::PixelFn pixels;
    D3DFORMAT imageFormat;
  };
  const Case cases[] = {{"RGBA", {PNG_COLOR_TYPE_RGB_ALPHA, 8}, Colourful, D3DFMT_A8R8G8B8},
                        {"RGB", {PNG_COLOR_TYPE_RGB, 8}, Opaque, D3DFMT_X8R8G8B8}};
  for (const Case& c : cases) {
    const Bytes file = imagefiles::EncodePng(13, 7, c.spec, c.pixels);
    for (const D3DFORMAT asked : {D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
      for (const bool pow2 : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << " as format " << asked << ", pow2 " << pow2);
        device_->pow2 = pow2;
        ASSERT_EQ(Load(file, asked, 0), D3D_OK);
        const D3DFORMAT format = asked == D3DFMT_UNKNOWN ? c.imageFormat : asked;
        const auto expected = ExpectedChain(pow2 ? 16 : 13, pow2 ? 8 : 7, format, 13, 7, c.pixels);
        ASSERT_EQ(Loaded().GetLevelCount(), expected.size());
        for (UINT i = 0; i < expected.size(); ++i)
          EXPECT_EQ(Loaded().Argb(i), expected[i]) << "level " << i;
      }
    }
  }
}

TEST_F(D3dxTexture, DdsMipLevelsComeFromTheFileWhenItHasThem) {
  // A 4 x 4 A8R8G8B8 image with a stored level 1 of a colour no filter would make.
  Bytes texels;
  for (int i = 0; i < 16; ++i) texels = Concat({texels, Le32({0xFFFF0000})});
  for (int i = 0; i < 4; ++i) texels = Concat({texels, Le32({0xFF00FF00})});
  const auto pf = imagefiles::DdsFormatOf(D3DFMT_A8R8G8B8);
  // Two levels are stored but the chain has three: 4 x 4, 2 x 2 and 1 x 1. The stored green level
  // is kept, and the missing one is filtered from it, so it is green too and not the red of the
  // top level.
  ASSERT_EQ(Load(imagefiles::MakeDds(4, 4, pf, 2, texels), D3DFMT_UNKNOWN, 0), D3D_OK);
  ASSERT_EQ(loaded_->GetLevelCount(), 3u);
  EXPECT_EQ(info_.MipLevels, 2u);
  EXPECT_EQ(Loaded().Argb(1), std::vector<std::uint32_t>(4, 0xFF00FF00));
  EXPECT_EQ(Loaded().Argb(2), std::vector<std::uint32_t>{0xFF00FF00});
  // A declared count beyond the chain down to 1 x 1 is cut to the chain.
  texels = Concat({texels, Le32({0xFF0000FF})});
  // The data now holds a third level, blue. Of the 40 levels declared, 3 are read, so the blue one
  // is used instead of a filtered green.
  ASSERT_EQ(Load(imagefiles::MakeDds(4, 4, pf, 40, texels), D3DFMT_UNKNOWN, 0), D3D_OK);
  EXPECT_EQ(Loaded().Argb(2), std::vector<std::uint32_t>{0xFF0000FF});
}

TEST_F(D3dxTexture, DxtLevelsMadeFromTheTopLevelDecodeToItsBoxFilter) {
  // 8 x 8 DXT1: red left half, blue right half, so every level below stays two-coloured.
  const Bytes red = Concat({Le16({0xF800, 0xF800}), Le32({0})});
  const Bytes blue = Concat({Le16({0x001F, 0x001F}), Le32({0})});
  for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    SCOPED_TRACE(testing::Message() << "format " << std::hex << format);
    Bytes texels;
    for (int row = 0; row < 2; ++row) {
      for (const Bytes* colour : {&red, &blue}) {
        // Each colour block is preceded by 8 bytes of alpha in DXT3 and DXT5. These bytes are a
        // DXT5 alpha block with both ends 255, opaque throughout.
        if (format != D3DFMT_DXT1) texels = Concat({texels, Bytes{255, 255, 0, 0, 0, 0, 0, 0}});
        // DXT3 has four bits of alpha for each texel instead, so all eight bytes must be 0xFF to
        // be opaque.
        if (format == D3DFMT_DXT3) std::fill(texels.end() - 8, texels.end(), 0xFF);
        texels = Concat({texels, *colour});
      }
    }
    ASSERT_EQ(Load(imagefiles::MakeDds(8, 8, imagefiles::DdsFormatOf(format), 1, texels),
                   D3DFMT_UNKNOWN, 0),
              D3D_OK);
    ASSERT_EQ(loaded_->GetLevelCount(), 4u);
    for (UINT level = 1; level < 4; ++level) {
      const auto above = Loaded().Argb(level - 1);
      const auto here = Loaded().Argb(level);
      const UINT width = Loaded().LevelWidth(level);
      const UINT aboveWidth = Loaded().LevelWidth(level - 1);
      for (UINT y = 0; y < width; ++y) {
        for (UINT x = 0; x < width; ++x) {
          std::uint32_t expected = 0;
          for (int shift = 0; shift < 32; shift += 8) {
            std::uint32_t sum = 2;
            for (UINT k = 0; k < 4; ++k) {
              // k runs over the 2 x 2 texels above: k / 2 is the row, k % 2 the column. The image
              // is square, so the width serves as the height too.
              sum += (above[(2 * y + k / 2) * aboveWidth + 2 * x + k % 2] >> shift) & 0xFF;
            }
            expected |= (sum / 4) << shift;
          }
          // The tolerance covers end colours of 5 and 6 bits. In the 1 x 1 level the mean of red
          // and blue is 128 in both channels, while the nearest 5-bit value reads back as 132.
          ExpectNear(here[y * width + x], expected, 8);
        }
      }
    }
  }
}

TEST_F(D3dxTexture, GameImagesLoadAsTheEngineLoadsThem) {
  device_->pow2 = true;
  for (const char* name : {"objects.png", "halo.png", "arial30b.png", "title.jpg", "lost.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes file =
        ReadFile(std::filesystem::path(BEX_SOURCE_DIR) / "assets" / "generated" / name);
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(Load(file, D3DFMT_A8R8G8B8, 0), D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(loaded_->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    // Not below the image size, less than twice it and a single bit set: together these pin each
    // side to the smallest power of two that holds the image, such as 128 for 100.
    EXPECT_GE(desc.Width, info_.Width);
    EXPECT_LT(desc.Width, 2 * info_.Width);
    EXPECT_GE(desc.Height, info_.Height);
    EXPECT_LT(desc.Height, 2 * info_.Height);
    EXPECT_EQ(desc.Width & (desc.Width - 1), 0u);
    EXPECT_EQ(desc.Height & (desc.Height - 1), 0u);
    EXPECT_GT(loaded_->GetLevelCount(), 1u);
  }
}

TEST_F(D3dxTexture, DamagedOrHostileDataFailsAndLeavesNothing) {
  const Bytes png = imagefiles::EncodePng(16, 16, {PNG_COLOR_TYPE_RGB_ALPHA, 8}, Colourful);
  const Bytes jpeg = imagefiles::EncodeJpeg(16, 16, 3, Quadrants);
  const Bytes ddsTexels = Le32({1, 2, 3, 4});
  const auto argbFormat = imagefiles::DdsFormatOf(D3DFMT_A8R8G8B8);
  const Bytes dds = imagefiles::MakeDds(2, 2, argbFormat, 0, ddsTexels);
  // The intact files must load first; otherwise the rejections further down could have another
  // cause than the damage.
  ASSERT_EQ(Load(png), D3D_OK);
  ASSERT_EQ(Load(jpeg), D3D_OK);
  ASSERT_EQ(Load(dds), D3D_OK);

  auto patched = [](Bytes file, std::size_t offset, std::uint32_t value) {
    imagefiles::Put32(file, offset, value);
    return file;
  };
  // A PNG whose header declares another size, with a header CRC that matches it.
  auto resizedPng = [](Bytes file, std::uint32_t width, std::uint32_t height) {
    auto putBigEndian = [&](std::size_t offset, std::uint32_t value) {
      for (int i = 0; i < 4; ++i)
        file[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    // In a PNG the width stands at byte 16, the height at 20 and the CRC of the header chunk at
    // 29, taken over the 17 bytes of type and data from byte 12. Without a matching CRC the file
    // could be refused for that and the declared size never tested.
    putBigEndian(16, width);
    putBigEndian(20, height);
    putBigEndian(29, static_cast<std::uint32_t>(crc32(0, file.data() + 12, 17)));
    return file;
  };
  auto cut = [](const Bytes& file, std::size_t size) {
    return Bytes(file.begin(), file.begin() + size);
  };
  const Bytes hugePng = imagefiles::EncodePng(1, 1, {PNG_COLOR_TYPE_RGB_ALPHA, 8}, Colourful);

  // Whether the damage shows in the header, before any texture is made.
  struct Case {
    const char* name;
    Bytes file;
    bool inHeader = true;
  };
  // Entries without a third value count as damaged in the header, so they must not create a
  // texture. The false ones have a whole header and fail while the texels are decoded.
  const std::vector<Case> cases = {
      {"garbage", Bytes(64, 0x5A)},
      {"one byte", Bytes{0x89}},
      {"PNG signature only", cut(png, 8)},
      {"PNG cut inside its data", cut(png, png.size() / 2), false},
      {"PNG with a damaged header CRC",
       [&] {
         Bytes b = png;
         b[29] ^= 0xFF;
         return b;
       }()},
      {"PNG of 20000 x 1", resizedPng(hugePng, 20000, 1)},
      {"PNG of 16384 x 16384", resizedPng(hugePng, 16384, 16384)},
      {"PNG of 4000 x 4000 in a few bytes", resizedPng(hugePng, 4000, 4000)},
      {"JPEG start marker only", cut(jpeg, 3)},
      {"JPEG cut inside its scan", cut(jpeg, jpeg.size() - 40), false},
      {"JPEG with garbage after its header", Concat({cut(jpeg, 20), Bytes(200, 0x33)})},
      {"DDS signature only", Bytes{'D', 'D', 'S', ' '}},
      {"DDS header cut", cut(dds, 100)},
      {"DDS with fewer texels than its header says", cut(dds, dds.size() - 1)},
      {"DDS with mip levels it does not hold", imagefiles::MakeDds(2, 2, argbFormat, 2, ddsTexels)},
      {"DDS of 100000 x 100000", imagefiles::MakeDds(100000, 100000, argbFormat, 0, ddsTexels)},
      {"DDS of 16384 x 16384 without its texels",
       imagefiles::MakeDds(16384, 16384, argbFormat, 0, ddsTexels)},
      {"DDS of 0 x 2", imagefiles::MakeDds(0, 2, argbFormat, 0, ddsTexels)},
      {"DDS with an unknown FourCC",
       imagefiles::MakeDds(4, 4, {0x4, 0x31495441, 0, 0, 0, 0, 0}, 0, Bytes(64, 0))},
      {"DDS with unknown masks",
       imagefiles::MakeDds(2, 2, {0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0}, 0, ddsTexels)},
      {"DDS with a wrong header size", patched(dds, 4, 100)},
      {"DDS cube map", patched(dds, 112, 0x200 | 0xFC00)},
  };
  for (const auto& [name, file, inHeader] : cases) {
    SCOPED_TRACE(name);
    ExpectRejected(file, D3DFMT_UNKNOWN, inHeader);
    ExpectRejected(file, D3DFMT_A8R8G8B8, inHeader);
  }
  // Every cut of the PNG before its image data ends fails too.
  const std::size_t iend = png.size() - 12;
  for (std::size_t size = 1; size < iend; ++size) {
    SCOPED_TRACE(testing::Message() << "PNG cut to " << size << " bytes");
    ExpectRejected(cut(png, size));
  }
  // Stops short of the cuts that lose no more than the two-byte end marker; the longest one tried
  // lacks three bytes.
  for (std::size_t size = 1; size + 2 < jpeg.size(); ++size) {
    SCOPED_TRACE(testing::Message() << "JPEG cut to " << size << " bytes");
    ExpectRejected(cut(jpeg, size));
  }
}

TEST_F(D3dxTexture, DeviceFailuresAreReturnedAndLeaveNoTexture) {
  const Bytes png = imagefiles::EncodePng(4, 4, {PNG_COLOR_TYPE_RGB_ALPHA, 8}, Colourful);
  device_->failCreate = true;
  EXPECT_EQ(Load(png), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(loaded_, nullptr);
  device_->failCreate = false;
  // Here the texture is made but cannot be locked for writing, so the loader has to release it
  // before it returns the error.
  device_->failLocks = true;
  EXPECT_TRUE(FAILED(Load(png)));
  EXPECT_EQ(loaded_, nullptr);
  EXPECT_EQ(LiveObjects().textures, 0);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(nullptr, png.data(), static_cast<UINT>(png.size()),
                                                D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                                                D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0,
                                                nullptr, nullptr, loaded_.ReleaseAndGetAddressOf()),
            D3DERR_INVALIDCALL);
}

TEST_F(D3dxTexture, EmptyTextureHasTheAskedSizeLevelsUsageAndPool) {
  ASSERT_EQ(D3DXCreateTexture(device_.Get(), 64, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                              D3DPOOL_DEFAULT, loaded_.ReleaseAndGetAddressOf()),
            D3D_OK);
  EXPECT_EQ(Loaded().GetLevelCount(), 1u);
  EXPECT_EQ(Loaded().Usage(), D3DUSAGE_RENDERTARGET);
  EXPECT_EQ(Loaded().Pool(), D3DPOOL_DEFAULT);
  EXPECT_EQ(Loaded().Format(), D3DFMT_X8R8G8B8);
  ASSERT_EQ(D3DXCreateTexture(device_.Get(), 64, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                              loaded_.ReleaseAndGetAddressOf()),
            D3D_OK);
  // Zero levels means the full chain, which the longer side decides: 64, 32, 16, 8, 4, 2, 1.
  EXPECT_EQ(Loaded().GetLevelCount(), 7u);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(loaded_->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(std::make_pair(desc.Width, desc.Height), std::make_pair(64u, 16u));
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string; the name is
    // unique, and tests running side by side do not meet.
    std::string pattern = (std::filesystem::temp_directory_path() / "bex-d3dx-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::filesystem::path operator/(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

TEST_F(D3dxTexture, SurfaceSavedAsPngReadsBackWithTheSameTexels) {
  TempFolder folder;
  for (const DdsCase& c : DdsCases()) {
    SCOPED_TRACE(testing::Message() << "format " << std::hex << c.format);
    ASSERT_EQ(Load(imagefiles::MakeDds(c.width, c.height, imagefiles::DdsFormatOf(c.format), 1,
                                       c.texels)),
              D3D_OK);
    IDirect3DSurface8* rawSurface = nullptr;
    ASSERT_EQ(loaded_->GetSurfaceLevel(0, &rawSurface), D3D_OK);
    // GetSurfaceLevel has already added a reference for the caller; Attach takes it over without
    // adding another, so TearDown finds no surface left behind.
    const auto surface = ComPtr<IDirect3DSurface8>::Attach(rawSurface);
    const auto path = folder / "capture.png";
    ASSERT_TRUE(SaveSurfaceToPng(surface.Get(), path.string()));
    // Checked before the next load, which puts another texture in loaded_. A surface left locked
    // by the capture would show here.
    EXPECT_FALSE(Loaded().AnyLocked());
    ASSERT_EQ(Load(ReadFile(path), D3DFMT_A8R8G8B8), D3D_OK);
    EXPECT_EQ(Loaded().Argb(0), c.argb);
  }
}

TEST_F(D3dxTexture, SurfaceThatCannotBeWrittenGivesFalseAndNoFile) {
  TempFolder folder;
  ASSERT_EQ(D3DXCreateTexture(device_.Get(), 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                              loaded_.ReleaseAndGetAddressOf()),
            D3D_OK);
  IDirect3DSurface8* rawSurface = nullptr;
  ASSERT_EQ(loaded_->GetSurfaceLevel(0, &rawSurface), D3D_OK);
  const auto surface = ComPtr<IDirect3DSurface8>::Attach(rawSurface);
  const auto missingFolder = folder / "missing";
  EXPECT_FALSE(SaveSurfaceToPng(surface.Get(), (missingFolder / "capture.png").string()));
  EXPECT_FALSE(std::filesystem::exists(missingFolder));
  EXPECT_FALSE(SaveSurfaceToPng(nullptr, (folder / "null.png").string()));
  EXPECT_FALSE(std::filesystem::exists(folder / "null.png"));
}

TEST(Texels, PitchAndRowsFollowTheFormatLayout) {
  struct Case {
    D3DFORMAT format;
    UINT width, height, pitch, rows;
  };
  // Compressed formats count in whole 4 x 4 blocks, of 8 bytes in DXT1 and 16 in DXT3 and DXT5.
  // DXT1 of 5 x 9 takes 2 blocks across, 16 bytes, and 3 rows of them; 1 x 1 still takes a whole
  // block.
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, 5, 3, 20, 3}, {D3DFMT_X8R8G8B8, 1, 1, 4, 1}, {D3DFMT_R5G6B5, 5, 3, 10, 3},
      {D3DFMT_A4R4G4B4, 7, 2, 14, 2}, {D3DFMT_DXT1, 1, 1, 8, 1},     {D3DFMT_DXT1, 5, 9, 16, 3},
      {D3DFMT_DXT3, 8, 4, 32, 1},     {D3DFMT_DXT5, 2, 2, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << std::hex << c.format << std::dec << ", "
                                    << c.width << " x " << c.height);
    EXPECT_EQ(platform::facts::Pitch(c.format, c.width), c.pitch);
    EXPECT_EQ(platform::facts::Rows(c.format, c.height), c.rows);
    EXPECT_TRUE(platform::facts::IsTextureFormat(c.format));
    EXPECT_EQ(platform::facts::IsCompressed(c.format),
              c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT3 || c.format == D3DFMT_DXT5);
  }
  EXPECT_FALSE(platform::facts::IsTextureFormat(D3DFMT_R8G8B8));
  EXPECT_FALSE(platform::facts::IsTextureFormat(D3DFMT_D16));
}

TEST(Texels, ConversionHonoursARowPitchWiderThanTheRow) {
  // Two R5G6B5 rows of one texel, 8 bytes apart, with filler between them.
  const Bytes rows = Concat({Le16({0xF800, 0xBEEF, 0xBEEF, 0xBEEF}), Le16({0x001F})});
  std::uint32_t out[2] = {};
  // A row holds 2 bytes but the pitch is 8. Stepping by the row's own size would read the filler
  // 0xBEEF as the second texel; the output is packed without gaps.
  platform::facts::ToArgb32(D3DFMT_R5G6B5, rows.data(), 8, 1, 2, out);
  EXPECT_EQ(out[0], 0xFFFF0000u);
  EXPECT_EQ(out[1], 0xFF0000FFu);
}

}  // namespace
