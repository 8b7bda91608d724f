// Feeds arbitrary font descriptions to the description parser and the text-to-integer rules.
// The parser must read nothing outside its text and give plain records for any input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bexFont.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const TbexFontDescription description = ParseFontDescription(text);
  // Every record came from the text after its Bitmap key.
  if (!description.glyphs.empty() && description.bitmap.empty()) __builtin_trap();
  if (description.bitmap.size() > size) __builtin_trap();
  ParseInteger(text);
  return 0;
}
