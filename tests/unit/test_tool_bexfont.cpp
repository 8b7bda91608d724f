// bexfont: the font it makes from Liberation Sans Bold (glyph rectangles, spacing that matches
// the font's advances, the packed bitmap), character ranges and its errors.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "asset_files.h"

namespace {

namespace fs = std::filesystem;
using bex_test::FontDescription;
using bex_test::Image;

const std::string kTool = std::string(BEX_DIST_DIR) + "/bexfont";
const std::string kFontFile = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";

class BexFont : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("bexfont_" + std::to_string(getpid()) + "_" + info->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// The font's own advance of each character at `pixels`, rounded as the tool must round it.
int TrueTypeAdvance(FT_Face face, char c, int pixels) {
  EXPECT_EQ(FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_NO_SCALE), 0);
  return static_cast<int>(
      std::lround(face->glyph->metrics.horiAdvance * double(pixels) / face->units_per_EM));
}

TEST_F(BexFont, MakesTheGameFontWithTheTrueTypeAdvances) {
  ASSERT_EQ(bex_test::RunTool(kTool, {kFontFile, "30", Out("arial30b")}), 0);
  const FontDescription font = bex_test::ParseFont(bex_test::ReadFile(Out("arial30b.fnt")));
  EXPECT_EQ(font.bitmap, "arial30b.png");  // the PNG's name, without the folder
  EXPECT_EQ(font.duplicates, 0);
  EXPECT_EQ(font.glyphs.size(), 95u);

  FT_Library library;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  ASSERT_EQ(FT_New_Face(library, kFontFile.c_str(), 0, &face), 0);
  // The engine sets "LEVEL 10" glyph by glyph: pre, width, post.
  for (char c : std::string("LEVEL 10")) {
    ASSERT_TRUE(font.glyphs.count(c)) << c;
    const bex_test::FontGlyph& g = font.glyphs.at(c);
    EXPECT_EQ(g.pre + g.rect.w + g.post, TrueTypeAdvance(face, c, 30)) << c;
    if (c != ' ') {  // pre is the glyph's left bearing, to the pixel
      EXPECT_EQ(FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_NO_SCALE), 0);
      EXPECT_NEAR(g.pre, face->glyph->metrics.horiBearingX * 30.0 / face->units_per_EM, 1.0) << c;
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  // The blank draws nothing and advances by the font's own blank width.
  EXPECT_EQ(font.glyphs.at(' ').rect.w, 0);
}

TEST_F(BexFont, PacksWhiteGlyphsOnOneLineHeightWithEmptyPadding) {
  ASSERT_EQ(bex_test::RunTool(kTool, {kFontFile, "30", Out("f")}), 0);
  const FontDescription font = bex_test::ParseFont(bex_test::ReadFile(Out("f.fnt")));
  const Image bitmap = bex_test::ReadPng(Out("f.png"));
  ASSERT_GT(bitmap.width, 0);
  EXPECT_EQ(bitmap.width & (bitmap.width - 1), 0);  // powers of two
  EXPECT_EQ(bitmap.height & (bitmap.height - 1), 0);

  const int lineHeight = font.glyphs.at('A').rect.h;
  EXPECT_GE(lineHeight, 30);
  std::vector<int> owner(std::size_t(bitmap.width) * bitmap.height, -1);
  for (const auto& [code, glyph] : font.glyphs) {
    EXPECT_EQ(glyph.rect.h, lineHeight) << code;
    ASSERT_LE(glyph.rect.x + glyph.rect.w, bitmap.width) << code;
    ASSERT_LE(glyph.rect.y + glyph.rect.h, bitmap.height) << code;
    for (int y = glyph.rect.y; y < glyph.rect.y + glyph.rect.h; ++y)
      for (int x = glyph.rect.x; x < glyph.rect.x + glyph.rect.w; ++x) {
        int& cell = owner[std::size_t(y) * bitmap.width + x];
        EXPECT_EQ(cell, -1) << "glyphs " << cell << " and " << code << " overlap";
        cell = code;
      }
  }
  // Outside the rectangles, and on a one-pixel ring around each, the bitmap is empty; every
  // pixel is white, the coverage only in alpha.
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x) {
      const std::uint8_t* p = bitmap.At(x, y);
      ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;
      if (owner[std::size_t(y) * bitmap.width + x] == -1) {
        ASSERT_EQ(p[3], 0) << "ink outside the glyphs at " << x << "," << y;
      }
    }
  for (const auto& [code, glyph] : font.glyphs) {
    const bex_test::Rect& r = glyph.rect;
    for (int x = r.x; x < r.x + r.w; ++x) {
      EXPECT_EQ(bitmap.Alpha(x, r.y), 0) << code;
      EXPECT_EQ(bitmap.Alpha(x, r.y + r.h - 1), 0) << code;
    }
  }
  // Baselines agree: the bottom of "H" and of "x" lie on the same row of their rectangles.
  auto lowestInk = [&](int code) {
    const bex_test::Rect& r = font.glyphs.at(code).rect;
    int lowest = -1;
    for (int y = r.y; y < r.y + r.h; ++y)
      for (int x = r.x; x < r.x + r.w; ++x)
        if (bitmap.Alpha(x, y) > 128) lowest = y - r.y;
    return lowest;
  };
  EXPECT_EQ(lowestInk('H'), lowestInk('x'));
  EXPECT_LT(lowestInk('H'), lowestInk('g'));
}

TEST_F(BexFont, WritesOnlyTheCharactersAsked) {
  ASSERT_EQ(bex_test::RunTool(kTool, {kFontFile, "12", Out("small"), "--chars", "65-67,0x2C"}), 0);
  const FontDescription font = bex_test::ParseFont(bex_test::ReadFile(Out("small.fnt")));
  std::vector<int> codes;
  for (const auto& entry : font.glyphs) codes.push_back(entry.first);
  EXPECT_EQ(codes, (std::vector<int>{',', 'A', 'B', 'C'}));
  // The comma is written by its code, which the engine reads as the same slot.
  EXPECT_NE(bex_test::ReadFile(Out("small.fnt")).find("Char=2C,"), std::string::npos);
}

TEST_F(BexFont, RejectsBadArgumentsAndUnreadableFontsWithoutWritingAnything) {
  const std::string junk = Out("junk.ttf");
  { std::ofstream(junk) << "this is not a font"; }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
  };
  const std::string out = Out("out");
  const std::vector<Case> cases = {
      {"no arguments", {}, 2},
      {"pixel size 0", {kFontFile, "0", out}, 2},
      {"pixel size not a number", {kFontFile, "12px", out}, 2},
      {"range out of bytes", {kFontFile, "12", out, "--chars", "32-300"}, 2},
      {"range backwards", {kFontFile, "12", out, "--chars", "90-65"}, 2},
      {"range without a value", {kFontFile, "12", out, "--chars"}, 2},
      {"unknown option", {kFontFile, "12", out, "--bold"}, 2},
      {"missing font file", {Out("missing.ttf"), "12", out}, 1},
      {"not a font", {junk, "12", out}, 1},
      {"output folder missing", {kFontFile, "12", Out("no/such/out")}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bex_test::RunTool(kTool, c.args), c.exitCode) << c.what;
    EXPECT_FALSE(fs::exists(out + ".png") || fs::exists(out + ".fnt")) << c.what;
  }
}

}  // namespace
