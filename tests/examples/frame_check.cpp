// frame_check - runs a program from a script on the headless desktop and compares the frame it
// captured with a reference picture.
//
//   frame_check PROGRAM SCRIPT CAPTURED REFERENCE
//
// PROGRAM runs in its own folder with BEX_HEADLESS=SCRIPT and must exit with status 0; the
// script's capture command writes CAPTURED (relative to that folder). The pictures must match
// pixel for pixel: the software device draws the same frame for the same script on every
// machine. With BEX_UPDATE_REFERENCES=1 the captured frame replaces the reference instead.
// Exit status 0 when they match, 1 when not, 2 on a usage error.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_decode.h"

namespace fs = std::filesystem;
namespace image = platform::image;

namespace {

bool ReadPng(const fs::path& path, image::DecodedImage& out) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
  return !data.empty() && image::DecodePng(data.data(), data.size(), out);
}

// Runs the program in its folder with the script; its exit status, or -1.
int RunScripted(const fs::path& program, const fs::path& script) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (chdir(program.parent_path().c_str()) != 0) _exit(127);
    setenv("BEX_HEADLESS", script.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: frame_check PROGRAM SCRIPT CAPTURED REFERENCE\n");
    return 2;
  }
  const fs::path program = fs::absolute(argv[1]);
  const fs::path script = fs::absolute(argv[2]);
  const fs::path captured = program.parent_path() / argv[3];
  const fs::path reference = argv[4];

  std::error_code ignored;
  fs::remove(captured, ignored);
  const int status = RunScripted(program, script);
  if (status != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", program.c_str(), status);
    return 1;
  }
  image::DecodedImage actual;
  if (!ReadPng(captured, actual)) {
    std::fprintf(stderr, "%s left no readable frame at %s\n", program.c_str(), captured.c_str());
    return 1;
  }
  if (const char* update = std::getenv("BEX_UPDATE_REFERENCES"); update && *update == '1') {
    fs::copy_file(captured, reference, fs::copy_options::overwrite_existing);
    std::printf("%s updated\n", reference.c_str());
    return 0;
  }
  image::DecodedImage expected;
  if (!ReadPng(reference, expected)) {
    std::fprintf(stderr, "cannot read the reference %s\n", reference.c_str());
    return 1;
  }
  if (actual.width != expected.width || actual.height != expected.height) {
    std::fprintf(stderr, "%s is %ux%u, the reference %ux%u\n", captured.c_str(), actual.width,
                 actual.height, expected.width, expected.height);
    return 1;
  }
  const std::vector<std::uint8_t>& a = actual.levels[0];
  const std::vector<std::uint8_t>& b = expected.levels[0];
  std::size_t differing = 0;
  int worst = 0;
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    int delta = 0;
    for (std::size_t c = 0; c < 3; ++c) delta = std::max(delta, std::abs(a[i + c] - b[i + c]));
    if (delta > 0) ++differing;
    worst = std::max(worst, delta);
  }
  if (differing > 0) {
    std::fprintf(stderr, "%s differs from %s in %zu pixels (largest difference %d)\n",
                 captured.c_str(), reference.c_str(), differing, worst);
    return 1;
  }
  std::printf("%s matches %s\n", captured.c_str(), reference.c_str());
  return 0;
}
