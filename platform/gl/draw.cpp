// draw.cpp - drawing on the OpenGL device: the fragment program and GL state a draw's Direct3D
// states ask for, and indexed draws.
#include <array>
#include <cmath>
#include <cstring>

#include "device.h"

namespace platform::gl {

namespace {

// Turns the states, matrices and buffers stored on the Device into one OpenGL draw call.
// DrawIndexedPrimitive first refuses bad arguments and finds the range of vertices the indices
// name, then asks TexelsOnPixelCentres whether filtering can be dropped. ApplyDrawState sets
// blending, depth, culling, uniforms and sampling, and gets its program through CurrentFragmentKey
// and ProgramFor, which keeps results in programs_. Buffer bytes reach GL just before the draw,
// once the state has been applied. BuildShaders must have made vertexShader_ before the first
// draw, since the programs link against it.
GLenum BlendFactor(DWORD d3d) {
  switch (d3d) {
    case D3DBLEND_ZERO:
      return GL_ZERO;
    case D3DBLEND_SRCALPHA:
      return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
      return GL_ONE_MINUS_SRC_ALPHA;
    default:  // D3DBLEND_ONE
      return GL_ONE;
  }
}

// The table follows the Direct3D numbering, which starts at 1: D3DCMP_LESSEQUAL is 4 and reads
// kFuncs[3], GL_LEQUAL. Zero and values above 8 give GL_ALWAYS instead of an index outside the
// table.
GLenum CompareFunc(DWORD d3d) {
  static constexpr std::array<GLenum, 8> kFuncs = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return d3d >= 1 && d3d <= 8 ? kFuncs[d3d - 1] : GL_ALWAYS;
}

// Row-vector order: the transform in `a` is applied first, so world times view times projection
// takes a model position to clip space.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

}  // namespace

HRESULT Device::BuildShaders() {
  // Fragment programs are built when a combination of states is first drawn: building one for
  // states nobody draws with would only delay the first frame.
  vertexShader_ = CompileVertexShader();
  return vertexShader_ ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// A disabled alpha test counts as D3DCMP_ALWAYS, so changing D3DRS_ALPHAFUNC while the test is off
// does not ask for another program.
FragmentKey Device::CurrentFragmentKey() const {
  const auto& rs = renderStates_;
  return FragmentKey{texture_ != nullptr,
                     Stage(D3DTSS_COLOROP),
                     IsTextureArg(Stage(D3DTSS_COLORARG1)),
                     IsTextureArg(Stage(D3DTSS_COLORARG2)),
                     Stage(D3DTSS_ALPHAOP),
                     IsTextureArg(Stage(D3DTSS_ALPHAARG1)),
                     IsTextureArg(Stage(D3DTSS_ALPHAARG2)),
                     rs[D3DRS_ALPHATESTENABLE] ? rs[D3DRS_ALPHAFUNC] : D3DCMP_ALWAYS};
}

Device::Program* Device::ProgramFor(const FragmentKey& key) {
  // try_emplace leaves an empty entry before anything is compiled. If the build fails, its name
  // stays 0, and later draws with the key get null at once instead of compiling again.
  const auto [it, added] = programs_.try_emplace(key.Packed());
  Program& program = it->second;
  if (!added) return program.name ? &program : nullptr;
  const GLuint fs = CompileFragmentShader(key);
  if (!fs) return nullptr;
  program.name = glCreateProgram();
  glAttachShader(program.name, vertexShader_);
  glAttachShader(program.name, fs);
  glLinkProgram(program.name);
  glDetachShader(program.name, vertexShader_);
  glDeleteShader(fs);
  GLint linked = 0;
  glGetProgramiv(program.name, GL_LINK_STATUS, &linked);
  if (!linked) {
    glDeleteProgram(program.name);
    program.name = 0;
    return nullptr;
  }
  program.transform = glGetUniformLocation(program.name, "uTransform");
  program.pixelShift = glGetUniformLocation(program.name, "uPixelShift");
  program.alphaRef = glGetUniformLocation(program.name, "uAlphaRef");
  glUseProgram(program.name);
  glUniform1i(glGetUniformLocation(program.name, "uTexture"), 0);
  return &program;
}

bool Device::TexelsOnPixelCentres(UINT startIndex, UINT count) const {
  const D3DMATRIX m = Multiply(Multiply(world_, view_), projection_);
  // With this last column w is 1 for every position. Without a perspective divide, screen
  // positions are linear across a triangle, which lets the test look at the corners alone.
  if (m.m[0][3] != 0 || m.m[1][3] != 0 || m.m[2][3] != 0 || m.m[3][3] != 1) return false;
  const auto width = static_cast<float>(target_->width());
  const auto height = static_cast<float>(target_->height());
  const auto texelsWide = static_cast<float>(texture_->LevelWidth(0));
  const auto texelsHigh = static_cast<float>(texture_->LevelHeight(0));
  constexpr float kTolerance = 1.0f / 512;
  auto isHalf = [](float offset) {
    return std::abs(offset - std::floor(offset) - 0.5f) <= kTolerance;
  };
  for (UINT i = 0; i < count; i += 3) {
    float firstU = 0, firstV = 0;  // texel minus pixel coordinates at the first vertex
    for (UINT k = 0; k < 3; ++k) {
      const std::uint32_t n = indices_->Index(startIndex + i + k);
      float v[5];  // x, y, z, then u, v after the colour
      // Reads the CPU shadow directly, so the caller must have checked the indices first;
      // DrawIndexedPrimitive does so with IndexRange.
      const std::uint8_t* vertex = stream_->bytes() + (std::size_t{n} + baseVertex_) * stride_;
      std::memcpy(v, vertex, 12);
      std::memcpy(v + 3, vertex + 16, 8);
      // Screen coordinates as Direct3D has them: pixel centres at whole numbers.
      const float x = v[0] * m.m[0][0] + v[1] * m.m[1][0] + v[2] * m.m[2][0] + m.m[3][0];
      const float y = v[0] * m.m[0][1] + v[1] * m.m[1][1] + v[2] * m.m[2][1] + m.m[3][1];
      // Example: 32 texels drawn over 32 pixels from screen x 9.5. The left corner gives 0 - 9.5 =
      // -9.5, the right one 32 - 41.5 = -9.5. The offsets agree and end in a half, so this axis
      // passes.
      const float offsetU = v[3] * texelsWide - (x + 1.0f) * 0.5f * width;
      const float offsetV = v[4] * texelsHigh - (1.0f - y) * 0.5f * height;
      if (k == 0) {
        firstU = offsetU;
        firstV = offsetV;
      } else if (std::abs(offsetU - firstU) > kTolerance ||
                 std::abs(offsetV - firstV) > kTolerance) {
        return false;
      }
    }
    // Pixel centre p samples texel coordinate p + offset: a texel centre when that is a half.
    if (!isHalf(firstU) || !isHalf(firstV)) return false;
  }
  return true;
}

bool Device::ApplyDrawState(bool pointSampling) {
  const auto& rs = renderStates_;
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]));
  } else {
    glDisable(GL_BLEND);
  }
  if (rs[D3DRS_ZENABLE] != D3DZB_FALSE && depth_) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // Rows run top first, so Direct3D's clockwise is OpenGL's counter-clockwise.
  if (rs[D3DRS_CULLMODE] == D3DCULL_CW || rs[D3DRS_CULLMODE] == D3DCULL_CCW) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_CCW : GL_CW);
  } else {
    glDisable(GL_CULL_FACE);
  }

  Program* program = ProgramFor(CurrentFragmentKey());
  if (!program) return false;
  glUseProgram(program->name);
  const D3DMATRIX m = Multiply(Multiply(world_, view_), projection_);
  // Clip space is 2 wide, so one over the width is half a pixel: on a 640-pixel target a pixel is
  // 2/640 and the shift 1/640.
  const float shift[2] = {1.0f / static_cast<float>(target_->width()),
                          1.0f / static_cast<float>(target_->height())};
  const auto alphaRef = static_cast<GLint>(rs[D3DRS_ALPHAREF] & 0xFF);
  // Uniforms stay with their program: upload only what changed since it last drew.
  if (!program->uniformsSet || std::memcmp(&m, &program->lastTransform, sizeof m) != 0)
    glUniformMatrix4fv(program->transform, 1, GL_FALSE, &m.m[0][0]);
  if (!program->uniformsSet || std::memcmp(shift, program->lastShift, sizeof shift) != 0)
    glUniform2f(program->pixelShift, shift[0], shift[1]);
  if (!program->uniformsSet || alphaRef != program->lastAlphaRef)
    glUniform1i(program->alphaRef, alphaRef);
  program->uniformsSet = true;
  program->lastTransform = m;
  std::memcpy(program->lastShift, shift, sizeof shift);
  program->lastAlphaRef = alphaRef;

  // Comes before the bind below, because uploading a level binds the texture as well.
  if (texture_) texture_->UploadStale();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_ ? texture_->name() : 0);
  auto filter = [](DWORD f) { return f == D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR; };
  const bool linearMin = filter(Stage(D3DTSS_MINFILTER)) == GL_LINEAR;
  GLint minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
  // GL wants the filter inside a level and the choice of level in one enum. Without this state the
  // plain filter stands and level 0 is sampled.
  if (Stage(D3DTSS_MIPFILTER) == D3DTEXF_POINT)
    minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  auto address = [](DWORD a) { return a == D3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : GL_REPEAT; };
  glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER,
                      pointSampling ? GL_NEAREST : filter(Stage(D3DTSS_MAGFILTER)));
  glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, pointSampling ? GL_NEAREST : minFilter);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, address(Stage(D3DTSS_ADDRESSU)));
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, address(Stage(D3DTSS_ADDRESSV)));
  return true;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT /*minIndex*/,
                                     UINT /*numVertices: GL reads what the indices name*/,
                                     UINT startIndex, UINT primitiveCount) {
  // The vertex is 24 bytes long: position at 0, colour at 12, texture coordinates at 16. A smaller
  // stride would make the attributes of neighbouring vertices overlap.
  if (!inScene_ || !stream_ || !indices_ || fvf_ != kFvf || stride_ < 24 ||
      !platform::facts::CanDraw(renderStates_, stageStates_))
    return D3DERR_INVALIDCALL;
  GLenum mode = GL_TRIANGLES;
  UINT count = 0;
  switch (type) {
    case D3DPT_POINTLIST:
      mode = GL_POINTS;
      count = primitiveCount;
      break;
    case D3DPT_LINELIST:
      mode = GL_LINES;
      count = primitiveCount * 2;
      break;
    case D3DPT_LINESTRIP:
      mode = GL_LINE_STRIP;
      count = primitiveCount + 1;
      break;
    case D3DPT_TRIANGLELIST:
      mode = GL_TRIANGLES;
      count = primitiveCount * 3;
      break;
    case D3DPT_TRIANGLESTRIP:
      mode = GL_TRIANGLE_STRIP;
      count = primitiveCount + 2;
      break;
    case D3DPT_TRIANGLEFAN:
      mode = GL_TRIANGLE_FAN;
      count = primitiveCount + 2;
      break;
  }
  if (primitiveCount == 0 || count == 0) return D3DERR_INVALIDCALL;
  const UINT indexSize = indices_->indexSize();
  // The sum is taken in 64 bits so that a large startIndex does not wrap. Start 10 and count 6
  // with 16-bit indices need 32 bytes.
  if ((std::uint64_t{startIndex} + count) * indexSize > indices_->length())
    return D3DERR_INVALIDCALL;
  // OpenGL leaves reads past the vertex buffer undefined: every index must name a vertex.
  std::uint32_t lowest = 0, highest = 0;
  indices_->IndexRange(startIndex, count, &lowest, &highest);
  // The base vertex counts too: 96 bytes at stride 24 hold 4 vertices, so a highest index of 3
  // passes with base 0 and fails with base 1.
  if (std::uint64_t{highest} + baseVertex_ >= stream_->length() / stride_)
    return D3DERR_INVALIDCALL;
  if (window_.State() != D3D_OK) return D3D_OK;  // a lost device draws nothing, without error
  MakeCurrent();
  const bool filtered =
      Stage(D3DTSS_MAGFILTER) != D3DTEXF_POINT || Stage(D3DTSS_MINFILTER) != D3DTEXF_POINT;
  // The order of the tests matters: TexelsOnPixelCentres reads the texture's size and takes
  // indices in threes, so a texture and a triangle list must be established first.
  const bool pointSampling =
      texture_ && filtered && mode == GL_TRIANGLES && TexelsOnPixelCentres(startIndex, count);
  if (!ApplyDrawState(pointSampling)) return D3DERR_NOTAVAILABLE;
  indices_->Sync(startIndex * indexSize, (startIndex + count) * indexSize);
  // The end is exclusive, hence the + 1: indices 2 to 5 with base 10 and stride 24 need bytes 288
  // to 384.
  stream_->Sync((lowest + baseVertex_) * stride_, (highest + baseVertex_ + 1) * stride_);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, stream_->name());
  const auto stride = static_cast<GLsizei>(stride_);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
  glEnableVertexAttribArray(1);
  // D3DCOLOR is B, G, R, A in memory.
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(12));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(16));
  // The index buffer binding is recorded in the vertex array object, so vao_ has to be bound
  // before this.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_->name());
  // The index range spares GL finding it again in the indices.
  glDrawRangeElementsBaseVertex(mode, lowest, highest, static_cast<GLsizei>(count),
                                indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                reinterpret_cast<void*>(std::uintptr_t{startIndex} * indexSize),
                                static_cast<GLint>(baseVertex_));
  glBindVertexArray(0);
  return D3D_OK;
}

}  // namespace platform::gl
