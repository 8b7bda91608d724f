// gl_limit.cpp - the limit of the OpenGL rows: the sprite workload as the least any program can
// do on this device. Every sprite's quad sits in one static vertex buffer, written once; each
// frame is one clear, one draw call of all of them with alpha blending, and one swap, straight
// into the window. The sprites stand where the workload puts them on its first frame: moving
// them would add work, never remove it. Prints "fps <value>" and "cpu_ms <value>".
#include <epoxy/gl.h>

#include "gl_window.h"
#include "workload.h"

namespace {

constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texel;
uniform vec2 scale;
out vec2 uv;
void main() {
  uv = texel;
  gl_Position = vec4(position * scale + vec2(-1.0, 1.0), 0.0, 1.0);
}
)";

constexpr const char* kFragmentShader = R"(#version 330 core
uniform sampler2D picture;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(picture, uv); }
)";

GLuint Compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char text[1024];
    glGetShaderInfoLog(shader, sizeof text, nullptr, text);
    std::fprintf(stderr, "shader: %s\n", text);
    std::exit(1);
  }
  return shader;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options =
      bench::ParseOptions(argc, argv, "bench_gl_limit <count> limit [seconds]");
  if (options.mode != "limit") {
    std::fprintf(stderr, "unknown mode %s\n", options.mode.c_str());
    return 2;
  }
  const bench::GlWindow gl = bench::OpenGlWindow("gl limit");
  SDL_GL_SetSwapInterval(0);

  const GLuint program = glCreateProgram();
  const GLuint shaders[2] = {Compile(GL_VERTEX_SHADER, kVertexShader),
                             Compile(GL_FRAGMENT_SHADER, kFragmentShader)};
  for (const GLuint shader : shaders) glAttachShader(program, shader);
  glLinkProgram(program);
  for (const GLuint shader : shaders) glDeleteShader(shader);
  glUseProgram(program);
  glUniform2f(glGetUniformLocation(program, "scale"), 2.0f / bench::kWindowWidth,
              -2.0f / bench::kWindowHeight);
  glUniform1i(glGetUniformLocation(program, "picture"), 0);

  // The texture: ARGB words are BGRA bytes.
  const std::vector<std::uint32_t> pixels = bench::TexturePixels();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bench::kTextureSize, bench::kTextureSize, 0, GL_BGRA,
               GL_UNSIGNED_BYTE, pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  // Pixel corners of each sprite; texel centres land on pixel centres one to one.
  const std::vector<bench::Sprite> sprites = bench::MakeSprites(options.count);
  const float e = float(bench::kSpriteSize), texEnd = e / bench::kTextureSize;
  std::vector<float> vertices;
  std::vector<GLuint> indices;
  vertices.reserve(sprites.size() * 16);
  indices.reserve(sprites.size() * 6);
  for (const bench::Sprite& s : sprites) {
    const float x = float(s.x), y = float(s.y);
    const float quad[16] = {x,     y,     0,      0,      x + e, y,     texEnd, 0,
                            x + e, y + e, texEnd, texEnd, x,     y + e, 0,      texEnd};
    const auto n = static_cast<GLuint>(vertices.size() / 4);
    vertices.insert(vertices.end(), quad, quad + 16);
    for (const GLuint i : {n, n + 1, n + 2, n + 2, n + 3, n}) indices.push_back(i);
  }
  GLuint vertexArray = 0, buffers[2] = {};
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(GLuint)), indices.data(),
               GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const std::uint32_t c = bench::kClearColour;
  glClearColor(float((c >> 16) & 0xFF) / 255, float((c >> 8) & 0xFF) / 255, float(c & 0xFF) / 255,
               1);

  bench::FrameClock clock(options.seconds);
  while (!clock.Done()) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
    SDL_GL_SwapWindow(gl.window);
    clock.Tick();
  }
  clock.Report();
  glDeleteBuffers(2, buffers);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
  bench::CloseGlWindow(gl);
  return 0;
}
