// bexFont.cpp - bitmap fonts: the description parser, glyph set-up and text drawing.
#include "bexFont.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "bexCore.h"
#include "bexErrors.h"

namespace {

constexpr std::string_view kBitmapKey = "Bitmap=";
constexpr std::string_view kCharKey = "Char=";

// The byte at `index`, or 0 past the end: a cut entry reads as if the text ended in a NUL.
char CharAt(std::string_view text, std::size_t index) {
  return index < text.size() ? text[index] : '\0';
}

// The characters from `begin` up to `end`, empty where that lies outside the text.
std::string_view Slice(std::string_view text, std::size_t begin, std::size_t end) {
  if (begin >= text.size() || end <= begin) return {};
  return text.substr(begin, end - begin);
}

// Where a field starting at `begin` ends: at the first of `stops`, or at the end of the text.
std::size_t FieldEnd(std::string_view text, std::size_t begin, std::string_view stops) {
  const std::size_t end = text.find_first_of(stops, begin);
  return end == std::string_view::npos ? text.size() : end;
}

int DigitValue(char c, int base) {
  int value = base;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

// All of `digits` as one number in `base` not above `limit`; false for anything else.
bool ParseDigits(std::string_view digits, int base, std::uint64_t limit, std::uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return false;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > limit) return false;
  }
  return true;
}

// A character code written in hexadecimal without prefix; only the low 8 bits count.
std::uint8_t ParseHexCode(std::string_view text) {
  std::uint64_t value = 0;
  if (!ParseDigits(text, 16, 0xFFFFFFFFu, value)) return 0;
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

std::int32_t ParseInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }

  std::uint64_t value = 0;
  if (hex) {
    // Hexadecimal covers all 32 bits: $FFFFFFFF is -1.
    if (!ParseDigits(text.substr(i), 16, 0xFFFFFFFFu, value)) return 0;
  } else {
    const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    if (!ParseDigits(text.substr(i), 10, limit, value)) return 0;
  }
  auto bits = static_cast<std::uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}

TbexFontDescription ParseFontDescription(std::string_view text) {
  TbexFontDescription description;
  const std::size_t key = text.find(kBitmapKey);
  if (key == std::string_view::npos) return description;
  const std::size_t nameStart = key + kBitmapKey.size();
  std::size_t pos = FieldEnd(text, nameStart, "\r\n");
  description.bitmap = Slice(text, nameStart, pos);
  if (description.bitmap.empty()) return description;

  for (;;) {
    const std::size_t entry = text.find(kCharKey, pos);
    if (entry == std::string_view::npos) break;
    pos = entry + kCharKey.size();

    TbexGlyphRecord glyph{};
    if (CharAt(text, pos) == '"') {
      // Quote, character, quote, comma: the character may itself be a quote or a comma.
      glyph.character = static_cast<std::uint8_t>(CharAt(text, pos + 1));
      pos += 4;
    } else {
      const std::size_t end = FieldEnd(text, pos, ",");
      glyph.character = ParseHexCode(Slice(text, pos, end));
      pos = end + 1;
    }

    std::int32_t* const fields[] = {&glyph.x,      &glyph.y,          &glyph.width,
                                    &glyph.height, &glyph.preSpacing, &glyph.postSpacing};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      const std::size_t end = FieldEnd(text, pos, ",\r\n");
      *fields[i] = ParseInteger(Slice(text, pos, end));
      // One separator is skipped after each field but the last, whatever it is; the last
      // field's end is where the next search starts.
      pos = i + 1 < std::size(fields) ? end + 1 : end;
    }
    description.glyphs.push_back(glyph);
  }
  return description;
}

TbexLetter::TbexLetter(ComPtr<IDirect3DTexture8> texture, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height, float preSpacing, float postSpacing)
    : TbexSprite(std::move(texture), x, y, width, height),
      postSpacing(postSpacing),
      preSpacing(preSpacing) {}

TbexFont::TbexFont(const std::string& fileName) {
  std::int32_t size = 0;
  const std::unique_ptr<void, decltype(&std::free)> block(Engine->Res_Fetch(fileName, &size),
                                                          &std::free);
  if (!block) return;
  const TbexFontDescription description = ParseFontDescription(
      {static_cast<const char*>(block.get()), static_cast<std::size_t>(size > 0 ? size : 0)});
  if (description.bitmap.empty()) return;

  const ComPtr<IDirect3DTexture8> texture =
      Engine->Tex_LoadImage(description.bitmap.c_str(), true, 0, false);
  if (!texture) return;

  for (const TbexGlyphRecord& glyph : description.glyphs) {
    std::unique_ptr<TbexLetter>& slot = letters[glyph.character];
    // The glyphs made so far go with the half-built font.
    if (slot) throw EAssertionFailed("Reassigning character in TbexFont.Create (bexFont)");
    slot = std::make_unique<TbexLetter>(texture, glyph.x, glyph.y, glyph.width, glyph.height,
                                        static_cast<float>(glyph.preSpacing),
                                        static_cast<float>(glyph.postSpacing));
    if (static_cast<float>(glyph.height) > height) height = static_cast<float>(glyph.height);
  }
}

void TbexFont::SetColor(D3DCOLOR newColor) {
  if (newColor == color) return;
  color = newColor;
  for (const std::unique_ptr<TbexLetter>& letter : letters)
    if (letter) letter->SetColor(color);
}

void TbexFont::Render(std::string_view text, float x, float y) {
  float penX = x;
  float penY = y;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      // A run of line-break characters is one line break.
      penY = static_cast<float>(penY + std::trunc(double{height} * scale * lineSpacing));
      penX = x;
      while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
      continue;
    }
    ++i;

    TbexLetter* letter = letters[c].get();
    if (!letter) {
      if (c == ' ') {
        penX = static_cast<float>(penX + std::trunc(double{height} / 4 * scale));
        continue;
      }
      letter = letters['?'].get();
      if (!letter) continue;
    }
    penX = static_cast<float>(penX + double{letter->preSpacing} * scale);
    letter->RenderTransformed(penX, penY, 0, scale, 0);
    penX =
        static_cast<float>(penX + (double{letter->width} + letter->postSpacing + tracking) * scale);
  }
}
