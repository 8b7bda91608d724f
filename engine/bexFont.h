// bexFont.h - bitmap fonts: glyphs cut from one texture, described by a small text resource.
//
// A description names the glyph bitmap and lists one rectangle and two advances per character:
//   Bitmap=arial30b.png
//   Char="A",2,2,17,30,0,1        quoted character: x, y, width, height, preSpacing, postSpacing
//   Char=41,2,2,17,30,0,1         the same with the character's code in hexadecimal
// The keys are found anywhere in the text (case-sensitive); Char entries count only after the
// first Bitmap key. A text is drawn from its top-left corner, glyph by glyph, with line breaks,
// a scale, extra tracking and one colour for all glyphs.
//
// Use (inside a scene):
//   TbexFont font("arial30b.fnt");
//   font.scale = 0.5f;
//   font.SetColor(0xFFFFFF00);
//   font.Render("LEVEL 10", 20, 20);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bexSprite.h"
#include "platform/d3d8.h"

// One glyph: a sprite of its rectangle (hot spot at its top-left corner) and its advances.
class TbexLetter : public TbexSprite {
 public:
  TbexLetter(ComPtr<IDirect3DTexture8> texture, std::int32_t x, std::int32_t y, std::int32_t width,
             std::int32_t height, float preSpacing, float postSpacing);

  float postSpacing;  // pixels added after the glyph's width, before scaling
  float preSpacing;   // pixels added before the glyph is drawn, before scaling
};

// One Char entry of a description, as read.
struct TbexGlyphRecord {
  std::uint8_t character;
  std::int32_t x;
  std::int32_t y;
  std::int32_t width;
  std::int32_t height;
  std::int32_t preSpacing;
  std::int32_t postSpacing;
};

// What a description holds: the bitmap's resource name (empty without a Bitmap key) and the
// Char entries after it, in order, duplicates included.
struct TbexFontDescription {
  std::string bitmap;
  std::vector<TbexGlyphRecord> glyphs;
};

// Reads a description. Any text is accepted: a short or cut entry reads its missing fields as
// empty (0), and nothing outside `text` is read.
TbexFontDescription ParseFontDescription(std::string_view text);

// Text to integer: leading blanks, an optional sign, then decimal digits or hexadecimal digits
// after "$", "x", "X", "0x" or "0X". Anything else (empty, trailing characters, out of the
// 32-bit range) gives 0. Hexadecimal takes up to 32 bits, read as a signed value.
std::int32_t ParseInteger(std::string_view text);

class TbexFont {
 public:
  // Builds the font from the description resource `fileName`. A missing description or bitmap
  // gives a font without glyphs. A character defined twice throws EAssertionFailed
  // "Reassigning character in TbexFont.Create ...", and no font results.
  explicit TbexFont(const std::string& fileName);

  // Gives every glyph `color` on all four vertices, unless it is the colour already set.
  void SetColor(D3DCOLOR color);
  // Draws `text` with its first line's top-left corner at (x, y). Only while a scene is open.
  void Render(std::string_view text, float x, float y);

  float height = 0;  // the tallest glyph rectangle
  std::array<std::unique_ptr<TbexLetter>, 256> letters;
  float scale = 1.0f;        // applied to every glyph and advance
  float lineSpacing = 1.0f;  // applied to the line advance
  float tracking = 0.0f;     // extra advance after every glyph, unscaled pixels
  D3DCOLOR color = 0xFFFFFFFF;
};
