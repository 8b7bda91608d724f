// asset_files.h - helpers shared by the asset and font-tool tests: PNG reading, font descriptions
// and running a tool of dist/.
#pragma once

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bex_test {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* At(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
  int Alpha(int x, int y) const { return At(x, y)[3]; }
};

// Reads any PNG as 8-bit RGBA; an empty image when it cannot be read.
inline Image ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image image;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba = std::move(pixels);
  return image;
}

struct Rect {
  int x, y, w, h;
};

struct FontGlyph {
  Rect rect;
  int pre, post;
};

struct FontDescription {
  std::string bitmap;
  std::map<int, FontGlyph> glyphs;
  int duplicates = 0;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads a description the way bexfont writes it: one "Char=" entry a line, the character either
// quoted or as a hexadecimal code.
inline FontDescription ParseFont(const std::string& text) {
  FontDescription font;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Bitmap=", 0) == 0 && font.bitmap.empty()) font.bitmap = line.substr(7);
    if (line.rfind("Char=", 0) != 0) continue;
    std::string rest = line.substr(5);
    int code;
    if (rest.size() > 3 && rest[0] == '"') {
      code = static_cast<unsigned char>(rest[1]);
      rest = rest.substr(4);
    } else {
      const std::size_t comma = rest.find(',');
      code = std::stoi(rest.substr(0, comma), nullptr, 16) & 0xFF;
      rest = rest.substr(comma + 1);
    }
    FontGlyph glyph{};
    char sep;
    std::istringstream fields(rest);
    fields >> glyph.rect.x >> sep >> glyph.rect.y >> sep >> glyph.rect.w >> sep >> glyph.rect.h >>
        sep >> glyph.pre >> sep >> glyph.post;
    if (font.glyphs.count(code)) ++font.duplicates;
    font.glyphs[code] = glyph;
  }
  return font;
}

// Runs a program with arguments; returns its exit code (-1 if it did not exit normally). Its
// standard output and error go to the strings given, or are discarded.
inline int RunTool(const std::string& program, const std::vector<std::string>& args,
                   std::string* out = nullptr, std::string* err = nullptr) {
  const std::string base = "/tmp/bex_tool_" + std::to_string(getpid());
  const std::string outPath = out ? base + ".out" : "/dev/null";
  const std::string errPath = err ? base + ".err" : "/dev/null";
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr))
      _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  const bool exited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
  for (auto [text, path] : {std::pair{out, outPath}, std::pair{err, errPath}}) {
    if (!text) continue;
    *text = ReadFile(path);
    std::remove(path.c_str());
  }
  return exited ? WEXITSTATUS(status) : -1;
}

}  // namespace bex_test
