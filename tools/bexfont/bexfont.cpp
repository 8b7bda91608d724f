// bexfont FONTFILE PIXELS OUT_BASENAME [--chars RANGE]
//
// Renders the glyphs of a TrueType/OpenType font with FreeType and writes
//   OUT_BASENAME.png  the glyphs packed in rows, white, coverage as alpha;
//   OUT_BASENAME.fnt  the engine's font description: "Bitmap=" with the PNG's file name and one
//                     "Char=" line per glyph (character, x, y, width, height, pre, post).
//
// The engine draws a glyph's rectangle with its top-left corner at the pen, so every rectangle
// spans the full line height with the baseline on one common row. pre is the glyph's left bearing
// and pre + width + post is the font's advance rounded to whole pixels, so text sets with the
// font's own spacing. The blank is written as a rectangle 0 pixels wide: it draws nothing and
// advances by the font's own blank width (and by the tracking, like every other glyph).
//
// Both files are written beside their final names and take their places only when complete.
//
// Exit codes: 0 done, 1 the font could not be read or the output not written, 2 bad arguments.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include "toolSystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Empty pixels around every glyph, so bilinear filtering (also when the font is drawn scaled)
// never picks up a neighbour.
constexpr int kPadding = 2;
constexpr int kMinPixels = 4;
constexpr int kMaxPixels = 512;
constexpr int kMaxTextureSide = 4096;

const char kUsage[] =
    "usage: bexfont FONTFILE PIXELS OUT_BASENAME [--chars RANGE] | --help | --version\n";

const char kHelp[] =
    "bexfont " BEX_VERSION
    " - makes a bitmap font of the Bex engine from a TrueType or OpenType font\n"
    "\n"
    "usage: bexfont FONTFILE PIXELS OUT_BASENAME [--chars RANGE]\n"
    "       bexfont --help | --version\n"
    "\n"
    "  FONTFILE      the TrueType or OpenType font\n"
    "  PIXELS        font size in pixels (4..512)\n"
    "  OUT_BASENAME  writes OUT_BASENAME.png (the glyphs, white, coverage as alpha) and\n"
    "                OUT_BASENAME.fnt (the engine's font description); each is replaced only\n"
    "                when complete\n"
    "  RANGE         character codes (Windows-1252), e.g. 32-126 or 32-126,0xA0-0xFF\n"
    "                (default 32-126)\n"
    "\n"
    "exit status:\n"
    "  0  the font was written\n"
    "  1  a failure: the font cannot be read or is damaged, its glyphs do not fit into a\n"
    "     4096 x 4096 bitmap, an output cannot be written\n"
    "  2  a usage error: an unknown option, arguments missing, a bad PIXELS or RANGE\n";

// A failure the user has to fix in the command line: exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A failure reading the font or writing the output: exit code 1.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Engine strings are single-byte Windows-1252 text; these are the codes 0x80..0x9F that differ
// from Latin-1 (0 where the code page leaves a hole).
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t CodeToUnicode(int code) {
  if (code >= 0x80 && code <= 0x9F) return kCp1252High[code - 0x80];
  return static_cast<char32_t>(code);
}

struct Options {
  std::string fontFile;
  int pixels = 0;
  std::string outBase;
  std::vector<int> codes;
  const char* info = nullptr;  // the text --help or --version asks for, instead of a font
};

int ParseNumber(const std::string& text, const std::string& what) {
  std::size_t used = 0;
  long value = 0;
  try {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[hex ? 2 : 0]))) ||
        (hex && !std::isxdigit(static_cast<unsigned char>(text[2]))))
      throw std::invalid_argument(text);
    value = std::stol(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    if (hex) used += 2;
  } catch (const std::exception&) {
    throw UsageError("bad " + what + " '" + text + "'");
  }
  if (used != text.size()) throw UsageError("bad " + what + " '" + text + "'");
  if (value > 1000000) throw UsageError(what + " out of range: '" + text + "'");
  return static_cast<int>(value);
}

// "32-126,0xA0-0xFF": codes 1..255, in the order given, each once.
std::vector<int> ParseRange(const std::string& range) {
  std::vector<int> codes;
  std::vector<bool> seen(256, false);
  std::stringstream items(range);
  std::string item;
  while (std::getline(items, item, ',')) {
    const std::size_t dash = item.find('-', 1);
    const int first = ParseNumber(item.substr(0, dash), "character code");
    const int last =
        dash == std::string::npos ? first : ParseNumber(item.substr(dash + 1), "character code");
    if (first < 1 || last > 255 || first > last)
      throw UsageError("character range '" + item + "' must lie within 1..255, low to high");
    for (int code = first; code <= last; ++code) {
      if (!seen[code]) codes.push_back(code);
      seen[code] = true;
    }
  }
  if (codes.empty() || range.back() == ',') throw UsageError("bad character range '" + range + "'");
  return codes;
}

Options ParseArgs(int argc, char** argv) {
  std::vector<std::string> positional;
  std::optional<std::string> range;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      Options info;
      info.info = arg == "--version" ? "bexfont " BEX_VERSION "\n" : kHelp;
      return info;
    }
    if (arg == "--chars") {
      if (i + 1 >= argc) throw UsageError("--chars needs a RANGE");
      range = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-' &&
               !std::isdigit(static_cast<unsigned char>(arg[1]))) {
      throw UsageError("unknown option '" + arg + "'");
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3) throw UsageError("expected FONTFILE PIXELS OUT_BASENAME");
  Options options;
  options.fontFile = positional[0];
  options.pixels = ParseNumber(positional[1], "pixel size");
  if (options.pixels < kMinPixels || options.pixels > kMaxPixels)
    throw UsageError("pixel size must be " + std::to_string(kMinPixels) + ".." +
                     std::to_string(kMaxPixels));
  options.outBase = positional[2];
  const std::string name = std::filesystem::path(options.outBase).filename().string();
  if (name.empty() || name.find_first_of("\r\n") != std::string::npos)
    throw UsageError("bad OUT_BASENAME '" + options.outBase + "'");
  options.codes = ParseRange(range.value_or("32-126"));
  return options;
}

struct Glyph {
  int code = 0;
  int width = 0;
  int rows = 0;
  int left = 0;  // left bearing: pen to the first pixel column
  int top = 0;   // baseline to the top pixel row
  int advance = 0;
  std::vector<std::uint8_t> coverage;  // width * rows
  int x = 0;                           // rectangle in the bitmap
  int y = 0;
};

std::string FreeTypeReason(FT_Error error) {
  switch (error) {
    case FT_Err_Cannot_Open_Resource:
      return "cannot open the file";
    case FT_Err_Unknown_File_Format:
      return "not a font file FreeType knows";
    case FT_Err_Invalid_File_Format:
      return "damaged font file";
    default:
      break;
  }
    // FreeType's own texts, through the list it provides for this (FT_Error_String is empty in
    // most builds).
#undef FTERRORS_H_
#define FT_ERRORDEF(code, value, text) {value, text},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST }
  static const struct {
    int code;
    const char* text;
  } kErrors[] =
#include FT_ERRORS_H
      ;
  for (const auto& known : kErrors)
    if (known.code == error) return std::string("FreeType: ") + known.text;
  return "FreeType error " + std::to_string(error);
}

class FreeTypeFace {
 public:
  FreeTypeFace(const std::string& file, int pixels) {
    if (FT_Init_FreeType(&library_) != 0) throw ToolError("cannot start FreeType");
    if (FT_Error error = FT_New_Face(library_, file.c_str(), 0, &face_); error != 0) {
      FT_Done_FreeType(library_);
      throw ToolError("cannot read font '" + file + "': " + FreeTypeReason(error));
    }
    if (!FT_IS_SCALABLE(face_) || FT_Set_Pixel_Sizes(face_, 0, pixels) != 0) {
      Release();
      throw ToolError("font '" + file + "' cannot be scaled to " + std::to_string(pixels) +
                      " pixels");
    }
  }
  ~FreeTypeFace() { Release(); }
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;

  FT_Face get() const { return face_; }

 private:
  void Release() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

std::string CodeText(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

[[noreturn]] void FailTooLarge(int code, long width, long height) {
  throw ToolError("the glyph of character " + CodeText(code) + " is " + std::to_string(width) +
                  " x " + std::to_string(height) + " pixels, too large for a " +
                  std::to_string(kMaxTextureSide) + " x " + std::to_string(kMaxTextureSide) +
                  " bitmap; use a smaller PIXELS");
}

bool FitsTheBitmap(long side) {
  return side + 2 * kPadding <= kMaxTextureSide;
}

// What became of one requested character: its glyph, or why there is none.
struct Rendering {
  std::optional<Glyph> glyph;
  std::string failure;  // FreeType's reason; empty when the font simply lacks the character
};

Rendering RenderGlyph(FT_Face face, int code) {
  const char32_t unicode = CodeToUnicode(code);
  const FT_UInt index = unicode ? FT_Get_Char_Index(face, unicode) : 0;
  if (index == 0) return {};
  // Light hinting keeps the glyphs sharp on the baseline without changing their widths.
  if (const FT_Error error = FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT))
    return {std::nullopt, FreeTypeReason(error)};
  // A glyph too large for the bitmap is reported as such, before the rasterizer refuses it.
  const FT_Glyph_Metrics& metrics = face->glyph->metrics;
  const long outlineWidth = (metrics.width + 63) / 64;
  const long outlineHeight = (metrics.height + 63) / 64;
  if (!FitsTheBitmap(outlineWidth) || !FitsTheBitmap(outlineHeight))
    FailTooLarge(code, outlineWidth, outlineHeight);
  if (const FT_Error error = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT))
    return {std::nullopt, FreeTypeReason(error)};
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return {std::nullopt, "not a grey-level bitmap"};
  Glyph glyph;
  glyph.code = code;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.rows = static_cast<int>(bitmap.rows);
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  // The unhinted advance (16.16 pixels): the font's own spacing, rounded once per glyph.
  glyph.advance = static_cast<int>(std::lround(slot->linearHoriAdvance / 65536.0));
  if (glyph.width == 0 || glyph.rows == 0) {
    glyph.width = glyph.rows = glyph.left = glyph.top = 0;
    return {glyph, ""};
  }
  glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
  for (int row = 0; row < glyph.rows; ++row) {
    const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    std::copy(src, src + glyph.width, glyph.coverage.begin() + row * glyph.width);
  }
  return {glyph, ""};
}

struct Layout {
  int width = 0;
  int height = 0;
};

int NextPowerOfTwo(int value) {
  int result = 1;
  while (result < value) result *= 2;
  return result;
}

// Places the glyphs in rows of one line height; returns the bitmap size, or nothing when the
// glyphs do not fit into `width`.
std::optional<Layout> PackRows(std::vector<Glyph>& glyphs, int width, int lineHeight) {
  int x = kPadding;
  int y = kPadding;
  for (Glyph& glyph : glyphs) {
    if (glyph.width + 2 * kPadding > width) return std::nullopt;
    if (x + glyph.width + kPadding > width) {
      x = kPadding;
      y += lineHeight + kPadding;
    }
    glyph.x = x;
    glyph.y = y;
    if (glyph.width > 0) x += glyph.width + kPadding;
  }
  const int height = NextPowerOfTwo(y + lineHeight + kPadding);
  if (height > kMaxTextureSide) return std::nullopt;
  return Layout{width, height};
}

// The smallest power-of-two bitmap that holds every glyph, the squarer one on a tie.
Layout PackGlyphs(std::vector<Glyph>& glyphs, int lineHeight) {
  for (const Glyph& glyph : glyphs)
    if (!FitsTheBitmap(glyph.width) || !FitsTheBitmap(glyph.rows))
      FailTooLarge(glyph.code, glyph.width, glyph.rows);
  if (!FitsTheBitmap(lineHeight))
    throw ToolError("the line height of " + std::to_string(lineHeight) +
                    " pixels is too large for a " + std::to_string(kMaxTextureSide) + " x " +
                    std::to_string(kMaxTextureSide) + " bitmap; use a smaller PIXELS");
  std::optional<Layout> best;
  int bestWidth = 0;
  for (int width = 16; width <= kMaxTextureSide; width *= 2) {
    const std::optional<Layout> layout = PackRows(glyphs, width, lineHeight);
    if (!layout) continue;
    const long area = static_cast<long>(layout->width) * layout->height;
    const long bestArea = best ? static_cast<long>(best->width) * best->height : 0;
    if (!best || area < bestArea ||
        (area == bestArea &&
         std::abs(layout->width - layout->height) < std::abs(best->width - best->height))) {
      best = layout;
      bestWidth = width;
    }
  }
  if (!best)
    throw ToolError("the " + std::to_string(glyphs.size()) +
                    " glyphs do not fit into a 4096 x 4096 bitmap; use a smaller PIXELS or fewer "
                    "--chars");
  PackRows(glyphs, bestWidth, lineHeight);
  return *best;
}

void WritePng(TReplacementFile& file, const std::string& path, const std::vector<Glyph>& glyphs,
              const Layout& layout, int baseline) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(layout.width) * layout.height * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
  for (const Glyph& glyph : glyphs) {
    const int top = glyph.y + baseline - glyph.top;
    for (int row = 0; row < glyph.rows; ++row)
      for (int col = 0; col < glyph.width; ++col)
        rgba[(static_cast<std::size_t>(top + row) * layout.width + glyph.x + col) * 4 + 3] =
            glyph.coverage[row * glyph.width + col];
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(layout.width);
  image.height = static_cast<png_uint_32>(layout.height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_stdio(&image, file.Stream(), 0, rgba.data(), 0, nullptr))
    throw ToolError("cannot write '" + path + "': " + image.message);
}

// Printable characters other than the quote and the comma are written quoted; the rest by their
// hexadecimal code, which reads the same to the engine and is safe in any editor.
std::string CharField(int code) {
  char text[8];
  if (code > 32 && code < 127 && code != '"' && code != ',')
    std::snprintf(text, sizeof text, "\"%c\"", code);
  else
    std::snprintf(text, sizeof text, "%X", code);
  return text;
}

void WriteDescription(TReplacementFile& file, const std::string& path,
                      const std::string& bitmapName, const std::vector<Glyph>& glyphs,
                      const std::string& fontName, int pixels, int lineHeight, int baseline) {
  std::ostringstream out;
  out << "; " << fontName << ", " << pixels << " pixels, line height " << lineHeight
      << ", baseline " << baseline << ". Made by bexfont.\n";
  out << "Bitmap=" << bitmapName << "\n";
  for (const Glyph& glyph : glyphs) {
    const int post = glyph.advance - glyph.left - glyph.width;
    out << "Char=" << CharField(glyph.code) << ',' << glyph.x << ',' << glyph.y << ','
        << glyph.width << ',' << lineHeight << ',' << glyph.left << ',' << post << "\n";
  }
  const std::string text = out.str();
  if (std::fwrite(text.data(), 1, text.size(), file.Stream()) != text.size())
    throw ToolError("cannot write '" + path + "': " + std::strerror(errno));
}

// Family and style for the description's comment line, without anything the engine's key search
// could take for a key.
std::string FontName(FT_Face face) {
  std::string name = face->family_name ? face->family_name : "unnamed font";
  if (face->style_name) name += std::string(" ") + face->style_name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '=' || c == '\r' || c == '\n'; }, ' ');
  return name;
}

uint32_t BigEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// FreeType reads a TrueType or OpenType file cut short without complaint, and its glyphs come out
// empty; the table directory at the file's start tells where each table should end.
void CheckTablesInsideFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return;  // FreeType says why
  const std::streamoff size = in.tellg();
  unsigned char header[12];
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return;
  const uint32_t version = BigEndian(header, 4);
  if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
    return;
  const uint32_t tableCount = BigEndian(header + 4, 2);
  std::streamoff needed = static_cast<std::streamoff>(sizeof header + 16 * tableCount);
  for (uint32_t i = 0; i < tableCount; ++i) {
    unsigned char record[16];
    if (!in.read(reinterpret_cast<char*>(record), sizeof record)) break;
    needed = std::max(needed, std::streamoff{BigEndian(record + 8, 4)} + BigEndian(record + 12, 4));
  }
  if (needed > size)
    throw ToolError("font '" + file + "' is cut short: its tables need " + std::to_string(needed) +
                    " bytes, the file has " + std::to_string(size));
}

// The blanks of Windows-1252, the only characters whose glyphs may have no ink.
bool IsBlank(int code) {
  return code == ' ' || code == 0xA0;
}

int Run(const Options& options) {
  if (options.info) {
    std::fputs(options.info, stdout);
    return kExitOk;
  }
  CheckTablesInsideFile(options.fontFile);
  const FreeTypeFace face(options.fontFile, options.pixels);
  std::vector<Glyph> glyphs;
  std::vector<std::string> failures;
  for (int code : options.codes) {
    Rendering rendering = RenderGlyph(face.get(), code);
    if (rendering.glyph)
      glyphs.push_back(std::move(*rendering.glyph));
    else if (rendering.failure.empty())
      std::fprintf(stderr, "bexfont: the font has no glyph for character %s; left out\n",
                   CodeText(code).c_str());
    else
      failures.push_back(CodeText(code) + ": " + rendering.failure);
  }
  if (!failures.empty())
    throw ToolError("FreeType cannot render character " + failures.front() +
                    (failures.size() > 1
                         ? " (and " + std::to_string(failures.size() - 1) + " more characters)"
                         : "") +
                    "; the font file is damaged");
  if (glyphs.empty()) throw ToolError("the font has none of the requested characters");
  const bool anyInk =
      std::any_of(glyphs.begin(), glyphs.end(), [](const Glyph& glyph) { return glyph.width > 0; });
  const bool allBlank = std::all_of(glyphs.begin(), glyphs.end(),
                                    [](const Glyph& glyph) { return IsBlank(glyph.code); });
  if (!anyInk && !allBlank)
    throw ToolError("no glyph of font '" + options.fontFile +
                    "' has any ink; the font file is damaged");

  // One line box for every glyph: from the font's ascender to its descender, widened for any
  // glyph that reaches beyond them.
  const FT_Size_Metrics& metrics = face.get()->size->metrics;
  int baseline = static_cast<int>((metrics.ascender + 63) / 64);
  int below = static_cast<int>((-metrics.descender + 63) / 64);
  for (const Glyph& glyph : glyphs) {
    baseline = std::max(baseline, glyph.top);
    below = std::max(below, glyph.rows - glyph.top);
  }
  const int lineHeight = baseline + below;

  const Layout layout = PackGlyphs(glyphs, lineHeight);
  const std::string pngPath = options.outBase + ".png";
  const std::string fntPath = options.outBase + ".fnt";
  const std::string bitmapName = std::filesystem::path(pngPath).filename().string();
  // Both files are complete before either takes its place.
  TReplacementFile png(pngPath);
  WritePng(png, pngPath, glyphs, layout, baseline);
  TReplacementFile description(fntPath);
  WriteDescription(description, fntPath, bitmapName, glyphs, FontName(face.get()), options.pixels,
                   lineHeight, baseline);
  png.Commit();
  description.Commit();
  std::printf("bexfont: %zu glyphs, line height %d, %dx%d bitmap -> %s, %s\n", glyphs.size(),
              lineHeight, layout.width, layout.height, fntPath.c_str(), pngPath.c_str());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(ParseArgs(argc, argv));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "bexfont: %s\n%s", error.what(), kUsage);
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bexfont: %s\n", error.what());
    return kExitFailure;
  }
}
