// shaders.cpp - GLSL sources of the OpenGL device, written per fragment key.
#include "shaders.h"

#include <string>

namespace platform::gl {

namespace {

// Builds the GLSL text of both shader stages and compiles it. The vertex stage is one fixed
// source, while FragmentShader assembles the fragment stage from a FragmentKey, taking the colour
// and alpha expressions from Combine and the discard condition from AlphaPasses. Those helpers
// return bare text that uses the names tex, vColor, a and uAlphaRef, so a renamed variable must
// change in both places.
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec4 inColor;
layout(location = 2) in vec2 inUv;
uniform mat4 uTransform;
uniform vec2 uPixelShift;
out vec4 vColor;
out vec2 vUv;
void main() {
  vec4 p = uTransform * vec4(inPosition, 1.0);
  // Rows top first, pixel centres half a pixel further on, depth from 0..1 to -1..1.
  gl_Position = vec4(p.x + p.w * uPixelShift.x, -p.y + p.w * uPixelShift.y, 2.0 * p.z - p.w, p.w);
  vColor = inColor;
  vUv = inUv;
}
)";

// The GLSL expression of one texture-stage operation; D3DTOP_DISABLE passes the diffuse colour.
std::string Combine(DWORD op, bool arg1Texture, bool arg2Texture) {
  const std::string a = arg1Texture ? "tex" : "vColor";
  const std::string b = arg2Texture ? "tex" : "vColor";
  switch (op) {
    case D3DTOP_SELECTARG1:
      return a;
    case D3DTOP_SELECTARG2:
      return b;
    case D3DTOP_MODULATE:
      return a + " * " + b;
    case D3DTOP_ADD:
      // The sum is clamped per component: 0.75 + 0.5 gives 1.0.
      return "min(" + a + " + " + b + ", 1.0)";
    default:
      return "vColor";
  }
}

// The condition under which a fragment whose alpha is `a` (0..255) passes; empty when all do.
std::string AlphaPasses(DWORD func) {
  switch (func) {
    case D3DCMP_NEVER:
      return "false";
    case D3DCMP_LESS:
      return "a < uAlphaRef";
    case D3DCMP_EQUAL:
      return "a == uAlphaRef";
    case D3DCMP_LESSEQUAL:
      return "a <= uAlphaRef";
    case D3DCMP_GREATER:
      return "a > uAlphaRef";
    case D3DCMP_NOTEQUAL:
      return "a != uAlphaRef";
    case D3DCMP_GREATEREQUAL:
      return "a >= uAlphaRef";
    // D3DCMP_ALWAYS ends here, and the empty text leaves the whole test out of the shader.
    default:
      return "";
  }
}

std::string FragmentShader(const FragmentKey& key) {
  std::string source = R"(#version 330 core
in vec4 vColor;
in vec2 vUv;
uniform sampler2D uTexture;
uniform int uAlphaRef;
out vec4 outColor;
void main() {
)";
  // Declared in both cases because Combine may name tex whatever hasTexture says.
  source += key.hasTexture ? "  vec4 tex = texture(uTexture, vUv);\n" : "  vec4 tex = vec4(1.0);\n";
  source += "  vec4 c = vec4((" + Combine(key.colorOp, key.colorArg1Texture, key.colorArg2Texture) +
            ").rgb, (" + Combine(key.alphaOp, key.alphaArg1Texture, key.alphaArg2Texture) +
            ").a);\n";
  if (const std::string passes = AlphaPasses(key.alphaFunc); !passes.empty()) {
    // Rounded to an integer so that equality with uAlphaRef is exact: 0.5 becomes floor(128.0) =
    // 128.
    source += "  int a = int(floor(c.a * 255.0 + 0.5));\n";
    source += "  if (!(" + passes + ")) discard;\n";
  }
  source += "  outColor = c;\n}\n";
  return source;
}

GLuint CompileShader(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  // OpenGL never uses 0 as a shader name, so callers can test for it.
  if (!ok) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

GLuint CompileVertexShader() {
  return CompileShader(GL_VERTEX_SHADER, kVertexShader);
}

GLuint CompileFragmentShader(const FragmentKey& key) {
  // The temporary string lives until CompileShader returns, which keeps the pointer valid.
  return CompileShader(GL_FRAGMENT_SHADER, FragmentShader(key).c_str());
}

}  // namespace platform::gl
