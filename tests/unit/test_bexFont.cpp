// Bitmap fonts: the description parser, text-to-integer rules, building a font from its
// resources, the duplicate-character failure, text layout, colour, a font made by bexfont, and
// a captured frame of drawn text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bexFont.h"
#include "headless_engine.h"

// A font made by the Linux build's bexfont is checked against FreeType's own advances.
#if BEX_TEST_HOST_TOOLS
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace {

// ---- Text to integer -------------------------------------------------------------------------

TEST(FontParser, IntegersFollowThePlatformRules) {
  // Each row pairs a text with the value it must parse to. The parser reports no failure
  // separately, so a malformed text and a real "0" both give 0.
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Leading blanks are skipped, then comes one sign, then an optional hexadecimal prefix, and
  // digits must fill the rest. " -$10" is thus a blank, a minus and hexadecimal 10, giving -16. A
  // trailing blank or a sign after the prefix spoils the whole text. The smallest value is written
  // -2147483647 - 1 because 2147483648 alone does not fit a 32-bit int.
  const Case cases[] = {
      {"12", 12},
      {"   12", 12},
      {"-7", -7},
      {"+7", 7},
      {"007", 7},
      {"$1F", 31},
      {"x1f", 31},
      {"X1F", 31},
      {"0x1F", 31},
      {"0X1f", 31},
      {" -$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},  // hexadecimal spans all 32 bits
      {"0", 0},
      // Everything else gives 0.
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"$", 0},
      {"0x", 0},
      {"12 ", 0},
      {"1a", 0},
      {"1 2", 0},
      {"- 5", 0},
      {"$-5", 0},
      {"0x0x5", 0},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"$100000000", 0},
      {"99999999999999999999999", 0},
  };
  // The text is printed between quotes so that leading and trailing blanks can be seen in a
  // failure message.
  for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text), c.value) << '"' << c.text << '"';
}

// ---- Description parser ----------------------------------------------------------------------

TbexGlyphRecord Glyph(std::uint8_t character, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height, std::int32_t pre, std::int32_t post) {
  // The record is filled by position, in the order of a Char line: code, x, y, width, height, pre,
  // post. Reordering the record's fields would silently shift these values.
  return {character, x, y, width, height, pre, post};
}

// The size check must come first and be fatal, as the loop indexes both lists by the expected
// length. It leaves only this helper, so the calling test goes on to its next case.
void ExpectGlyphs(const TbexFontDescription& description,
                  const std::vector<TbexGlyphRecord>& expected) {
  ASSERT_EQ(description.glyphs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("glyph " + std::to_string(i));
    const TbexGlyphRecord& g = description.glyphs[i];
    const TbexGlyphRecord& e = expected[i];
    EXPECT_EQ(g.character, e.character);
    EXPECT_EQ(g.x, e.x);
    EXPECT_EQ(g.y, e.y);
    EXPECT_EQ(g.width, e.width);
    EXPECT_EQ(g.height, e.height);
    EXPECT_EQ(g.preSpacing, e.preSpacing);
    EXPECT_EQ(g.postSpacing, e.postSpacing);
  }
}

TEST(FontParser, ReadsBitmapAndCharEntries) {
  struct Case {
    const char* name;
    std::string text;
    std::string bitmap;
    std::vector<TbexGlyphRecord> glyphs;
  };
  // Field ends can be traced by hand. In "41,1,2,3\nChar=42,4,5,..." the 3 ends at the line feed,
  // which is skipped as the separator; the next field is "Char=42", no integer, so height is 0,
  // and 4 and 5 become the spacings. The second key is used up that way and yields no glyph. In
  // "1\r\n2" the CR is skipped and an empty field before the LF gives the 0 for y. A code of 141
  // is 0x141, whose low byte is 0x41, "A".
  const Case cases[] = {
      {"quoted and hexadecimal",
       "Bitmap=font.png\r\nChar=\"A\",2,2,17,30,0,1\r\nChar=42,20,2,15,30,-1,2\r\n",
       "font.png",
       {Glyph('A', 2, 2, 17, 30, 0, 1), Glyph('B', 20, 2, 15, 30, -1, 2)}},
      {"Char lines before the Bitmap line are never seen",
       "Char=\"A\",2,2,17,30,0,1\nBitmap=font.png\nChar=\"B\",1,1,1,1,1,1",
       "font.png",
       {Glyph('B', 1, 1, 1, 1, 1, 1)}},
      {"a comma quoted and as 2C",
       "Bitmap=f\nChar=\",\",1,2,3,4,5,6\nChar=2C,7,8,9,10,11,12",
       "f",
       {Glyph(',', 1, 2, 3, 4, 5, 6), Glyph(',', 7, 8, 9, 10, 11, 12)}},
      {"a quote quoted", "Bitmap=f\nChar=\"\"\",1,2,3,4,5,6", "f", {Glyph('"', 1, 2, 3, 4, 5, 6)}},
      {"only the low 8 bits of a code count",
       "Bitmap=f\nChar=141,1,1,1,1,1,1",
       "f",
       {Glyph(0x41, 1, 1, 1, 1, 1, 1)}},
      {"a code that is not hexadecimal is 0",
       "Bitmap=f\nChar=4G,1,1,1,1,1,1\nChar=$41,2,2,2,2,2,2",
       "f",
       {Glyph(0, 1, 1, 1, 1, 1, 1), Glyph(0, 2, 2, 2, 2, 2, 2)}},
      {"a code runs past line breaks to the comma",
       "Bitmap=f\nChar=4\n1,1,1,1,1,1,1",
       "f",
       {Glyph(0, 1, 1, 1, 1, 1, 1)}},
      {"integer fields take the platform's forms",
       "Bitmap=f\nChar=41, 3,$10,0x20,-4,+5,X6",
       "f",
       {Glyph('A', 3, 16, 32, -4, 5, 6)}},
      {"one character is skipped after a field, whatever it is",
       "Bitmap=f\nChar=41,1\r\n2,3,4,5,6,7",
       "f",
       {Glyph('A', 1, 0, 2, 3, 4, 5)}},
      {"a short line reads into the next",
       "Bitmap=f\nChar=41,1,2,3\nChar=42,4,5,6,7,8,9\n",
       "f",
       {Glyph('A', 1, 2, 3, 0, 4, 5)}},
      {"keys are found anywhere, case-sensitively",
       "; Bitmap=a.png here\nBitmap=b.png\nchar=41,1,1,1,1,1,1 xChar=42,2,2,2,2,2,2",
       "a.png here",
       {Glyph('B', 2, 2, 2, 2, 2, 2)}},
      {"the bitmap name is taken verbatim up to the line end",
       "Bitmap= my font.png \rChar=",
       " my font.png ",
       {Glyph(0, 0, 0, 0, 0, 0, 0)}},
      {"an empty bitmap name ends the description", "Bitmap=\nChar=41,1,1,1,1,1,1", "", {}},
      {"no Bitmap key, nothing", "Char=41,1,1,1,1,1,1", "", {}},
      {"the last entry may end the text",
       "Bitmap=f\nChar=\"A\",1,2,3,4,5,66",
       "f",
       {Glyph('A', 1, 2, 3, 4, 5, 66)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TbexFontDescription description = ParseFontDescription(c.text);
    EXPECT_EQ(description.bitmap, c.bitmap);
    ExpectGlyphs(description, c.glyphs);
  }
}

// Every cut of a description parses from an exactly sized buffer (under the sanitizers a read
// past the end fails here); fields that the cut removed read as 0.
TEST(FontParser, CutDescriptionsReadOnlyWhatTheyHold) {
  // The text mixes a quoted letter, a quoted quote, a plain code and an entry that stops after x,
  // so the cuts fall inside every kind of token.
  const std::string text =
      "Bitmap=font.png\r\nChar=\"A\",2,2,17,30,0,1\r\nChar=\"\"\",20,2,15,30,-1,2\r\nChar=141,9";
  // The bound is inclusive: length 0 tests an empty buffer and the last pass the whole text.
  for (std::size_t length = 0; length <= text.size(); ++length) {
    // A heap block of exactly `length` bytes has no terminator after it, so one byte read too many
    // leaves the allocation. A std::string would hide that behind its closing null.
    const std::unique_ptr<char[]> cut(new char[length]);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), cut.get());
    const TbexFontDescription description = ParseFontDescription({cut.get(), length});
    // A cut can only shorten a number, as 20 to 2 or 30 to 3, or drop it to 0. The x values
    // written are 2, 20 and 9, hence the range 0 to 20; the only negative number is a spacing.
    for (const TbexGlyphRecord& glyph : description.glyphs) {
      EXPECT_GE(glyph.x, 0);
      EXPECT_LE(glyph.x, 20);
      EXPECT_LE(glyph.height, 30);
    }
  }
  // The width here is what remains of 17 after the cut. The fields after it have no text at all
  // and read as 0.
  const TbexFontDescription cut = ParseFontDescription("Bitmap=f\nChar=\"A\",2,2,1");
  ExpectGlyphs(cut, {Glyph('A', 2, 2, 1, 0, 0, 0)});
  // A key followed by a lone quote still yields one record, with code 0 and every field 0, rather
  // than being dropped.
  const TbexFontDescription quoteOnly = ParseFontDescription("Bitmap=f\nChar=\"");
  ExpectGlyphs(quoteOnly, {Glyph(0, 0, 0, 0, 0, 0, 0)});
}

// ---- Fonts built from resources ------------------------------------------------------------

// A glyph sheet of solid blocks: A red 10x20 at (0,0), B green 8x16 at (10,0), ? blue 6x30 at
// (20,0); the rest transparent.
constexpr D3DCOLOR kRed = 0xFFFF0000;
constexpr D3DCOLOR kGreen = 0xFF00FF00;
constexpr D3DCOLOR kBlue = 0xFF0000FF;
// The ranges are half-open, so A ends at column 9 and B begins at column 10 with no gap. A texture
// rectangle one texel too wide on A would therefore show green.
D3DCOLOR SheetTexel(UINT x, UINT y) {
  if (x < 10 && y < 20) return kRed;
  if (x >= 10 && x < 18 && y < 16) return kGreen;
  if (x >= 20 && x < 26 && y < 30) return kBlue;
  return 0x00000000;
}

// The three glyphs differ in size and spacing so that mixed-up fields show. At scale 1 without
// tracking the pen moves by 1 + 10 + 2 = 13 for A, 0 + 8 + 3 = 11 for B and 2 + 6 + 1 = 9 for "?".
// The tallest glyph, "?", sets the font height of 30 that blanks and line breaks are computed
// from.
constexpr const char* kSheetFont =
    "; test font\r\n"
    "Bitmap=sheet.png\r\n"
    "Char=\"A\",0,0,10,20,1,2\r\n"
    "Char=42,10,0,8,16,0,3\r\n"
    "Char=\"?\",20,0,6,30,2,1\r\n";

class FontTest : public StartedEngine {
 protected:
  // Both files are in place before a test body runs. Tests that need another description write it
  // under a different name and can still refer to sheet.png.
  void SetUp() override {
    StartedEngine::SetUp();
    WritePng("sheet.png", 64, 32, SheetTexel);
    WriteFile("sheet.fnt", kSheetFont);
  }

  // The quads `font` queues for `text` at (x, y), in drawing order.
  std::vector<QueuedQuad> Layout(TbexFont& font, std::string_view text, float x, float y) {
    // This check is not fatal because the ASSERT macros can be used only in functions that return
    // void.
    EXPECT_TRUE(Engine->Gfx_BeginScene(nullptr));
    font.Render(text, x, y);
    // The queue is read while the scene is still open, and into a local list, so the result does
    // not depend on the scene after Gfx_FinishScene.
    std::vector<QueuedQuad> quads = QueuedQuads();
    Engine->Gfx_FinishScene();
    return quads;
  }

  // Gives null when no cache entry has this key. The pointer carries no reference of its own; the
  // reference count in CharacterDefinedTwiceFailsAndLeavesNothingBehind relies on that.
  static IDirect3DTexture8* CachedTexture(const std::string& key) {
    for (const TbexTextureEntry& entry : Engine->textureHolders)
      if (entry.key == key) return entry.holder->texture.Get();
    return nullptr;
  }
};

// Edges are compared exactly, without a tolerance. That works because the coordinates used are
// whole numbers or quarters, which a float holds without rounding.
void ExpectQuads(const std::vector<QueuedQuad>& quads, const std::vector<QueuedQuad>& expected) {
  ASSERT_EQ(quads.size(), expected.size());
  for (std::size_t i = 0; i < quads.size(); ++i) {
    SCOPED_TRACE("quad " + std::to_string(i));
    EXPECT_EQ(quads[i].left, expected[i].left);
    EXPECT_EQ(quads[i].top, expected[i].top);
    EXPECT_EQ(quads[i].right, expected[i].right);
    EXPECT_EQ(quads[i].bottom, expected[i].bottom);
  }
}

TEST_F(FontTest, BuildsOneLetterPerCharEntryOnTheCachedBitmap) {
  TbexFont font("sheet.fnt");
  // The height is that of the tallest glyph, the 30 of "?", not the 20 of the first entry.
  EXPECT_EQ(font.height, 30.0f);
  EXPECT_EQ(font.scale, 1.0f);
  EXPECT_EQ(font.lineSpacing, 1.0f);
  EXPECT_EQ(font.tracking, 0.0f);
  EXPECT_EQ(font.color, 0xFFFFFFFFu);
  int glyphs = 0;
  // A character without a Char entry has an empty slot, so counting the filled ones also shows
  // that nothing else was created.
  for (const auto& letter : font.letters) glyphs += letter ? 1 : 0;
  EXPECT_EQ(glyphs, 3);

  const TbexLetter& b = *font.letters['B'];
  EXPECT_EQ(b.texX, 10.0f);
  EXPECT_EQ(b.width, 8.0f);
  EXPECT_EQ(b.height, 16.0f);
  EXPECT_EQ(b.preSpacing, 0.0f);
  EXPECT_EQ(b.postSpacing, 3.0f);
  EXPECT_EQ(b.hotSpotX, 0);
  EXPECT_EQ(b.quad.blendMode, BM_STANDARD);
  // Vertex 1 lies on the right edge: x 10 plus width 8 is texel 18 of a sheet 64 wide.
  EXPECT_EQ(b.quad.vertices[1].u, 18.0f / 64.0f);

  // Every glyph shares the one texture the cache keeps under the bitmap's name.
  IDirect3DTexture8* sheet = CachedTexture("sheet.png");
  ASSERT_NE(sheet, nullptr);
  for (int c : {'A', 'B', '?'}) EXPECT_EQ(font.letters[c]->quad.texture.Get(), sheet);
  // The second font is built while the first is alive; it must find the bitmap in the cache and
  // add no entry of its own.
  TbexFont second("sheet.fnt");
  EXPECT_EQ(second.letters['A']->quad.texture.Get(), sheet);
  EXPECT_EQ(Engine->textureHolders.size(), 1u);
}

TEST_F(FontTest, MissingPartsGiveAnEmptyFont) {
  struct Case {
    const char* name;
    const char* description;  // null: no description file at all
    const char* logged;       // a line the log must hold, or null
  };
  // This file exists but cannot be decoded, which takes a different path, with a different log
  // line, from a bitmap that is not there.
  WriteFile("notimage.png", std::string("not an image"));
  const Case cases[] = {
      {"no description", nullptr, "Can't find resource: font.fnt"},
      {"Char lines before the Bitmap line", "Char=\"A\",0,0,10,20,1,2\nBitmap=sheet.png\n",
       nullptr},
      {"no Bitmap key", "Char=\"A\",0,0,10,20,1,2\n", nullptr},
      {"an empty bitmap name", "Bitmap=\nChar=\"A\",0,0,10,20,1,2\n", nullptr},
      {"a missing bitmap", "Bitmap=nosheet.png\nChar=\"A\",0,0,10,20,1,2\n",
       "Can't find resource: nosheet.png"},
      {"a bitmap that is not an image", "Bitmap=notimage.png\nChar=\"A\",0,0,10,20,1,2\n",
       "Can't create texture (notimage.png)"},
      // Without a texture the entries are never looked at, so a duplicate raises nothing.
      {"duplicates on a missing bitmap",
       "Bitmap=nosheet.png\nChar=41,0,0,1,1,0,0\nChar=41,0,0,1,1,0,0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a case that has no description would load the one an earlier case left behind.
    std::filesystem::remove(Dir() / "font.fnt");
    if (c.description) WriteFile("font.fnt", std::string(c.description));
    // An exception from the constructor would fail the test here, which is how the case with
    // duplicates checks that none is raised.
    const TbexFont font("font.fnt");
    EXPECT_EQ(font.height, 0.0f);
    for (const auto& letter : font.letters) EXPECT_FALSE(letter);
    // The expected lines each name a different file, so a line logged by one case cannot satisfy
    // another.
    if (c.logged) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    }
  }
}

// The text holds a blank, line breaks and "?" itself, so the fallback character is looked up in a
// font that lacks it too.
TEST_F(FontTest, EmptyFontDrawsNothing) {
  TbexFont font("nofont.fnt");
  EXPECT_TRUE(Layout(font, "A B\r\n?C", 10, 10).empty());
}

TEST_F(FontTest, CharacterDefinedTwiceFailsAndLeavesNothingBehind) {
  WriteFile("twice.fnt", std::string("Bitmap=sheet.png\nChar=\"A\",0,0,10,20,1,2\n"
                                     "Char=\"B\",10,0,8,16,0,3\nChar=41,20,0,6,30,2,1\n"));
  // Declared outside the try block so that it can be examined after the exception. The constructor
  // throws before the assignment, so it must still be null.
  std::unique_ptr<TbexFont> font;
  try {
    font = std::make_unique<TbexFont>("twice.fnt");
    ADD_FAILURE() << "no exception";
  } catch (const EAssertionFailed& error) {
    EXPECT_EQ(std::string(error.what()), "Reassigning character in TbexFont.Create (bexFont)");
  }
  EXPECT_FALSE(font);
  // Only the texture cache still holds the bitmap: the two letters made went with the font.
  IDirect3DTexture8* sheet = CachedTexture("sheet.png");
  ASSERT_NE(sheet, nullptr);
  // Release returns the count that remains, so raising and dropping it reads the count without
  // changing it. The result is 1 when the cache is the sole owner; a leaked letter would make it
  // larger.
  sheet->AddRef();
  EXPECT_EQ(sheet->Release(), 1u);
}

TEST_F(FontTest, GlyphsAdvanceByScaledSpacingWidthAndTracking) {
  TbexFont font("sheet.fnt");
  struct Case {
    const char* name;
    float scale, tracking, lineSpacing;
    std::string text;
    float x, y;
    std::vector<QueuedQuad> expected;
  };
  // In "plain", A starts at 10 + 1 = 11 and ends at 21, the pen goes on to 23, and B, with no
  // preSpacing, covers 23 to 31. With tracking and scale 2, A starts at 10 + 2 = 12 and B at 12 +
  // (10 + 2 + 2) x 2 = 40. The blank is truncated after scaling: at scale 2 it is 60 / 4 = 15, not
  // twice 7, so B starts at 2 + 24 + 15 = 41. A line break returns the pen to the starting x, not
  // to 0.
  const Case cases[] = {
      {"plain", 1, 0, 1, "AB", 10, 5, {{11, 5, 21, 25}, {23, 5, 31, 21}}},
      // (width + postSpacing + 2) x 2 after each glyph, and the preSpacing doubled.
      {"tracking 2, scale 2", 2, 2, 1, "AB", 10, 5, {{12, 5, 32, 45}, {40, 5, 56, 37}}},
      {"fractional scale keeps fractions",
       0.5f,
       0,
       1,
       "AA",
       0.25f,
       0,
       {{0.75f, 0, 5.75f, 10}, {7.25f, 0, 12.25f, 10}}},
      // A blank without a glyph moves by a quarter of the font height, truncated: 30 / 4 = 7.
      {"blank, scale 1", 1, 0, 1, "A B", 0, 0, {{1, 0, 11, 20}, {20, 0, 28, 16}}},
      {"blank, scale 2", 2, 0, 1, "A B", 0, 0, {{2, 0, 22, 40}, {41, 0, 57, 32}}},
      // The blank's quarter height is not tracked.
      {"blank with tracking", 1, 3, 1, "A B", 0, 0, {{1, 0, 11, 20}, {23, 0, 31, 16}}},
      // A character without a glyph is drawn as "?".
      {"fallback to ?", 1, 0, 1, "A~", 0, 0, {{1, 0, 11, 20}, {15, 0, 21, 30}}},
      {"a run of line breaks is one",
       1,
       0,
       1,
       "A\r\n\r\nB",
       5,
       7,
       {{6, 7, 16, 27}, {5, 37, 13, 53}}},
      {"single line feeds",
       1,
       0,
       1,
       "A\nB\n\n\nA",
       0,
       0,
       {{1, 0, 11, 20}, {0, 30, 8, 46}, {1, 60, 11, 80}}},
      // The line advance is Int(height x scale x lineSpacing): 30 x 0.5 x 1.25 = 18.75 -> 18.
      {"line advance truncated", 0.5f, 0, 1.25f, "B\rB", 0, 0, {{0, 0, 4, 8}, {0, 18, 4, 26}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One font serves all the cases, so each sets all three values and none inherits a setting
    // from the one before.
    font.scale = c.scale;
    font.tracking = c.tracking;
    font.lineSpacing = c.lineSpacing;
    ExpectQuads(Layout(font, c.text, c.x, c.y), c.expected);
  }
}

TEST_F(FontTest, WithoutQuestionMarkAnUnknownCharacterIsSkipped) {
  WriteFile("noquery.fnt", std::string("Bitmap=sheet.png\nChar=\"A\",0,0,10,20,1,2\n"));
  TbexFont font("noquery.fnt");
  // A skipped character does not move the pen either: the first A still starts at 1, and the
  // second at 13 + 1 = 14 despite the two characters between them.
  ExpectQuads(Layout(font, "~A~~A", 0, 0), {{1, 0, 11, 20}, {14, 0, 24, 20}});
}

TEST_F(FontTest, SetColorGivesEveryGlyphTheColourOnce) {
  TbexFont font("sheet.fnt");
  // Colours one glyph apart from the font's own colour as a mark: if the next call touched the
  // glyphs, it would be overwritten.
  font.letters['B']->SetColor(0xFF123456, 1);
  font.SetColor(0xFFFFFFFF);  // the colour already set: the glyphs are left alone
  EXPECT_EQ(font.letters['B']->quad.vertices[1].color, 0xFF123456u);

  // A colour that differs from the current one reaches every vertex of every glyph, the marked one
  // included.
  font.SetColor(0x80FFCC00);
  EXPECT_EQ(font.color, 0x80FFCC00u);
  for (int c : {'A', 'B', '?'})
    for (const TbexQuadVertex& v : font.letters[c]->quad.vertices) EXPECT_EQ(v.color, 0x80FFCC00u);
}

TEST_F(FontTest, CapturedFrameShowsTheText) {
  TbexFont font("sheet.fnt");
  // The frame is cleared to opaque black, so a pixel that no glyph covers reads 0xFF000000. The
  // unknown "~" is drawn as "?".
  const Frame frame = DrawFrame(0xFF000000, [&] { font.Render("AB~\nBA", 100, 50); });
  CaptureFrame("text");
  ASSERT_FALSE(frame.empty());
  // First line: A at x 101..110, B at 113..120 (16 high), ? at 126..131 (30 high).
  struct Probe {
    UINT x, y;
    D3DCOLOR colour;
  };
  // The probes come in pairs on both sides of an edge, as 110 red and 111 black for A's right
  // side, so a shift or stretch of one pixel is caught. Row 66 is the first below B, which starts
  // at 50 and is 16 high.
  const Probe probes[] = {
      {101, 50, kRed},
      {110, 69, kRed},
      {111, 60, 0xFF000000},
      {100, 60, 0xFF000000},
      {113, 50, kGreen},
      {120, 65, kGreen},
      {116, 66, 0xFF000000},
      {126, 50, kBlue},
      {131, 79, kBlue},
      {132, 60, 0xFF000000},
      {125, 60, 0xFF000000},
      // Second line, 30 lower: B at 100..107, A at 112..121.
      {100, 80, kGreen},
      {107, 95, kGreen},
      {112, 80, kRed},
      {121, 99, kRed},
      {108, 85, 0xFF000000},
      {111, 85, 0xFF000000},
      {112, 100, 0xFF000000},
  };
  for (const Probe& p : probes)
    EXPECT_EQ(frame.At(p.x, p.y), p.colour) << "pixel " << p.x << "," << p.y;
}

#if BEX_TEST_HOST_TOOLS
// ---- A font made by bexfont --------------------------------------------------------------

constexpr const char* kLiberationSansBold =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";

// The advance of each character of `text` at `pixels`, as the TrueType file gives it (unhinted,
// rounded to whole pixels).
std::vector<int> TrueTypeAdvances(const char* fontFile, int pixels, std::string_view text) {
  // Both handles start as null so that the clean-up can tell which were opened. Any failure leaves
  // the list shorter than the text, and the caller detects it by comparing sizes.
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<int> advances;
  // The order matters: each call needs what the one before it set up, and && stops at the first
  // failure. A pixel width of 0 means the same as the height.
  if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, fontFile, 0, &face) == 0 &&
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) == 0) {
    for (char c : text) {
      const FT_UInt index = FT_Get_Char_Index(face, static_cast<unsigned char>(c));
      if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) != 0) break;
      // linearHoriAdvance is a 16.16 fixed-point number, so dividing by 65536 gives pixels:
      // 1310720 is 20.
      advances.push_back(static_cast<int>(std::lround(face->glyph->linearHoriAdvance / 65536.0)));
    }
  }
  // The face goes first, because closing the library also destroys the faces it still owns and
  // would leave this handle dangling.
  if (face) FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
  return advances;
}

TEST_F(FontTest, FontMadeByBexfontSetsTextWithTheTrueTypeAdvances) {
  const std::string tool = std::string(BEX_DIST_DIR) + "/bexfont";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  // The single quotes keep a path with blanks in it as one argument for the shell. The last
  // argument has no extension; the description is loaded below as sans30b.fnt.
  const std::string command =
      "'" + tool + "' '" + kLiberationSansBold + "' 30 '" + (Dir() / "sans30b").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  TbexFont font("sans30b.fnt");
  ASSERT_GT(font.height, 30.0f);
  // These are the printable characters except the blank, whose glyph is covered by the quad count
  // further down.
  for (int c = 33; c < 127; ++c) EXPECT_TRUE(font.letters[c]) << "character " << c;

  const std::string_view text = "LEVEL 10";
  const std::vector<int> advances = TrueTypeAdvances(kLiberationSansBold, 30, text);
  // Fatal because the loop below indexes `advances` by character, and a FreeType failure returns a
  // shorter list.
  ASSERT_EQ(advances.size(), text.size());
  const std::vector<QueuedQuad> quads = Layout(font, text, 100, 40);
  // A blank without a glyph would move the pen but queue nothing, leaving 7 quads for these 8
  // characters and shifting every later index.
  ASSERT_EQ(quads.size(), text.size());  // the blank has a glyph of its own

  // Each glyph starts at the pen plus its bearing; the pen moves by the font's advances.
  int pen = 100;
  for (std::size_t i = 0; i < text.size(); ++i) {
    SCOPED_TRACE(std::string("character '") + text[i] + "'");
    // The cast matters where char is signed, since a character above 127 would otherwise become a
    // negative index.
    const TbexLetter& letter = *font.letters[static_cast<unsigned char>(text[i])];
    EXPECT_EQ(quads[i].left, static_cast<float>(pen) + letter.preSpacing);
    EXPECT_EQ(quads[i].right - quads[i].left, letter.width);
    // The bitmap's width need not equal the advance; the two spacings, which may be negative, make
    // up the difference.
    EXPECT_EQ(letter.preSpacing + letter.width + letter.postSpacing,
              static_cast<float>(advances[i]));
    EXPECT_EQ(quads[i].top, 40.0f);
    pen += advances[i];
  }

  // The text and position must match the Layout call above, as its quads serve as the boxes for
  // the ink count.
  const Frame frame = DrawFrame(0xFF000000, [&] { font.Render(text, 100, 40); });
  CaptureFrame("level10");
  // Ink inside the text's box only, and some in every glyph but the blank.
  std::vector<int> inkPerGlyph(text.size(), 0);
  int inkOutside = 0;
  for (UINT y = 0; y < frame.height; ++y) {
    for (UINT x = 0; x < frame.width; ++x) {
      // The mask drops the alpha byte, so any pixel that is not pure black counts as ink, even a
      // faint antialiased edge.
      if ((frame.At(x, y) & 0x00FFFFFF) == 0) continue;
      bool inside = false;
      for (std::size_t i = 0; i < quads.size(); ++i) {
        // The right and bottom edges are exclusive. The loop does not stop at the first hit, so
        // where two boxes overlap a pixel counts for both glyphs.
        if (x >= quads[i].left && x < quads[i].right && y >= quads[i].top && y < quads[i].bottom) {
          ++inkPerGlyph[i];
          inside = true;
        }
      }
      inkOutside += inside ? 0 : 1;
    }
  }
  EXPECT_EQ(inkOutside, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ')
      EXPECT_EQ(inkPerGlyph[i], 0);
    else
      EXPECT_GT(inkPerGlyph[i], 30) << "character '" << text[i] << "'";
  }
}

#endif  // BEX_TEST_HOST_TOOLS

}  // namespace
