// Engine graphics: start-up and its log, batching, projection, the texture cache and the pixels
// that result, on the system's display device (the software device on Linux, the real Direct3D 8
// on Windows); and, where the headless desktop can script the device, the mode choice, switching,
// recovery, start-up failures and the calls the device receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "headless_engine.h"
#include "image_bytes.h"
#include "platform/d3dx8.h"

namespace {

// Matches a whole line exactly. StartupLogsAdapterAndMode compares prefixes by itself because the
// adapter's name and version differ between devices.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A solid-colour quad of the given rectangle.
TbexQuad Quad(float l, float t, float r, float b, std::uint32_t color,
              ComPtr<IDirect3DTexture8> texture = nullptr, std::int32_t mode = BM_STANDARD) {
  // The corners run clockwise from the top left, and u and v go from 0 to 1, so by default the
  // quad shows its whole texture. The right and bottom edges are exclusive: Quad(10, 10, 20, 20,
  // ...) fills pixels 10 to 19 both ways.
  TbexQuad q;
  q.vertices[0] = {l, t, 0.5f, color, 0, 0};
  q.vertices[1] = {r, t, 0.5f, color, 1, 0};
  q.vertices[2] = {r, b, 0.5f, color, 1, 1};
  q.vertices[3] = {l, b, 0.5f, color, 0, 1};
  // The parameter already holds its own reference to the texture, so moving it hands that
  // reference to the quad without another AddRef and Release.
  q.texture = std::move(texture);
  q.blendMode = mode;
  return q;
}

class Graphics : public HeadlessEngine {
 protected:
  // Kept out of the fixture's set-up so that a test can first change engine fields or the scripted
  // device, both of which start-up reads. ProjectionOf800x600 does not start the engine at all.
  bool Start() { return Engine->Sys_Startup(); }

  // Writes bytes as a loose resource file and returns its path.
  std::string WriteFile(const std::string& name, const imagefiles::Bytes& bytes) {
    const std::string path = (Dir() / name).string();
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before its path is returned. Binary mode keeps Windows from expanding 0x0A bytes
    // inside the image.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Reads the log afresh on each call, so the count covers what has been logged up to that moment.
  // Lines must match in full.
  int Lines(const std::string& line) {
    const auto lines = LogLines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
};

// --- start-up and its log -----------------------------------------------------------------------

TEST_F(Graphics, StartupLogsAdapterAndMode) {
  ASSERT_TRUE(Start());
  const auto lines = LogLines();
  const std::vector<std::string> prefixes = {
      "D3D Driver : ", "Description: ", "Version: ", "Mode: 800 x 600 x X8R8G8B8"};
  // In this order, though the platform may log more between them.
  auto at = lines.begin();
  // The search resumes where the last hit ended, so a line that exists but comes too early is not
  // found and the test fails.
  for (const auto& prefix : prefixes) {
    at = std::find_if(at, lines.end(),
                      [&](const std::string& line) { return line.starts_with(prefix); });
    // Must be fatal: going on with at equal to end would make the increment below step past the
    // end of the log.
    ASSERT_NE(at, lines.end()) << "no line " << prefix << " in order";
    ++at;
  }
  EXPECT_TRUE(Contains(lines, "Init done."));
  // Start-up fills in the full-screen parameters even though the fixture starts windowed. The
  // windowed device runs with its own swap effect, D3DSWAPEFFECT_COPY, checked in
  // SoftwareDeviceNamesItselfAndPresentsByCopying.
  EXPECT_EQ(Engine->presentParamsFullscreen.SwapEffect, D3DSWAPEFFECT_FLIP);
  EXPECT_EQ(Engine->presentParamsFullscreen.FullScreen_PresentationInterval,
            D3DPRESENT_INTERVAL_IMMEDIATE);
}

// FormatScore's result doubles as the index into FormatNames, so the scores and the table must
// stay in step. A format without a score of its own, such as R8G8B8 here, lands on "UNKNOWN".
TEST(FormatScores, NamesEveryScore) {
  EXPECT_STREQ(FormatNames[FormatScore(D3DFMT_A8R8G8B8)], "A8R8G8B8");
  EXPECT_STREQ(FormatNames[FormatScore(D3DFMT_X8R8G8B8)], "X8R8G8B8");
  EXPECT_STREQ(FormatNames[FormatScore(D3DFMT_A1R5G5B5)], "A1R5G5B5");
  EXPECT_STREQ(FormatNames[FormatScore(D3DFMT_X1R5G5B5)], "X1R5G5B5");
  EXPECT_STREQ(FormatNames[FormatScore(D3DFMT_R5G6B5)], "R5G6B5");
  EXPECT_STREQ(FormatNames[FormatScore(D3DFMT_R8G8B8)], "UNKNOWN");
}

// --- the quad batch ---------------------------------------------------------------------------

TEST_F(Graphics, ClearAfterQueuedQuadsReachesTheDeviceFirst) {
  ASSERT_TRUE(Start());
  const Frame frame = DrawFrame(0xFF000000, [] {
    // One quad neither fills the batch nor changes its state, so it stays queued while the clear
    // below goes out. Were it drawn at once, the clear would paint over it and (15, 15) would be
    // blue.
    Engine->Gfx_DrawQuad(Quad(10, 10, 20, 20, 0xFFFF0000));
    Engine->Gfx_ClearTarget(0xFF0000FF);  // reaches the device at once; the quad at the flush
  });
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame.At(15, 15), 0xFFFF0000u);
  EXPECT_EQ(frame.At(30, 30), 0xFF0000FFu);
}

// 2500 quads of 4 x 4 pixels, each on its own spot: the batch fills and is drawn twice inside
// them, and every quad reaches the screen.
TEST_F(Graphics, FullBatchesAreDrawnAndTheSceneGoesOn) {
  ASSERT_TRUE(Start());
  // Lays the quads out 100 to a row, 8 pixels apart: i = 250 gives (400, 16) and the last, i =
  // 2499, gives (792, 192), so all of them fit on an 800 x 600 screen with a 4 pixel gap between
  // neighbours.
  auto spot = [](int i) {
    return std::pair{static_cast<float>(8 * (i % 100)), static_cast<float>(8 * (i / 100))};
  };
  int queuedAtEnd = -1;
  const Frame frame = DrawFrame(0xFF000000, [&] {
    for (int i = 0; i < 2500; ++i) {
      const auto [x, y] = spot(i);
      // Multiplying by 0x10101 copies one value into red, green and blue. The value runs from 50
      // to 249, so it cannot carry into the next channel and no quad is black like the background.
      Engine->Gfx_DrawQuad(Quad(x, y, x + 4, y + 4, 0xFF000000 | (0x10101u * (i % 200 + 50))));
    }
    // Read inside the callback, while the scene is still open. A batch holds 1000 quads, so two
    // full ones have gone out and 2500 - 2000 = 500 still wait for the flush that ends the scene.
    queuedAtEnd = Engine->batchCount;
  });
  EXPECT_EQ(queuedAtEnd, 500);
  ASSERT_FALSE(frame.empty());
  int missing = 0;
  for (int i = 0; i < 2500; ++i) {
    const auto [x, y] = spot(i);
    const std::uint32_t colour = 0xFF000000 | (0x10101u * (i % 200 + 50));
    const UINT px = static_cast<UINT>(x), py = static_cast<UINT>(y);
    // Checks the first and last pixel of the 4 x 4 square and the one diagonally past it, which
    // lies in the gap and must keep the background. This catches quads that are lost, shifted or a
    // pixel too large.
    if (frame.At(px, py) != colour || frame.At(px + 3, py + 3) != colour ||
        frame.At(px + 4, py + 4) != 0xFF000000u)
      ++missing;
  }
  EXPECT_EQ(missing, 0);
}

TEST_F(Graphics, SecondBeginSceneIsRefused) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  EXPECT_FALSE(Engine->Gfx_BeginScene(nullptr));
  EXPECT_EQ(Lines("Gfx_BeginScene: Scene is already being rendered."), 1);
  // vertexArray is set while a scene is open and null after it ends. The refused call must leave
  // the first scene intact, so a single Gfx_FinishScene still closes it.
  EXPECT_NE(Engine->vertexArray, nullptr);
  Engine->Gfx_FinishScene();
}

TEST_F(Graphics, ProjectionOf800x600) {
  // Works without start-up, because building the matrix needs no device.
  Engine->Gfx_BuildProjection(800, 600);
  const D3DMATRIX& m = Engine->projMatrix;
  EXPECT_FLOAT_EQ(m.m[0][0], 2.0f / 800);
  EXPECT_FLOAT_EQ(m.m[1][1], -2.0f / 600);
  EXPECT_FLOAT_EQ(m.m[2][2], 1.0f);
  // The extra 1/800 shifts everything by half a pixel. Direct3D 8 puts pixel centres on whole
  // coordinates, so with the shift a quad's whole-number corners fall on pixel edges and texels
  // map one to one.
  EXPECT_FLOAT_EQ(m.m[3][0], -(1 + 1.0f / 800));
  EXPECT_FLOAT_EQ(m.m[3][1], 1 + 1.0f / 600);
  EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
  // Multiplies a row vector by the matrix, as Direct3D does, so the translation sits in row 3. For
  // x = 0.5 this gives 0.00125 - 1 - 0.00125 = -1, the left edge of clip space; y is negated
  // because it grows downwards on the screen.
  auto clip = [&](float x, float y) {
    return std::pair{x * m.m[0][0] + y * m.m[1][0] + m.m[3][0],
                     x * m.m[0][1] + y * m.m[1][1] + m.m[3][1]};
  };
  // Uses a tolerance because the terms are rounded floats that nearly cancel, which can cost more
  // than the few units in the last place that EXPECT_FLOAT_EQ allows.
  EXPECT_NEAR(clip(0.5f, 0.5f).first, -1, 1e-6);
  EXPECT_NEAR(clip(0.5f, 0.5f).second, 1, 1e-6);
  EXPECT_NEAR(clip(800.5f, 600.5f).first, 1, 1e-6);
  EXPECT_NEAR(clip(800.5f, 600.5f).second, -1, 1e-6);
}

// --- pixels ------------------------------------------------------------------------------------

TEST_F(Graphics, SpriteSizedQuadCoversItsPixelsTexelForTexel) {
  ASSERT_TRUE(Start());
  // Gives each texel its own colour, so a picture shifted by a single pixel is noticed. The
  // largest values are 61 * 4 = 244 and 48 * 5 = 240, which fit their channels without spilling
  // into the next.
  auto texel = [](UINT x, UINT y) { return 0xFF000000u | (x * 4) << 16 | (y * 5) << 8 | 0x40; };
  const auto png = testplatform::EncodePng(62, 49, texel);
  // A non-zero size makes the first argument a pointer to image bytes. With size 0, as in the
  // cache tests, it is a path.
  auto texture = Engine->Tex_LoadImage(reinterpret_cast<const char*>(png.data()), false,
                                       static_cast<std::uint32_t>(png.size()), false);
  ASSERT_TRUE(texture);
  // The texture can be larger than the image, for instance 64 x 64 for this 62 x 49 picture on a
  // device limited to powers of two, so the real size is asked for.
  const float tw = static_cast<float>(Engine->Tex_Width(texture.Get()));
  const float th = static_cast<float>(Engine->Tex_Height(texture.Get()));
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  Engine->Gfx_ClearTarget(0xFF000000);
  TbexQuad q = Quad(0, 50, 62, 99, 0xFFFFFFFF, texture);
  // Limits the coordinates to the part the image fills. In a 64 x 64 texture u ends at 62 / 64 =
  // 0.96875; with 1 the quad would also stretch the unused border over its pixels.
  q.vertices[1].u = q.vertices[2].u = 62 / tw;
  q.vertices[2].v = q.vertices[3].v = 49 / th;
  Engine->Gfx_DrawQuad(q);
  Engine->Gfx_FinishScene();
  const Frame frame = testplatform::PresentedFrame();
  for (UINT y = 45; y < 105; ++y)
    for (UINT x = 0; x < 70; ++x) {
      // The scan reaches beyond the quad above, below and to the right, so overdraw is caught too.
      // The edges 62 and 99 are exclusive, which makes 61 and 98 the last covered pixels.
      const bool inside = x <= 61 && y >= 50 && y <= 98;
      // y - 50 is evaluated just for inside pixels. Above the quad the unsigned subtraction would
      // wrap round.
      const std::uint32_t expected = inside ? texel(x, y - 50) : 0xFF000000u;
      // Fatal, so that a wrong mapping reports its first bad pixel instead of up to 70 * 60 = 4200
      // failures.
      ASSERT_EQ(frame.At(x, y), expected) << x << "," << y;
    }
}

TEST_F(Graphics, BlendingOnKnownBackgrounds) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  Engine->Gfx_ClearTarget(0xFF204060);
  // Alpha blending: half of 0xFF8000 over the background.
  Engine->Gfx_DrawQuad(Quad(0, 0, 10, 10, 0x80FF8000));
  // Additive (BM_ALPHA clear): the background plus half of the colour.
  Engine->Gfx_DrawQuad(Quad(20, 0, 30, 10, 0x80404040, nullptr, 0));
  // Alpha 0 draws nothing, whatever the blend mode.
  Engine->Gfx_DrawQuad(Quad(40, 0, 50, 10, 0x00FFFFFF, nullptr, 0));
  Engine->Gfx_DrawQuad(Quad(60, 0, 70, 10, 0x00FFFFFF));
  Engine->Gfx_FinishScene();
  const Frame frame = testplatform::PresentedFrame();
  // Allows a difference of 1 per channel, since devices may round blends differently. The shifts
  // 0, 8 and 16 cover blue, green and red; alpha is not compared.
  auto nearly = [](std::uint32_t got, std::uint32_t want) {
    for (int shift = 0; shift <= 16; shift += 8) {
      const int g = static_cast<int>(got >> shift & 0xFF),
                w = static_cast<int>(want >> shift & 0xFF);
      if (std::abs(g - w) > 1) return false;
    }
    return true;
  };
  // Alpha 0x80 is 128 / 255, about 0.502. Red: 255 * 0.502 + 32 * 0.498 = 143.9, near 0x8F; green:
  // 128 * 0.502 + 64 * 0.498 = 96, which is 0x60; blue: 96 * 0.498 = 47.8, near 0x30.
  EXPECT_TRUE(nearly(frame.At(5, 5), 0xFF8F6030)) << std::hex << frame.At(5, 5);
  // Half of 0x40 is about 0x20, added to each channel without dimming the background: 0x20, 0x40
  // and 0x60 become 0x40, 0x60 and 0x80.
  EXPECT_TRUE(nearly(frame.At(25, 5), 0xFF406080)) << std::hex << frame.At(25, 5);
  // Compared exactly, as a quad that is not drawn leaves the cleared colour with no rounding.
  EXPECT_EQ(frame.At(45, 5), 0xFF204060u);
  EXPECT_EQ(frame.At(65, 5), 0xFF204060u);
}

// --- textures ----------------------------------------------------------------------------------

TEST_F(Graphics, CacheDecodesOnceAndIgnoresCase) {
  ASSERT_TRUE(Start());
  const auto png = testplatform::EncodePng(4, 4, [](UINT, UINT) { return 0xFFFFFFFFu; });
  // The upper-case letters in the name matter: they guarantee that the lowered path further down
  // really differs from this one.
  const std::string path = WriteFile("Objects.PNG", png);
  auto first = Engine->Tex_LoadImage(path.c_str(), true, 0, false);
  std::filesystem::remove(path);  // a second decode would now fail
  auto second = Engine->Tex_LoadImage(path.c_str(), true, 0, false);
  ASSERT_TRUE(first);
  // The same pointer means the holder's texture was handed out again, not an equal copy of it.
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(Engine->textureHolders.size(), 1u);
  // Keys fold A-Z only, so a name that differs in case hits the cache too.
  std::string lower = path;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  EXPECT_EQ(Engine->Tex_LoadImage(lower.c_str(), true, 0, false).Get(), first.Get());
}

TEST_F(Graphics, MissingResourceIsRetriedAndUndecodableIsCachedAsNull) {
  ASSERT_TRUE(Start());
  const std::string missing = (Dir() / "missing.png").string();
  EXPECT_FALSE(Engine->Tex_LoadImage(missing.c_str(), true, 0, false));
  EXPECT_FALSE(Engine->Tex_LoadImage(missing.c_str(), true, 0, false));
  // Two log lines for two calls show that a failed lookup is not remembered, so a file that turns
  // up later can still be loaded.
  EXPECT_EQ(Lines("Can't find resource: " + missing), 2);
  EXPECT_TRUE(Engine->textureHolders.empty());

  // This file can be found and read but is no image, so it fails at decoding, a later stage than
  // the missing file above.
  const std::string junk = WriteFile("junk.png", imagefiles::Bytes(64, 0x5A));
  EXPECT_FALSE(Engine->Tex_LoadImage(junk.c_str(), true, 0, false));
  EXPECT_FALSE(Engine->Tex_LoadImage(junk.c_str(), true, 0, false));
  // One line for two calls: the second is answered from the cache with the null texture stored by
  // the first, without decoding again.
  EXPECT_EQ(Lines("Can't create texture (" + junk + ")"), 1);
  // Must be fatal, because the next line indexes the first element.
  ASSERT_EQ(Engine->textureHolders.size(), 1u);
  EXPECT_FALSE(Engine->textureHolders[0].holder->texture);
}

TEST_F(Graphics, MemorySourceIsNeverCachedAndStaysTheCallers) {
  ASSERT_TRUE(Start());
  const auto png = testplatform::EncodePng(4, 4, [](UINT, UINT) { return 0xFF00FF00u; });
  // Kept for comparison after the load, to show that the loader does not write to the caller's
  // bytes.
  const auto copy = png;
  // Passes true as the second argument, as the cached path loads do. Even so, an image from memory
  // must add no entry to textureHolders.
  auto texture = Engine->Tex_LoadImage(reinterpret_cast<const char*>(png.data()), true,
                                       static_cast<std::uint32_t>(png.size()), false);
  EXPECT_TRUE(texture);
  EXPECT_TRUE(Engine->textureHolders.empty());
  EXPECT_EQ(png, copy);
  const imagefiles::Bytes junk(16, 1);
  EXPECT_FALSE(Engine->Tex_LoadImage(reinterpret_cast<const char*>(junk.data()), true, 16, false));
  EXPECT_EQ(Lines("Can't create texture from memory"), 1);
}

TEST_F(Graphics, DdsKeepsItsOwnFormatAndOtherImagesBecomeA8R8G8B8) {
  ASSERT_TRUE(Start());
  imagefiles::Bytes red565;
  // Each R5G6B5 pixel is two bytes, low byte first: 0x00, 0xF8 is 0xF800, which is full red. The 8
  // * 8 = 64 pixels make 128 bytes.
  for (int i = 0; i < 64; ++i) red565.insert(red565.end(), {0x00, 0xF8});
  const auto dds = imagefiles::MakeDds(8, 8, imagefiles::DdsFormatOf(D3DFMT_R5G6B5), 1, red565);
  auto fromDds = Engine->Tex_LoadImage(reinterpret_cast<const char*>(dds.data()), false,
                                       static_cast<std::uint32_t>(dds.size()), true);
  const auto png = testplatform::EncodePng(8, 8, [](UINT, UINT) { return 0xFFFF0000u; });
  auto fromPng = Engine->Tex_LoadImage(reinterpret_cast<const char*>(png.data()), false,
                                       static_cast<std::uint32_t>(png.size()), true);
  ASSERT_TRUE(fromDds);
  ASSERT_TRUE(fromPng);
  D3DSURFACE_DESC desc{};
  fromDds->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_R5G6B5);
  fromPng->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(fromDds->GetLevelCount(), 1u);
}

#if BEX_TEST_HEADLESS_DESKTOP
// --- on the headless desktop: scripted modes and failures, the device's call trace, live objects

using platform::soft::Call;

// D3DDISPLAYMODE stores the refresh rate before the format. The helper takes it last so that it
// can default to 60 in the cases where it does not matter.
D3DDISPLAYMODE Mode(UINT w, UINT h, D3DFORMAT f, UINT refresh = 60) {
  return {w, h, refresh, f};
}

TEST_F(Graphics, SoftwareDeviceNamesItselfAndPresentsByCopying) {
  ASSERT_TRUE(Start());
  const auto lines = LogLines();
  const std::vector<std::string> expected = {"D3D Driver : bexsoft",
                                             "Description: Bex software rasterizer",
                                             "Version: 1.99", "Mode: 800 x 600 x X8R8G8B8"};
  // Stricter than StartupLogsAdapterAndMode: once the first line is found, the other three must
  // follow it directly, with nothing logged in between.
  auto at = std::find(lines.begin(), lines.end(), expected[0]);
  ASSERT_NE(at, lines.end());
  for (const auto& line : expected) {
    // Checked in each round before at is dereferenced, since the log may end before all the
    // expected lines have come.
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*at++, line);
  }
  EXPECT_EQ(platform::soft::CurrentDevice().params.SwapEffect, D3DSWAPEFFECT_COPY);
}

// One scenario: the modes the adapter offers, the depth asked for and the format that must win.
// The name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct FormatCase {
  const char* name;
  std::vector<D3DDISPLAYMODE> modes;
  std::uint8_t colorDepth;
  D3DFORMAT expected;
};

class FormatChoice : public Graphics, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatChoice, PicksTheBestScoringFormatOfTheExactSize) {
  const FormatCase& c = GetParam();
  // Has to come before Start, because start-up is what walks the mode list and picks the format.
  platform::soft::config().modes = c.modes;
  Engine->colorDepth = c.colorDepth;
  ASSERT_TRUE(Start());
  EXPECT_EQ(Engine->presentParamsFullscreen.BackBufferFormat, c.expected);
  // Zero leaves the refresh rate to the adapter, so modes that differ in nothing but the rate are
  // equal candidates.
  EXPECT_EQ(Engine->presentParamsFullscreen.FullScreen_RefreshRateInHz, 0u);
}

// Where several scored formats of the right size compete, the winner is listed last, so taking the
// first match would fail. Depth is a preference and not a filter: the last case asks for 32 bits
// and still gets R5G6B5, because the better format has the wrong size and R8G8B8 has no score.
INSTANTIATE_TEST_SUITE_P(
    Modes, FormatChoice,
    ::testing::Values(FormatCase{"AlphaOver32",
                                 {Mode(800, 600, D3DFMT_X8R8G8B8), Mode(800, 600, D3DFMT_A8R8G8B8)},
                                 32,
                                 D3DFMT_A8R8G8B8},
                      FormatCase{"Depth16PrefersA1R5G5B5",
                                 {Mode(800, 600, D3DFMT_R5G6B5), Mode(800, 600, D3DFMT_A8R8G8B8),
                                  Mode(800, 600, D3DFMT_X1R5G5B5), Mode(800, 600, D3DFMT_A1R5G5B5)},
                                 16,
                                 D3DFMT_A1R5G5B5},
                      FormatCase{"Depth16ThenX1R5G5B5",
                                 {Mode(800, 600, D3DFMT_R5G6B5), Mode(800, 600, D3DFMT_X1R5G5B5)},
                                 16,
                                 D3DFMT_X1R5G5B5},
                      FormatCase{"Depth16ThenR5G6B5",
                                 {Mode(800, 600, D3DFMT_X8R8G8B8), Mode(800, 600, D3DFMT_R5G6B5)},
                                 16,
                                 D3DFMT_R5G6B5},
                      FormatCase{
                          "RefreshRatesIgnored",
                          {Mode(800, 600, D3DFMT_X8R8G8B8, 60), Mode(800, 600, D3DFMT_X8R8G8B8, 85),
                           Mode(800, 600, D3DFMT_X8R8G8B8, 120)},
                          32,
                          D3DFMT_X8R8G8B8},
                      FormatCase{"OtherSizesAndUnscoredFormatsSkipped",
                                 {Mode(1024, 768, D3DFMT_A8R8G8B8), Mode(800, 600, D3DFMT_R8G8B8),
                                  Mode(800, 600, D3DFMT_R5G6B5)},
                                 32,
                                 D3DFMT_R5G6B5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Graphics, NoExactModeWindowedStartsButNeverSwitches) {
  // The engine wants 800 x 600, so this lone mode is no match, however good its format.
  platform::soft::config().modes = {Mode(1024, 768, D3DFMT_A8R8G8B8)};
  ASSERT_TRUE(Start());
  EXPECT_EQ(Lines("Can't find appropriate full screen video mode"), 1);
  int callbacks = 0;
  Engine->OnDeactivate = [&] { ++callbacks; };
  // Drops the calls made during start-up, so the count below covers the switch alone.
  platform::soft::ClearTrace();
  Engine->Sys_SetWindowed(false);
  EXPECT_TRUE(Engine->windowed);
  // The switch must be turned down before OnDeactivate runs; otherwise the game would be told to
  // release things for a change that does not happen.
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(platform::soft::trace().Count(Call::kReset), 0);
}

TEST_F(Graphics, NoExactModeFullScreenFails) {
  platform::soft::config().modes = {Mode(1024, 768, D3DFMT_A8R8G8B8)};
  Engine->windowed = false;
  EXPECT_FALSE(Start());
  const auto lines = LogLines();
  // Guards the subtractions below: size() is unsigned, so with fewer than three lines size() - 3
  // would wrap to a huge index.
  ASSERT_GE(lines.size(), 3u);
  // The log must end with the cause followed by the two shutdown lines, so a failed start cleans
  // up after itself without the caller's help.
  EXPECT_EQ(lines[lines.size() - 3], "Can't find appropriate full screen video mode");
  EXPECT_EQ(lines[lines.size() - 2], "Finishing...");
  EXPECT_EQ(lines.back(), "The End.");
}

// The flag is a pointer to a member of Config, which lets one test body turn on whichever failure
// the row names.
struct FailureCase {
  const char* name;
  bool platform::soft::Config::*flag;
  bool windowed;
  const char* line;
  bool startSucceeds;
};

class StartupFailure : public Graphics, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailure, LogsItsLineAndShutsDown) {
  const FailureCase& c = GetParam();
  // The dot in c.flag binds tighter than the .* operator, so this reads as config().*(c.flag).
  platform::soft::config().*c.flag = true;
  Engine->windowed = c.windowed;
  EXPECT_EQ(Start(), c.startSucceeds);
  const auto lines = LogLines();
  EXPECT_EQ(Lines(c.line), 1);
  if (!c.startSucceeds) {
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], c.line);
    EXPECT_EQ(lines[lines.size() - 2], "Finishing...");
    EXPECT_EQ(lines.back(), "The End.");
    // A failed start must leave neither a window nor a device, even when the failure comes late,
    // as with the index lock after the device already exists.
    EXPECT_EQ(Engine->hWnd, nullptr);
    EXPECT_FALSE(Engine->device);
  }
}

// The desktop mode appears twice because its loss is fatal just for a windowed start, which needs
// it for the back buffer. A full-screen start logs the same line and carries on.
INSTANTIATE_TEST_SUITE_P(
    Switches, StartupFailure,
    ::testing::Values(FailureCase{"Direct3D", &platform::soft::Config::failCreateDirect3D, true,
                                  "Can't create D3D interface", false},
                      FailureCase{"DesktopWindowed", &platform::soft::Config::failDesktopMode, true,
                                  "Can't determine desktop video mode", false},
                      FailureCase{"DesktopFullScreen", &platform::soft::Config::failDesktopMode,
                                  false, "Can't determine desktop video mode", true},
                      FailureCase{"Device", &platform::soft::Config::failCreateDevice, true,
                                  "Can't create D3D device", false},
                      FailureCase{"VertexBuffer", &platform::soft::Config::failVertexBuffer, true,
                                  "Can't create D3D vertex buffer", false},
                      FailureCase{"IndexBuffer", &platform::soft::Config::failIndexBuffer, true,
                                  "Can't create D3D index buffer", false},
                      FailureCase{"IndexLock", &platform::soft::Config::failIndexBufferLock, true,
                                  "Can't lock index buffer", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Graphics, FullScreenWithoutDesktopModeCannotSwitchBack) {
  platform::soft::config().failDesktopMode = true;
  Engine->windowed = false;
  ASSERT_TRUE(Start());
  // Refused because going windowed needs the desktop mode that start-up could not read, so the
  // engine stays full screen.
  Engine->Sys_SetWindowed(true);
  EXPECT_FALSE(Engine->windowed);
}

// --- switching and recovery --------------------------------------------------------------------

TEST_F(Graphics, SwitchToFullScreenAndBack) {
  ASSERT_TRUE(Start());
  std::vector<std::string> calls;
  Engine->OnDeactivate = [&] { calls.push_back("deactivate"); };
  Engine->OnActivate = [&] { calls.push_back("activate"); };
  // Puts the window at a spot of the test's own choosing, so the position restored at the end must
  // come from what the engine saved when it left windowed mode.
  Win().SetWindowPos(Engine->hWnd, HWND_TOP, 100, 120, 806, 625, 0);  // the user moved it

  Engine->Sys_SetWindowed(false);
  EXPECT_FALSE(Engine->windowed);
  // The order counts: deactivate runs before activate, and a switch calls each of them once.
  EXPECT_EQ(calls, (std::vector<std::string>{"deactivate", "activate"}));
  EXPECT_EQ(platform::soft::CurrentDevice().params.Windowed, FALSE);
  EXPECT_EQ(Engine->colorDepth, 32);
  auto window = platform::headless::Window();
  // Visibility is masked out on both sides, since the window can be shown or hidden without its
  // style being wrong.
  EXPECT_EQ(window.style & ~WS_VISIBLE, Engine->fullscreenStyle & ~WS_VISIBLE);
  EXPECT_TRUE(window.exStyle & WS_EX_TOPMOST);
  EXPECT_EQ(window.rect.left, 0);
  EXPECT_EQ(window.rect.right, 800);
  EXPECT_TRUE(Engine->vertexBuffer);

  Engine->Sys_SetWindowed(true);
  // Window() is read again because the earlier value is a snapshot taken in full-screen mode.
  window = platform::headless::Window();
  EXPECT_EQ(window.rect.left, 100);
  EXPECT_EQ(window.rect.top, 120);
  EXPECT_FALSE(window.exStyle & WS_EX_TOPMOST);
  EXPECT_EQ(platform::soft::CurrentDevice().params.Windowed, TRUE);
}

TEST_F(Graphics, SwitchIsRefusedInsideASceneAndForTheCurrentMode) {
  ASSERT_TRUE(Start());
  int callbacks = 0;
  Engine->OnActivate = [&] { ++callbacks; };
  platform::soft::ClearTrace();
  // Neither call may reach the device or the callbacks: this one asks for what is already set, and
  // the one below would reset the device while the scene is using it.
  Engine->Sys_SetWindowed(true);  // the current mode
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  Engine->Sys_SetWindowed(false);  // inside a scene
  EXPECT_TRUE(Engine->windowed);
  Engine->Gfx_FinishScene();
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(platform::soft::trace().Count(Call::kReset), 0);
}

TEST_F(Graphics, ActivationResetsAWorkingDeviceAndLeavesALostOneAlone) {
  ASSERT_TRUE(Start());
  // Taken before the reset so that a vertex buffer recreated without releasing the old one shows
  // up as one too many.
  const int buffersBefore = LiveObjects().vertexBuffers;
  platform::soft::ClearTrace();
  platform::headless::SetActive(false);
  platform::headless::SetActive(true);
  EXPECT_EQ(platform::soft::trace().Count(Call::kReset), 1);
  EXPECT_TRUE(Engine->vertexBuffer);
  EXPECT_EQ(LiveObjects().vertexBuffers, buffersBefore);

  platform::soft::LoseDevice();
  platform::soft::ClearTrace();
  platform::headless::SetActive(false);
  platform::headless::SetActive(true);
  // A lost device that cannot be reset yet is left as it is, buffers included, and recovery waits
  // for a later activation.
  EXPECT_EQ(platform::soft::trace().Count(Call::kReset), 0);
  EXPECT_TRUE(Engine->vertexBuffer);  // nothing was touched

  // From here the device is still lost but may be reset, so the same pair of activation changes
  // now brings it back.
  platform::soft::AllowReset(true);
  platform::headless::SetActive(false);
  platform::headless::SetActive(true);
  // The trace was not cleared since the zero count above, so this one reset belongs to the
  // activation just made.
  EXPECT_EQ(platform::soft::trace().Count(Call::kReset), 1);
  EXPECT_FALSE(platform::soft::CurrentDevice().lost);
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  Engine->Gfx_ClearTarget(0xFF00FF00);
  Engine->Gfx_FinishScene();
  EXPECT_EQ(platform::soft::PresentedFrame().At(400, 300), 0xFF00FF00u);
}

TEST_F(Graphics, BatchesOfAThousandQuads) {
  ASSERT_TRUE(Start());
  platform::soft::ClearTrace();
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  // The same untextured quad each time, so no state change can split the batches and a full batch
  // is the one cause of a draw before the scene ends.
  const TbexQuad quad = Quad(0, 0, 1, 1, 0xFFFFFFFF);
  for (int i = 0; i < 2500; ++i) Engine->Gfx_DrawQuad(quad);
  Engine->Gfx_FinishScene();
  // Each quad is two triangles, so a full batch of 1000 gives 2000 primitives. The remaining 500
  // quads give 1000 when the scene is finished.
  EXPECT_EQ(platform::soft::trace().DrawPrimitiveCounts(), (std::vector<UINT>{2000, 2000, 1000}));
}

TEST_F(Graphics, AlternatingTexturesDrawOneQuadPerCall) {
  ASSERT_TRUE(Start());
  ComPtr<IDirect3DTexture8> a, b;
  ASSERT_TRUE(SUCCEEDED(D3DXCreateTexture(Engine->device.Get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8,
                                          D3DPOOL_MANAGED, a.ReleaseAndGetAddressOf())));
  ASSERT_TRUE(SUCCEEDED(D3DXCreateTexture(Engine->device.Get(), 8, 8, 1, 0, D3DFMT_A8R8G8B8,
                                          D3DPOOL_MANAGED, b.ReleaseAndGetAddressOf())));
  // Comes after both textures exist, so creating them leaves nothing in the trace.
  platform::soft::ClearTrace();
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  // Even rounds use a and odd rounds b. Each change of texture forces out the quad queued before
  // it, and the sixth goes out with Gfx_FinishScene: six draws of two triangles.
  for (int i = 0; i < 6; ++i) Engine->Gfx_DrawQuad(Quad(0, 0, 1, 1, 0xFFFFFFFF, i % 2 ? b : a));
  Engine->Gfx_FinishScene();
  EXPECT_EQ(platform::soft::trace().DrawPrimitiveCounts(), (std::vector<UINT>(6, 2)));
  EXPECT_EQ(platform::soft::trace().Count(Call::kSetTexture), 6);
}

TEST_F(Graphics, AddColorBitChangesOnlyTheColourOp) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  // Leaves a quad pending in the standard mode, so that the next one has something to flush and a
  // known state to differ from.
  Engine->Gfx_DrawQuad(Quad(0, 0, 1, 1, 0xFFFFFFFF));
  platform::soft::ClearTrace();
  Engine->Gfx_DrawQuad(Quad(0, 0, 1, 1, 0xFFFFFFFF, nullptr, BM_STANDARD | BM_ADD_COLOR));
  // These two triangles are the first quad, drawn under the old state. The second is still queued
  // when the checks run.
  EXPECT_EQ(platform::soft::trace().DrawPrimitiveCounts(), (std::vector<UINT>{2}));
  // Empty because the added bit leaves the blend factors alone; just the texture stage's colour
  // operation has to change.
  EXPECT_TRUE(platform::soft::trace().RenderStates().empty());
  EXPECT_EQ(platform::soft::trace().StageStates(),
            (std::vector<std::pair<DWORD, DWORD>>{{D3DTSS_COLOROP, D3DTOP_ADD}}));
  Engine->Gfx_FinishScene();
}

TEST_F(Graphics, EmptySceneStillPresents) {
  ASSERT_TRUE(Start());
  platform::soft::ClearTrace();
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  Engine->Gfx_FinishScene();
  // With nothing queued the flush makes no draw call, yet the scene is still ended and presented,
  // so a frame that is merely cleared reaches the screen.
  EXPECT_EQ(platform::soft::trace().Count(Call::kDraw), 0);
  EXPECT_EQ(platform::soft::trace().Count(Call::kEndScene), 1);
  EXPECT_EQ(platform::soft::trace().Count(Call::kPresent), 1);
  EXPECT_EQ(Engine->vertexArray, nullptr);
}

TEST_F(Graphics, RenderTargetThatCannotBeBound) {
  ASSERT_TRUE(Start());
  auto target = std::make_unique<TbexRenderTarget>();
  target->width = 64;
  target->height = 64;
  // Render targets have to live in the default pool, and Direct3D 8 refuses a reset while such
  // resources exist, which is why resetting the device must dispose of them.
  ASSERT_TRUE(SUCCEEDED(D3DXCreateTexture(Engine->device.Get(), 64, 64, 1, D3DUSAGE_RENDERTARGET,
                                          D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                          target->texture.ReleaseAndGetAddressOf())));
  // Moving the unique_ptr into the list transfers ownership but not the record, so this pointer
  // stays valid until the reset below destroys the record. It must not be used after that.
  TbexRenderTarget* raw = target.get();
  Engine->renderTargets.push_back(std::move(target));
  platform::soft::config().failSetRenderTarget = true;
  EXPECT_FALSE(Engine->Gfx_BeginScene(raw));
  EXPECT_EQ(Lines("Gfx_BeginScene: Can't set render target."), 1);
  // A failed begin must leave no half-open scene: no current target and no vertex array, so the
  // next attempt starts afresh.
  EXPECT_EQ(Engine->curTarget, nullptr);
  EXPECT_EQ(Engine->vertexArray, nullptr);

  platform::soft::config().failSetRenderTarget = false;
  ASSERT_TRUE(Engine->Gfx_BeginScene(raw));
  Engine->Gfx_ClearTarget(0xFF123456);
  Engine->Gfx_FinishScene();
  EXPECT_EQ(platform::soft::PresentCount(), 0);  // a scene drawn into a target is not presented
  // A reset disposes the targets; the screen is the target again, not a dangling record.
  Engine->Gfx_ResetDevice();
  EXPECT_TRUE(Engine->renderTargets.empty());
  EXPECT_EQ(Engine->curTarget, nullptr);
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  Engine->Gfx_ClearTarget(0xFF00FF00);
  Engine->Gfx_FinishScene();
  // The far corner lies well outside the 64 x 64 target, so a clear still confined to the old
  // target's size would miss it.
  EXPECT_EQ(platform::soft::PresentedFrame().At(799, 599), 0xFF00FF00u);
}

TEST_F(Graphics, QuadOutsideASceneIsIgnored) {
  ASSERT_TRUE(Start());
  platform::soft::ClearTrace();
  Engine->Gfx_DrawQuad(Quad(0, 0, 10, 10, 0xFFFFFFFF));
  // With no scene open there is no vertex array to write to, so the quad must be dropped before it
  // is counted or causes any device call.
  EXPECT_EQ(Engine->batchCount, 0);
  EXPECT_TRUE(platform::soft::trace().calls.empty());
}

TEST_F(Graphics, PowerOfTwoDeviceReportsTheTextureSize) {
  platform::soft::config().pow2Textures = true;
  ASSERT_TRUE(Start());
  const auto png = testplatform::EncodePng(100, 60, [](UINT, UINT) { return 0xFFFFFFFFu; });
  auto texture = Engine->Tex_LoadImage(reinterpret_cast<const char*>(png.data()), false,
                                       static_cast<std::uint32_t>(png.size()), false);
  ASSERT_TRUE(texture);
  // Each side is raised to the next power of two on its own, 100 to 128 and 60 to 64. Tex_Width
  // and Tex_Height report these sizes, not the image's, so texture coordinates must be scaled by
  // them.
  EXPECT_EQ(Engine->Tex_Width(texture.Get()), 128);
  EXPECT_EQ(Engine->Tex_Height(texture.Get()), 64);
}

TEST_F(Graphics, ClearIsTracedBeforeTheQueuedQuadsDraw) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  Engine->Gfx_DrawQuad(Quad(10, 10, 20, 20, 0xFFFF0000));
  // Cleared after the quad is queued, so the draw found below can come from nothing but the flush.
  platform::soft::ClearTrace();
  Engine->Gfx_ClearTarget(0xFF0000FF);
  Engine->Gfx_FinishScene();
  const auto& calls = platform::soft::trace().calls;
  const auto clear = std::find_if(calls.begin(), calls.end(),
                                  [](const auto& e) { return e.call == Call::kClear; });
  const auto draw =
      std::find_if(calls.begin(), calls.end(), [](const auto& e) { return e.call == Call::kDraw; });
  ASSERT_NE(clear, calls.end());
  ASSERT_NE(draw, calls.end());
  // Both iterators come from the same vector, so the smaller one is the earlier call.
  EXPECT_LT(clear, draw);
}

TEST_F(Graphics, CacheMakesOneDisplayTextureForOneImage) {
  ASSERT_TRUE(Start());
  const auto png = testplatform::EncodePng(4, 4, [](UINT, UINT) { return 0xFFFFFFFFu; });
  const std::string path = WriteFile("Objects.PNG", png);
  // Counted before the first load so that both loads fall within the difference. The file stays on
  // disk here, so a needless second decode would succeed and show up as an extra texture.
  const int texturesBefore = LiveObjects().textures;
  auto first = Engine->Tex_LoadImage(path.c_str(), true, 0, false);
  auto second = Engine->Tex_LoadImage(path.c_str(), true, 0, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(second.Get(), first.Get());
  EXPECT_EQ(LiveObjects().textures, texturesBefore + 1);
}

TEST_F(Graphics, ShutDownLeavesNoDeviceObjectBehind) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));  // even with a scene open
  Engine->Sys_Finish();
  // These are absolute counts, not differences: after Sys_Finish nothing may remain, although the
  // open scene was still using the vertex buffer.
  EXPECT_EQ(LiveObjects().vertexBuffers, 0);
  EXPECT_EQ(LiveObjects().indexBuffers, 0);
  EXPECT_EQ(LiveObjects().devices, 0);
}

#endif  // BEX_TEST_HEADLESS_DESKTOP

}  // namespace
