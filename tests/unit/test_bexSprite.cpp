// Sprites: construction, placement with and without rotation and scale, colours, blend mode,
// mirroring, texture coordinates and the texture reference.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "bexSprite.h"
#include "headless_engine.h"
#include "sprite_textures.h"

// Every allocation of this test program is counted, to show that drawing makes none.
namespace {
// Atomic because operator new may run on any thread of the program. The constant initial value is
// in place before any dynamic initialiser runs, so allocations made by other static objects are
// counted from the first one.
std::atomic<long> allocations{0};
}  // namespace

// GCC takes the std::free in the replaced delete for a mismatch with new; here they are a pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The library's default array and nothrow forms of new end in this one, so vectors, strings and
// new[] are counted as well. Direct calls of std::malloc are not.
void* operator new(std::size_t size) {
  ++allocations;
  // malloc(0) may return null, which would look like a failed request here, while new must give a
  // non-null pointer for size 0; so at least one byte is asked for.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Replaced together with new, since the memory comes from std::malloc and must go back through
// std::free. Deleting null works, because std::free ignores it.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using spritetest::EngineTest;
using spritetest::MakeTexture;
using spritetest::References;

struct Point {
  float x;
  float y;
};

// Vertices are compared in the quad's order: top-left, top-right, bottom-right, bottom-left. A
// tolerance of 0 demands equal values, since EXPECT_NEAR passes only when the difference is no
// greater than the tolerance.
void ExpectPositions(const TbexSprite& sprite, const Point (&expected)[4], float tolerance) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("vertex " + std::to_string(i));
    EXPECT_NEAR(sprite.quad.vertices[i].x, expected[i].x, tolerance);
    EXPECT_NEAR(sprite.quad.vertices[i].y, expected[i].y, tolerance);
  }
}

struct TexCoord {
  float u;
  float v;
  bool operator==(const TexCoord&) const = default;
};

std::array<TexCoord, 4> TexCoords(const TbexSprite& sprite) {
  std::array<TexCoord, 4> coords{};
  for (int i = 0; i < 4; ++i) coords[i] = {sprite.quad.vertices[i].u, sprite.quad.vertices[i].v};
  return coords;
}

using SpriteTest = EngineTest;

// The rectangle at (64, 32) of 16 x 8 in a 256 x 128 texture gives u from 64 / 256 = 0.25 to 80 /
// 256 = 0.3125 and v from 32 / 128 = 0.25 to 40 / 128 = 0.3125. The divisors are powers of two, so
// the exact comparison holds.
TEST_F(SpriteTest, ConstructionPreparesTheWholeQuad) {
  TbexSprite sprite(MakeTexture(256, 128), 64, 32, 16, 8);
  EXPECT_EQ(sprite.width, 16.0f);
  EXPECT_EQ(sprite.height, 8.0f);
  EXPECT_EQ(sprite.texX, 64.0f);
  EXPECT_EQ(sprite.texY, 32.0f);
  EXPECT_EQ(sprite.texWidth, 256.0f);
  EXPECT_EQ(sprite.texHeight, 128.0f);
  EXPECT_EQ(sprite.hotSpotX, 0);
  EXPECT_EQ(sprite.hotSpotY, 0);
  EXPECT_FALSE(sprite.flipX);
  EXPECT_FALSE(sprite.flipY);
  EXPECT_EQ(sprite.quad.blendMode, BM_STANDARD);
  const std::array<TexCoord, 4> expected = {
      TexCoord{0.25f, 0.25f}, {0.3125f, 0.25f}, {0.3125f, 0.3125f}, {0.25f, 0.3125f}};
  EXPECT_EQ(TexCoords(sprite), expected);
  for (const TbexQuadVertex& v : sprite.quad.vertices) {
    EXPECT_EQ(v.z, 0.5f);
    EXPECT_EQ(v.color, 0xFFFFFFFFu);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
  }
}

TEST_F(SpriteTest, TextureCoordinatesUseTheTexturesOwnSize) {
  // A 100 x 60 image in a texture enlarged to 128 x 64: the rectangle stays in image pixels.
  TbexSprite sprite(MakeTexture(128, 64), 0, 0, 100, 60);
  EXPECT_EQ(sprite.quad.vertices[2].u, 100.0f / 128.0f);
  EXPECT_EQ(sprite.quad.vertices[2].v, 60.0f / 64.0f);
}

// Neither 800 nor 600 is a power of two, so 1 / 800 and 1 / 600 are rounded in binary. The far
// edges must still come out as exactly 1, which the comparison without tolerance checks.
TEST_F(SpriteTest, FullTextureSpansZeroToOneExactly) {
  TbexSprite sprite(MakeTexture(800, 600), 0, 0, 800, 600);
  const std::array<TexCoord, 4> expected = {TexCoord{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(TexCoords(sprite), expected);
}

TEST_F(SpriteTest, WithoutTextureTheCoordinatesAreThePixelValues) {
  TbexSprite sprite(nullptr, 3, 4, 10, 20);
  EXPECT_EQ(sprite.texWidth, 1.0f);
  EXPECT_EQ(sprite.texHeight, 1.0f);
  EXPECT_FALSE(sprite.quad.texture);
  const std::array<TexCoord, 4> expected = {TexCoord{3, 4}, {13, 4}, {13, 24}, {3, 24}};
  EXPECT_EQ(TexCoords(sprite), expected);
}

TEST_F(SpriteTest, HoldsOneTextureReferenceUntilDestroyed) {
  ComPtr<IDirect3DTexture8> texture = MakeTexture(64, 64);
  {
    // The inner block ends the sprite's life before the last check. The local pointer holds one
    // reference and the sprite's quad the second; a further one kept by the sprite would make the
    // count 3 here.
    TbexSprite sprite(texture, 0, 0, 8, 8);
    EXPECT_EQ(sprite.quad.texture.Get(), texture.Get());
    EXPECT_EQ(References(texture.Get()), 2u);
  }
  EXPECT_EQ(References(texture.Get()), 1u);
}

// The hot spot goes to the position; a negative one puts the picture below or to the right.
TEST_F(SpriteTest, RenderPlacesTheHotSpot) {
  struct Case {
    int width, height, hotX, hotY;
    float x, y;
    Point expected[4];
  };
  // The edges are position minus hot spot, then plus the size. First case: left 100 - 32 = 68, top
  // 100 + 46 = 146, right 68 + 63 = 131, bottom 146 + 26 = 172. In the third the hot spot lies
  // outside the picture, which ends up wholly left of and above the position.
  const Case cases[] = {
      {63, 26, 32, -46, 100, 100, {{68, 146}, {131, 146}, {131, 172}, {68, 172}}},
      {10, 20, 0, 0, 5, 7, {{5, 7}, {15, 7}, {15, 27}, {5, 27}}},
      {10, 20, 12, 25, 0, 0, {{-12, -25}, {-2, -25}, {-2, -5}, {-12, -5}}},
      // No pixel snapping.
      {4,
       4,
       1,
       1,
       10.25f,
       20.75f,
       {{9.25f, 19.75f}, {13.25f, 19.75f}, {13.25f, 23.75f}, {9.25f, 23.75f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " hot " << c.hotX << "," << c.hotY);
    TbexSprite sprite(MakeTexture(256, 256), 0, 0, c.width, c.height);
    sprite.hotSpotX = c.hotX;
    sprite.hotSpotY = c.hotY;
    sprite.Render(c.x, c.y);
    ExpectPositions(sprite, c.expected, 0);
  }
}

// With angle 0 and scale 1 the transformed draw must give the same floats as Render, not just
// close ones. A vScale of 0 stands for hScale, here 1, so the cases with 0 and 1 expect the same
// result.
TEST_F(SpriteTest, UnturnedUnscaledTransformedDrawEqualsRender) {
  struct Case {
    int hotX, hotY;
    float x, y, vScale;
  };
  const Case cases[] = {{0, 0, 0, 0, 1},         {32, -46, 100, 100, 1},  {32, -46, 100, 100, 0},
                        {7, 9, 10.3f, 20.7f, 1}, {7, 9, 10.3f, 20.7f, 0}, {-5, 40, -3.5f, 1e6f, 0},
                        {1000, 3, 0.1f, 0.2f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hot " << c.hotX << "," << c.hotY << " at " << c.x << ","
                                    << c.y << " vScale " << c.vScale);
    TbexSprite sprite(MakeTexture(256, 256), 0, 0, 63, 26);
    sprite.hotSpotX = c.hotX;
    sprite.hotSpotY = c.hotY;
    sprite.Render(c.x, c.y);
    const TbexQuad rendered = sprite.quad;
    sprite.RenderTransformed(c.x, c.y, 0, 1, c.vScale);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(sprite.quad.vertices[i].x, rendered.vertices[i].x) << "vertex " << i;
      EXPECT_EQ(sprite.quad.vertices[i].y, rendered.vertices[i].y) << "vertex " << i;
    }
  }
}

TEST_F(SpriteTest, VerticalScaleZeroMeansTheHorizontalScale) {
  TbexSprite sprite(MakeTexture(256, 256), 0, 0, 10, 20);
  sprite.hotSpotX = 5;
  sprite.hotSpotY = 10;
  sprite.RenderTransformed(50, 60, 0, 2, 0);
  ExpectPositions(sprite, {{40, 40}, {60, 40}, {60, 80}, {40, 80}}, 0);
  sprite.RenderTransformed(50, 60, 0.7f, 2, 0);
  const TbexQuad zero = sprite.quad;
  sprite.RenderTransformed(50, 60, 0.7f, 2, 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sprite.quad.vertices[i].x, zero.vertices[i].x);
    EXPECT_EQ(sprite.quad.vertices[i].y, zero.vertices[i].y);
  }
}

// Scale about the hot spot, then turn about it (clockwise on screen), then move it to (x, y).
TEST_F(SpriteTest, RotationTurnsClockwiseAboutTheHotSpot) {
  const float quarter = std::numbers::pi_v<float> / 2;
  struct Case {
    const char* name;
    int hotX, hotY;
    float x, y, rotation, hScale, vScale;
    Point expected[4];
  };
  // In the second case the corner offset (-5, -10) is scaled to (-10, -30) and then turned to (30,
  // -10), since a quarter turn maps (x, y) to (-y, x) with y growing downwards. Turning first and
  // scaling afterwards would give (20, -15). The half turn also passes vScale 0, which means the
  // horizontal scale 1.
  const Case cases[] = {
      {"quarter turn of 10x20",
       0,
       0,
       100,
       50,
       quarter,
       1,
       1,
       {{100, 50}, {100, 60}, {80, 60}, {80, 50}}},
      {"scaled 2 across, 3 down, then turned",
       5,
       10,
       0,
       0,
       quarter,
       2,
       3,
       {{30, -10}, {30, 10}, {-30, 10}, {-30, -10}}},
      {"half turn", 5, 10, 20, 20, 2 * quarter, 1, 0, {{25, 30}, {15, 30}, {15, 10}, {25, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TbexSprite sprite(MakeTexture(256, 256), 0, 0, 10, 20);
    sprite.hotSpotX = c.hotX;
    sprite.hotSpotY = c.hotY;
    sprite.RenderTransformed(c.x, c.y, c.rotation, c.hScale, c.vScale);
    ExpectPositions(sprite, c.expected, 1e-4f);
  }
}

TEST_F(SpriteTest, DrawingTouchesOnlyPositions) {
  TbexSprite sprite(MakeTexture(64, 64), 8, 8, 16, 16);
  sprite.SetColor(0x80FF0000, 1);
  sprite.SetBlend(BM_ADD_COLOR);
  sprite.SetFlipX(true);
  const TbexQuad before = sprite.quad;
  sprite.Render(10, 10);
  sprite.RenderTransformed(30, 40, 1.0f, 2, 3);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sprite.quad.vertices[i].u, before.vertices[i].u);
    EXPECT_EQ(sprite.quad.vertices[i].v, before.vertices[i].v);
    EXPECT_EQ(sprite.quad.vertices[i].z, before.vertices[i].z);
    EXPECT_EQ(sprite.quad.vertices[i].color, before.vertices[i].color);
  }
  EXPECT_EQ(sprite.quad.blendMode, BM_ADD_COLOR);
}

TEST_F(SpriteTest, SetColorSetsOneVertexOrAll) {
  struct Case {
    int index;
    std::array<D3DCOLOR, 4> expected;
  };
  constexpr D3DCOLOR W = 0xFFFFFFFF;
  constexpr D3DCOLOR C = 0x8000FF00;
  // Indices 0 to 3 pick one vertex; -1, 4 and -2 lie outside that range and colour all four.
  const Case cases[] = {{-1, {C, C, C, C}}, {4, {C, C, C, C}}, {2, {W, W, C, W}},
                        {0, {C, W, W, W}},  {3, {W, W, W, C}}, {-2, {C, C, C, C}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index));
    TbexSprite sprite(nullptr, 0, 0, 4, 4);
    sprite.SetColor(C, c.index);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sprite.quad.vertices[i].color, c.expected[i]);
  }
  TbexSprite sprite(nullptr, 0, 0, 4, 4);
  sprite.SetColor(C);  // the default index means all four
  for (const TbexQuadVertex& v : sprite.quad.vertices) EXPECT_EQ(v.color, C);
}

TEST_F(SpriteTest, FlipsMirrorCombineAndUndo) {
  TbexSprite sprite(MakeTexture(64, 64), 16, 32, 16, 8);
  const std::array<TexCoord, 4> upright = TexCoords(sprite);
  const auto [tl, tr, br, bl] = upright;

  sprite.SetFlipX(true);
  sprite.SetFlipX(true);  // already mirrored: nothing more
  EXPECT_TRUE(sprite.flipX);
  // Mirroring across exchanges left and right within the top pair and within the bottom pair. The
  // extra parentheses keep the macro from splitting its arguments at the commas in the braces.
  EXPECT_EQ(TexCoords(sprite), (std::array<TexCoord, 4>{tr, tl, bl, br}));

  sprite.SetFlipY(true);  // both: half a turn
  EXPECT_EQ(TexCoords(sprite), (std::array<TexCoord, 4>{br, bl, tl, tr}));

  sprite.SetFlipX(false);
  EXPECT_FALSE(sprite.flipX);
  EXPECT_TRUE(sprite.flipY);
  EXPECT_EQ(TexCoords(sprite), (std::array<TexCoord, 4>{bl, br, tr, tl}));

  sprite.SetFlipY(false);
  EXPECT_EQ(TexCoords(sprite), upright);

  sprite.SetFlipY(false);  // not mirrored: nothing happens
  EXPECT_EQ(TexCoords(sprite), upright);
}

// ---- Sprites on the display device ----------------------------------------------------------

constexpr D3DCOLOR kRed = 0xFFFF0000;
constexpr D3DCOLOR kGreen = 0xFF00FF00;
constexpr D3DCOLOR kBlue = 0xFF0000FF;
constexpr D3DCOLOR kWhite = 0xFFFFFFFF;
constexpr D3DCOLOR kBlack = 0xFF000000;

// A 64 x 64 sheet of four 32 x 32 quadrants: red, green / blue, white.
D3DCOLOR QuadrantTexel(UINT x, UINT y) {
  if (y < 32) return x < 32 ? kRed : kGreen;
  return x < 32 ? kBlue : kWhite;
}

class SpriteFrameTest : public StartedEngine {
 protected:
  // The base class starts the engine, which the image load below needs. If the assertion fails,
  // gtest skips the test body but still calls TearDown.
  void SetUp() override {
    StartedEngine::SetUp();
    WritePng("quadrants.png", 64, 64, QuadrantTexel);
    sheet = Engine->Tex_LoadImage("quadrants.png", true, 0, false);
    ASSERT_TRUE(sheet);
  }
  void TearDown() override {
    // The texture is released while the engine still runs; left to the fixture's destructor, it
    // would go after the engine has been taken down.
    sheet = nullptr;
    StartedEngine::TearDown();
  }
  ComPtr<IDirect3DTexture8> sheet;
};

TEST_F(SpriteFrameTest, CapturedFrameShowsSpritesPlacedTurnedMirroredAndTinted) {
  TbexSprite red(sheet, 0, 0, 32, 32);
  TbexSprite whole(sheet, 0, 0, 64, 64);
  TbexSprite tinted(sheet, 32, 32, 32, 32);
  tinted.SetColor(0xFF0080FF);
  TbexMultiFrameSprite strip(sheet, 4, 0, 0, 32, 32);

  const Frame frame = DrawFrame(kBlack, [&] {
    red.Render(10, 10);                       // 10..41
    red.RenderTransformed(10, 100, 0, 2, 0);  // doubled: 10..73 x 100..163
    whole.SetFlipX(true);
    whole.Render(100, 10);  // mirrored: green | red over white | blue
    whole.SetFlipX(false);
    whole.hotSpotX = whole.hotSpotY = 32;
    // About its centre the picture covers 268..331 x 68..131. The clockwise turn moves each
    // quadrant one corner on: blue from bottom-left to top-left, red to top-right, green to
    // bottom-right, white to bottom-left.
    whole.RenderTransformed(300, 100, std::numbers::pi_v<float> / 2, 1, 1);  // a quarter turn
    tinted.Render(200, 10);
    // The sheet is 64 wide and a frame 32, so two frames fit a row: frame 2, counted from 0, is
    // the first of the second row, the blue quadrant.
    strip.SetFrame(2);
    strip.Render(400, 10);
    // A hot spot (32, -46) on a 63 x 26 sprite at (500, 100): x 468..530, y 146..171.
    TbexSprite offset(sheet, 0, 0, 63, 26);
    // This sprite lives only inside the lambda. That is enough: a draw copies the vertices into
    // the engine's batch, and sheet keeps the texture alive.
    offset.hotSpotX = 32;
    offset.hotSpotY = -46;
    offset.Render(500, 100);
  });
  CaptureFrame("sprites");
  ASSERT_FALSE(frame.empty());
  struct Probe {
    const char* what;
    UINT x, y;
    D3DCOLOR colour;
  };
  // Several probes sit on the first or last pixel covered, or just beyond. A 32-pixel sprite at 10
  // covers 10..41, so 41 is red and 42 black. For the hot-spot sprite, (530, 171) shows sheet
  // texel (62, 25), in the green quadrant.
  const Probe probes[] = {
      {"sprite corner", 10, 10, kRed},
      {"sprite far corner", 41, 41, kRed},
      {"past the sprite", 42, 20, kBlack},
      {"above the sprite", 20, 9, kBlack},
      {"doubled", 71, 161, kRed},
      {"past doubled", 74, 120, kBlack},
      {"mirrored top-left", 110, 20, kGreen},
      {"mirrored top-right", 150, 20, kRed},
      {"mirrored bottom-left", 110, 60, kWhite},
      {"mirrored bottom-right", 150, 60, kBlue},
      {"turned top-left", 285, 85, kBlue},
      {"turned top-right", 315, 85, kRed},
      {"turned bottom-left", 285, 115, kWhite},
      {"turned bottom-right", 315, 115, kGreen},
      {"turned extent", 269, 131, kWhite},
      {"tinted", 215, 25, 0xFF0080FF},
      {"frame 2 of the strip", 415, 25, kBlue},
      {"hot spot left", 468, 146, kRed},
      {"hot spot right", 530, 171, kGreen},
      {"below the hot-spot sprite", 500, 172, kBlack},
      {"left of the hot-spot sprite", 467, 150, kBlack},
  };
  for (const Probe& p : probes) EXPECT_EQ(frame.At(p.x, p.y), p.colour) << p.what;
}

// What a draw must put into the batch, worked out plainly from the sprite's fields: positions
// in double precision rounded once to single, everything else as the sprite's quad holds it.
struct Placement {
  float x, y, rotation, hScale, vScale;
  bool transformed;
};

std::array<TbexQuadVertex, 4> ExpectedVertices(const TbexSprite& sprite, const Placement& p) {
  std::array<TbexQuadVertex, 4> expected{};
  // The whole quad is copied first for its depth, colours and texture coordinates; the positions
  // it brings along are overwritten at the end.
  std::memcpy(expected.data(), sprite.quad.vertices, sizeof(sprite.quad.vertices));
  const double hx = sprite.hotSpotX;
  const double hy = sprite.hotSpotY;
  float corners[4][2];
  if (!p.transformed) {
    // The sums stay in double until the one cast. With y = 16777216, height 41 and hot spot 50 the
    // bottom is 16777207; in single precision 16777216 + 41 would first round to 16777256 and the
    // result would be 16777206.
    const auto left = static_cast<float>(double{p.x} - hx);
    const auto top = static_cast<float>(double{p.y} - hy);
    const auto right = static_cast<float>(double{p.x} + sprite.width - hx);
    const auto bottom = static_cast<float>(double{p.y} + sprite.height - hy);
    const float rectangle[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    std::memcpy(corners, rectangle, sizeof(corners));
  } else {
    const float vScale = p.vScale == 0 ? p.hScale : p.vScale;
    const auto tx1 = static_cast<float>(-hx * p.hScale);
    const auto ty1 = static_cast<float>(-hy * vScale);
    const auto tx2 = static_cast<float>((double{sprite.width} - hx) * p.hScale);
    const auto ty2 = static_cast<float>((double{sprite.height} - hy) * vScale);
    const float offsets[4][2] = {{tx1, ty1}, {tx2, ty1}, {tx2, ty2}, {tx1, ty2}};
    // Sine and cosine are rounded to single before use. A product of two singles needs at most 48
    // bits and fits a double exactly, so only the sums below can round.
    const auto c = static_cast<float>(std::cos(double{p.rotation}));
    const auto s = static_cast<float>(std::sin(double{p.rotation}));
    for (int i = 0; i < 4; ++i) {
      const double tx = offsets[i][0];
      const double ty = offsets[i][1];
      // Angle 0 has its own branch because of the sign of zero. For x, tx and ty all minus zero, x
      // + tx is minus zero, but x + tx * 1 - ty * 0 is plus zero, and the bytes would differ.
      if (p.rotation == 0) {
        corners[i][0] = static_cast<float>(p.x + tx);
        corners[i][1] = static_cast<float>(p.y + ty);
      } else {
        corners[i][0] = static_cast<float>(p.x + tx * c - ty * s);
        corners[i][1] = static_cast<float>(p.y + tx * s + ty * c);
      }
    }
  }
  for (int i = 0; i < 4; ++i) {
    expected[i].x = corners[i][0];
    expected[i].y = corners[i][1];
  }
  return expected;
}

std::string Describe(const TbexQuadVertex& v) {
  return testing::PrintToString(std::array<float, 6>{v.x, v.y, v.z, 0, v.u, v.v}) + " colour " +
         std::to_string(v.color);
}

// The bytes a draw queues are exactly those of the plain arithmetic, for every blend mode (each
// its own batch), mirrored or not, at fractional places, scaled and turned. The places keep
// the double-precision sums exact, so they round once whatever the floating-point unit; where
// doubles are evaluated as doubles, places whose sums round in double are added.
TEST_F(SpriteFrameTest, DrawsQueueExactlyThePlainArithmeticsBytes) {
  std::vector<Placement> placements = {
      {100, 100, 0, 1, 1, false},
      {10.3f, 20.7f, 0, 1, 1, false},
      {-0.0f, 0.1f, 0, 1, 1, false},
      {0.1f, 16777216.0f, 0, 1, 1, false},
      {-3.5f, 123.456f, 0, 1, 0, true},
      {-0.0f, 0.0f, 0, 1, 1, true},
      {10.3f, 20.7f, 0, 0.3f, 2.7f, true},
      {300.25f, 200.5f, 0.5f, 1, 1, true},
      {55.5f, 77.125f, -2.1f, 1.7f, 0, true},
      {140.3f, 12.9f, 3.0f, 0.75f, 1.3f, true},
  };
  if (FLT_EVAL_METHOD == 0) {
    placements.push_back({100, 100, std::numbers::pi_v<float> / 2, 1, 1, true});
    placements.push_back({1e-30f, 3e20f, 0, 1, 1, false});
    placements.push_back({0.1f, 1e9f, 1e-3f, 3.3f, 0, true});
    placements.push_back({-7.7f, 1e-20f, 4.0f, 1e-5f, 1e5f, true});
  }
  struct Shape {
    int texX, texY, width, height, hotX, hotY;
    bool flipX, flipY;
  };
  const Shape shapes[] = {{0, 0, 63, 26, 32, -46, false, false},
                          {5, 7, 17, 9, 0, 0, true, false},
                          {33, 1, 30, 41, -3, 50, false, true},
                          {1, 2, 3, 5, 2, 1, true, true}};
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  for (const Shape& shape : shapes) {
    TbexSprite sprite(sheet, shape.texX, shape.texY, shape.width, shape.height);
    sprite.hotSpotX = shape.hotX;
    sprite.hotSpotY = shape.hotY;
    sprite.SetFlipX(shape.flipX);
    sprite.SetFlipY(shape.flipY);
    // The product wraps around in 32 bits: for i = 1 it is 0x00804020, and the sum 0x01834527. The
    // four vertices get four different colours, so a mixed-up vertex shows.
    for (int i = 0; i < 4; ++i) sprite.SetColor(0x80402010u * (i + 1) + 0x01030507u, i);
    for (std::int32_t mode = 0; mode < 8; ++mode) {
      sprite.SetBlend(mode);
      for (const Placement& p : placements) {
        SCOPED_TRACE(testing::Message()
                     << "sprite " << shape.width << "x" << shape.height << " mode " << mode
                     << " at " << p.x << "," << p.y << " turned " << p.rotation << " scaled "
                     << p.hScale << "," << p.vScale << (p.transformed ? " transformed" : ""));
        // Worked out before the draw, so that a draw that changed colours or texture coordinates
        // could not carry the change into the expectation.
        const std::array<TbexQuadVertex, 4> expected = ExpectedVertices(sprite, p);
        if (p.transformed)
          sprite.RenderTransformed(p.x, p.y, p.rotation, p.hScale, p.vScale);
        else
          sprite.Render(p.x, p.y);
        ASSERT_TRUE(Engine->vertexArray);
        // batchCount counts quads of four vertices. With 3 quads queued, the last one starts at
        // vertex 4 * 2 = 8.
        const TbexQuadVertex* queued = Engine->vertexArray + 4 * (Engine->batchCount - 1);
        for (int i = 0; i < 4; ++i) {
          // Comparing bytes is stricter than comparing floats: it tells minus zero from zero and
          // takes in every field of the vertex at once.
          EXPECT_EQ(std::memcmp(&queued[i], &expected[i], sizeof(TbexQuadVertex)), 0)
              << "vertex " << i << ": queued " << Describe(queued[i]) << ", expected "
              << Describe(expected[i]);
          EXPECT_EQ(std::memcmp(&sprite.quad.vertices[i], &expected[i], sizeof(TbexQuadVertex)), 0)
              << "the sprite's own vertex " << i;
        }
      }
    }
  }
  Engine->Gfx_FinishScene();
}

TEST_F(SpriteFrameTest, DrawingAllocatesNothing) {
  TbexSprite sprite(sheet, 0, 0, 32, 32);
  sprite.hotSpotX = 16;
  TbexTimedAnimation animation(sheet, 4, 0, 0, 32, 32);
  animation.Play();
  ASSERT_TRUE(Engine->Gfx_BeginScene(nullptr));
  sprite.Render(0, 0);  // the first quad of the scene sets the texture
  // The loop below holds no gtest macros, because their traces and messages may allocate and would
  // be counted too.
  const long before = allocations;
  for (int i = 0; i < 300; ++i) {
    sprite.Render(static_cast<float>(i), 10);
    sprite.RenderTransformed(static_cast<float>(i), 50, 0.01f * static_cast<float>(i), 1.5f, 0);
    animation.Update(0.1f);
    animation.Render(static_cast<float>(i), 90);
  }
  EXPECT_EQ(allocations - before, 0);
  // One quad before the loop and 3 in each of 300 rounds make 901. The full count also shows that
  // no draw was left out and that the quads all stayed in one batch.
  EXPECT_EQ(Engine->batchCount, 901);
  Engine->Gfx_FinishScene();
}

}  // namespace
