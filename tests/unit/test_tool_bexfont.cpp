// bexfont: the font it makes from Liberation Sans Bold (glyph rectangles, spacing that matches
// the font's advances, the packed bitmap), character ranges, damaged fonts, how it writes its
// outputs, and its errors.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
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

using ::testing::HasSubstr;

// The font file with one of its tables changed in place by `change` (which gets the table's
// bytes); the table directory and the other tables stay as they were.
std::string PatchedFont(const std::string& tag, const std::function<void(char*, size_t)>& change) {
  std::string font = bex_test::ReadFile(kFontFile);
  const auto be = [&](size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | static_cast<uint8_t>(font[at + i]);
    return value;
  };
  const uint32_t tables = be(4, 2);
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * i;
    if (font.compare(record, 4, tag) == 0) change(&font[be(record + 8, 4)], be(record + 12, 4));
  }
  return font;
}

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

TEST_F(BexFont, FailsOnDamagedFontsInsteadOfWritingAnInvisibleOne) {
  const std::string whole = bex_test::ReadFile(kFontFile);
  const struct {
    const char* what;
    std::string font;
    std::vector<std::string> options;
    std::string message;  // a regular expression
  } cases[] = {
      {"cut to a third",
       whole.substr(0, whole.size() / 3),
       {"30"},
       "is cut short: its tables need"},
      // Every glyph empty: the glyph offsets all 0.
      {"no glyph locations",
       PatchedFont("loca", [](char* t, size_t n) { std::memset(t, 0, n); }),
       {"30"},
       "has any ink; the font file is damaged"},
      {"glyph data garbled",
       PatchedFont("glyf", [](char* t, size_t n) { std::memset(t, 0xFF, n); }),
       {"30"},
       "FreeType cannot render character 0x21: FreeType: invalid composite glyph \\(and 93 more"},
      // 16 font units to the em instead of 2048: each glyph 128 times the size.
      {"a glyph too large for the bitmap",
       PatchedFont("head", [](char* t, size_t) { t[18] = 0, t[19] = 16; }),
       {"512", "--chars", "65"},
       "the glyph of character 0x41 is [0-9]+ x [0-9]+ pixels, too large for a 4096 x 4096 bitmap"},
      {"a line too high for the bitmap",
       PatchedFont("head", [](char* t, size_t) { t[18] = 0, t[19] = 16; }),
       {"100", "--chars", "32"},
       "the line height of [0-9]+ pixels is too large for a 4096 x 4096 bitmap"},
  };
  const std::string out = Out("out");
  for (const auto& c : cases) {
    { std::ofstream(Out("damaged.ttf"), std::ios::binary) << c.font; }
    std::vector<std::string> args = {Out("damaged.ttf"), c.options[0], out};
    args.insert(args.end(), c.options.begin() + 1, c.options.end());
    std::string err;
    EXPECT_EQ(bex_test::RunTool(kTool, args, nullptr, &err), 1) << c.what;
    EXPECT_THAT(err, ::testing::ContainsRegex(c.message)) << c.what;
    EXPECT_FALSE(fs::exists(out + ".png") || fs::exists(out + ".fnt")) << c.what;
  }
  // Blanks alone have no ink, and that is no damage.
  EXPECT_EQ(bex_test::RunTool(kTool, {kFontFile, "30", out, "--chars", "32"}), 0);
}

TEST_F(BexFont, ReplacesItsOutputsOnlyThroughFilesOfItsOwn) {
  // Links planted where fixed temporary names would be are neither followed nor removed.
  { std::ofstream(Out("victim")) << "precious"; }
  for (const char* planted : {"out.png.tmp", "out.fnt.tmp"})
    fs::create_symlink("victim", dir_ / planted);
  { std::ofstream(Out("out.png")) << "old png"; }
  { std::ofstream(Out("out.fnt")) << "old fnt"; }

  // A failed run leaves the old outputs as they were.
  { std::ofstream(Out("junk.ttf")) << "this is not a font"; }
  EXPECT_EQ(bex_test::RunTool(kTool, {Out("junk.ttf"), "12", Out("out")}), 1);
  EXPECT_EQ(bex_test::ReadFile(Out("out.png")), "old png");
  EXPECT_EQ(bex_test::ReadFile(Out("out.fnt")), "old fnt");

  ASSERT_EQ(bex_test::RunTool(kTool, {kFontFile, "12", Out("out")}), 0);
  EXPECT_EQ(bex_test::ReadFile(Out("victim")), "precious");
  EXPECT_GT(bex_test::ReadPng(Out("out.png")).width, 0);
  EXPECT_EQ(bex_test::ParseFont(bex_test::ReadFile(Out("out.fnt"))).glyphs.size(), 95u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"junk.ttf", "out.fnt", "out.fnt.tmp", "out.png",
                                             "out.png.tmp", "victim"}));
}

TEST_F(BexFont, HelpAndVersionGoToStandardOutput) {
  for (const std::string option : {"--help", "-h"}) {
    std::string out;
    std::string err;
    EXPECT_EQ(bex_test::RunTool(kTool, {option}, &out, &err), 0) << option;
    for (const std::string part :
         {"usage: bexfont FONTFILE PIXELS OUT_BASENAME [--chars RANGE]", "PIXELS", "RANGE",
          "exit status:", "  1  a failure", "  2  a usage error"})
      EXPECT_THAT(out, HasSubstr(part)) << option;
    EXPECT_EQ(err, "") << option;
  }
  std::string version;
  EXPECT_EQ(bex_test::RunTool(kTool, {"--version"}, &version), 0);
  EXPECT_THAT(version, ::testing::MatchesRegex("bexfont [0-9]+\\.[0-9]+.*\n"));
}

}  // namespace
