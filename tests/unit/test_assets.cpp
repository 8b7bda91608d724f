// The game's generated assets: the sprite sheet against the rectangles the game cuts from it,
// picture sizes, the seamless tile, the font's coverage, the song and the packed zelgame.rez.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "asset_files.h"

namespace {

using bex_test::Image;
using bex_test::Rect;

const std::string kGenerated = std::string(BEX_SOURCE_DIR) + "/assets/generated/";

struct SheetRect {
  const char* name;
  Rect rect;
};

// Every rectangle the game cuts from objects.png.
const std::array<SheetRect, 11> kSheet = {{
    {"tile", {40, 56, 62, 49}},
    {"candle base", {40, 112, 63, 26}},
    {"candle body", {0, 0, 76, 47}},
    {"candle flame", {103, 6, 14, 21}},
    {"lighter body", {9, 57, 23, 54}},
    {"lighter flame", {86, 6, 12, 20}},
    {"gas gauge", {0, 199, 23, 30}},
    {"window", {121, 34, 135, 103}},
    {"moth frame 0", {3, 151, 32, 32}},
    {"moth frame 1", {35, 151, 32, 32}},
    {"moth frame 2", {67, 151, 32, 32}},
}};

bool Inside(const Rect& r, int x, int y) {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

class ObjectsSheet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sheet_ = bex_test::ReadPng(kGenerated + "objects.png"); }
  static Image sheet_;
};
Image ObjectsSheet::sheet_;

TEST_F(ObjectsSheet, Is256By256) {
  EXPECT_EQ(sheet_.width, 256);
  EXPECT_EQ(sheet_.height, 256);
}

TEST_F(ObjectsSheet, EveryRectangleHoldsVisiblePixels) {
  ASSERT_EQ(sheet_.width, 256);
  for (const SheetRect& entry : kSheet) {
    int visible = 0;
    for (int y = entry.rect.y; y < entry.rect.y + entry.rect.h; ++y)
      for (int x = entry.rect.x; x < entry.rect.x + entry.rect.w; ++x)
        visible += sheet_.Alpha(x, y) > 0;
    // A picture that fills at least a tenth of its rectangle, not a stray speck.
    EXPECT_GT(visible, entry.rect.w * entry.rect.h / 10) << entry.name;
  }
}

TEST_F(ObjectsSheet, NothingIsDrawnOutsideTheRectangles) {
  ASSERT_EQ(sheet_.width, 256);
  int stray = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      bool covered = false;
      for (const SheetRect& entry : kSheet) covered = covered || Inside(entry.rect, x, y);
      if (!covered && sheet_.Alpha(x, y) != 0) {
        if (stray++ < 5)
          ADD_FAILURE() << "visible pixel outside every rectangle at " << x << "," << y;
      }
    }
  EXPECT_EQ(stray, 0);
}

// The moth frames touch each other: each keeps its picture off its outer rows and columns, so
// filtering never shows a neighbour's edge.
TEST_F(ObjectsSheet, MothFramesKeepAnEmptyBorder) {
  ASSERT_EQ(sheet_.width, 256);
  for (const SheetRect& entry : kSheet) {
    if (std::string(entry.name).rfind("moth", 0) != 0) continue;
    const Rect& r = entry.rect;
    for (int i = 0; i < 32; ++i) {
      EXPECT_EQ(sheet_.Alpha(r.x + i, r.y), 0) << entry.name;
      EXPECT_EQ(sheet_.Alpha(r.x + i, r.y + 31), 0) << entry.name;
      EXPECT_EQ(sheet_.Alpha(r.x, r.y + i), 0) << entry.name;
      EXPECT_EQ(sheet_.Alpha(r.x + 31, r.y + i), 0) << entry.name;
    }
  }
}

// The tile covers the playfield, so it is opaque, and placed edge to edge it shows no seam: the
// step from its last column to its first (and last row to first) is no larger than the steps
// inside it.
TEST_F(ObjectsSheet, TileIsOpaqueAndRepeatsWithoutSeam) {
  ASSERT_EQ(sheet_.width, 256);
  const Rect tile = kSheet[0].rect;
  for (int y = tile.y; y < tile.y + tile.h; ++y)
    for (int x = tile.x; x < tile.x + tile.w; ++x) ASSERT_EQ(sheet_.Alpha(x, y), 255);

  auto columnStep = [&](int a, int b) {
    double sum = 0;
    for (int y = tile.y; y < tile.y + tile.h; ++y)
      for (int c = 0; c < 3; ++c) sum += std::abs(sheet_.At(a, y)[c] - sheet_.At(b, y)[c]);
    return sum / (tile.h * 3);
  };
  auto rowStep = [&](int a, int b) {
    double sum = 0;
    for (int x = tile.x; x < tile.x + tile.w; ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(sheet_.At(x, a)[c] - sheet_.At(x, b)[c]);
    return sum / (tile.w * 3);
  };
  double widestColumnStep = 0, widestRowStep = 0;
  for (int x = tile.x; x + 1 < tile.x + tile.w; ++x)
    widestColumnStep = std::max(widestColumnStep, columnStep(x, x + 1));
  for (int y = tile.y; y + 1 < tile.y + tile.h; ++y)
    widestRowStep = std::max(widestRowStep, rowStep(y, y + 1));
  EXPECT_LE(columnStep(tile.x + tile.w - 1, tile.x), widestColumnStep);
  EXPECT_LE(rowStep(tile.y + tile.h - 1, tile.y), widestRowStep);
}

TEST(Halo, IsASoftWhiteGlowFadingToNothing) {
  const Image halo = bex_test::ReadPng(kGenerated + "halo.png");
  ASSERT_EQ(halo.width, 256);
  ASSERT_EQ(halo.height, 256);
  EXPECT_GT(halo.Alpha(128, 128), 240);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(halo.Alpha(i, 0), 0);
    EXPECT_EQ(halo.Alpha(0, i), 0);
    EXPECT_EQ(halo.Alpha(i, 255), 0);
    EXPECT_EQ(halo.Alpha(255, i), 0);
  }
  // Alpha falls steadily from the centre outward, without rings or steps.
  for (int x = 129; x < 255; ++x) {
    EXPECT_LE(halo.Alpha(x, 128), halo.Alpha(x - 1, 128)) << x;
    EXPECT_LE(halo.Alpha(x - 1, 128) - halo.Alpha(x, 128), 8) << x;
    const std::uint8_t* p = halo.At(x, 128);
    EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x;
  }
}

struct JpegSize {
  int width = 0, height = 0;
};

JpegSize ReadJpegSize(const std::string& path) {
  JpegSize size;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return size;
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
    size.width = static_cast<int>(info.image_width);
    size.height = static_cast<int>(info.image_height);
  }
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return size;
}

TEST(Pictures, TitleAndLostAre800By600) {
  for (const char* name : {"title.jpg", "lost.jpg"}) {
    const JpegSize size = ReadJpegSize(kGenerated + name);
    EXPECT_EQ(size.width, 800) << name;
    EXPECT_EQ(size.height, 600) << name;
  }
}

TEST(Font, CoversPrintableAsciiWithVisibleGlyphsOnOneLineHeight) {
  const bex_test::FontDescription font =
      bex_test::ParseFont(bex_test::ReadFile(kGenerated + "arial30b.fnt"));
  EXPECT_EQ(font.bitmap, "arial30b.png");
  EXPECT_EQ(font.duplicates, 0);
  const Image bitmap = bex_test::ReadPng(kGenerated + font.bitmap);
  ASSERT_GT(bitmap.width, 0);
  for (int code = 32; code <= 126; ++code) {
    ASSERT_TRUE(font.glyphs.count(code)) << "no glyph for " << code;
    const bex_test::FontGlyph& glyph = font.glyphs.at(code);
    EXPECT_EQ(glyph.rect.h, font.glyphs.at('A').rect.h) << code;
    ASSERT_LE(glyph.rect.x + glyph.rect.w, bitmap.width) << code;
    ASSERT_LE(glyph.rect.y + glyph.rect.h, bitmap.height) << code;
    int visible = 0;
    for (int y = glyph.rect.y; y < glyph.rect.y + glyph.rect.h; ++y)
      for (int x = glyph.rect.x; x < glyph.rect.x + glyph.rect.w; ++x)
        visible += bitmap.Alpha(x, y) > 0;
    if (code == ' ')
      EXPECT_GT(glyph.pre + glyph.rect.w + glyph.post, 0);
    else
      EXPECT_GT(visible, 0) << "empty glyph for " << code;
  }
}

struct Song {
  int rate = 0, channels = 0;
  std::vector<float> samples;  // interleaved
};

Song DecodeSong(const std::string& path) {
  Song song;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return song;
  song.rate = info.samplerate;
  song.channels = info.channels;
  song.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
  const sf_count_t read = sf_readf_float(file, song.samples.data(), info.frames);
  song.samples.resize(static_cast<std::size_t>(read) * info.channels);
  sf_close(file);
  return song;
}

TEST(Song, IsOggVorbisStereoOfAtLeast45SecondsThatLoopsWithoutAJump) {
  const std::string path = kGenerated + "zelsong.ogg";
  SF_INFO info{};
  SNDFILE* probe = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(probe, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  sf_close(probe);

  const Song song = DecodeSong(path);
  ASSERT_EQ(song.rate, 44100);
  ASSERT_EQ(song.channels, 2);
  const std::size_t frames = song.samples.size() / 2;
  EXPECT_GE(static_cast<double>(frames) / song.rate, 45.0);

  // The level change across the seam (50 ms before against 50 ms after) is no larger than
  // anywhere inside the song: the loop point sounds like any other moment of the music, not
  // like a cut, a gap or a missing reverb tail.
  const std::size_t window = song.rate / 20;
  auto rms = [&](std::size_t first) {  // wraps around the end, as the loop plays
    double sum = 0;
    for (std::size_t i = first; i < first + window; ++i) {
      const std::size_t k = i % frames;
      sum += double(song.samples[2 * k]) * song.samples[2 * k] +
             double(song.samples[2 * k + 1]) * song.samples[2 * k + 1];
    }
    return std::sqrt(sum / (window * 2));
  };
  auto jump = [&](std::size_t at) {  // dB from the window before `at` to the one after
    return std::abs(20 * std::log10(rms(at) / rms(at + frames - window)));
  };
  ASSERT_GT(rms(0), 0.001) << "the song starts in silence, so the loop would pause";
  ASSERT_GT(rms(frames - window), 0.001) << "the song ends in silence";
  double largestInside = 0;
  for (std::size_t at = window; at + window < frames; at += song.rate / 100)
    largestInside = std::max(largestInside, jump(at));
  EXPECT_LE(jump(0), largestInside);
  EXPECT_LT(jump(0), 12.0);

  // The step from the last sample to the first is no larger than the song's usual steps.
  std::vector<float> steps;
  for (std::size_t i = 1; i < frames; i += 7)
    steps.push_back(std::abs(song.samples[i * 2] - song.samples[(i - 1) * 2]));
  std::nth_element(steps.begin(), steps.begin() + steps.size() * 99 / 100, steps.end());
  const float usualStep = steps[steps.size() * 99 / 100];
  for (int c = 0; c < 2; ++c)
    EXPECT_LE(std::abs(song.samples[c] - song.samples[(frames - 1) * 2 + c]), usualStep) << c;
}

// A rebuild of the unchanged song writes the same file: every page carries the generator's fixed
// stream serial, not the random one libsndfile picks at every run.
TEST(Song, EveryPageCarriesTheFixedStreamSerial) {
  constexpr std::uint32_t kSerial = 0x5A454C53;  // what zelsong writes
  const std::string bytes = bex_test::ReadFile(kGenerated + "zelsong.ogg");
  std::size_t pages = 0;
  for (std::size_t at = 0; at < bytes.size(); ++pages) {
    ASSERT_LE(at + 27, bytes.size()) << "page " << pages;
    ASSERT_EQ(bytes.compare(at, 4, "OggS"), 0) << "page " << pages;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const std::uint32_t serial =
        byte(14) | byte(15) << 8 | byte(16) << 16 | static_cast<std::uint32_t>(byte(17)) << 24;
    EXPECT_EQ(serial, kSerial) << "page " << pages;
    std::size_t length = 27 + byte(26);
    for (std::size_t i = 0; i < byte(26); ++i) length += byte(27 + i);
    at += length;
  }
  EXPECT_GT(pages, 2u);
}

TEST(Pack, VerifiesAndHoldsEveryAsset) {
  const std::string bexpack = std::string(BEX_DIST_DIR) + "/bexpack";
  const std::string pack = std::string(BEX_DIST_DIR) + "/zelgame.rez";
  EXPECT_EQ(bex_test::RunTool(bexpack, {"verify", pack}), 0);
  const char* const names[] = {"objects.png",  "halo.png",     "title.jpg",  "lost.jpg",
                               "arial30b.fnt", "arial30b.png", "zelsong.ogg"};
  const std::string out = ::testing::TempDir() + "/test_assets_extract_" + std::to_string(getpid());
  for (const char* name : names) {
    ASSERT_EQ(bex_test::RunTool(bexpack, {"extract", pack, name, out}), 0) << name;
    EXPECT_TRUE(bex_test::ReadFile(out) == bex_test::ReadFile(kGenerated + name))
        << name << " in the pack differs from the generated file";
    std::remove(out.c_str());
  }
}

}  // namespace
