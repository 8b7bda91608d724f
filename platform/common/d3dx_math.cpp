// d3dx_math.cpp - the matrix helpers: row vectors, left-handed, as D3DX builds them.
#include "platform/d3dx8.h"

D3DMATRIX* D3DXMatrixIdentity(D3DMATRIX* out) {
  *out = D3DMATRIX{};
  for (int i = 0; i < 4; ++i) out->m[i][i] = 1.0f;
  return out;
}

D3DMATRIX* D3DXMatrixScaling(D3DMATRIX* out, float sx, float sy, float sz) {
  D3DXMatrixIdentity(out);
  out->m[0][0] = sx;
  out->m[1][1] = sy;
  out->m[2][2] = sz;
  return out;
}

D3DMATRIX* D3DXMatrixTranslation(D3DMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  // With row vectors the offset belongs in the last row, where a point's w of 1 adds it to x, y
  // and z.
  out->m[3][0] = x;
  out->m[3][1] = y;
  out->m[3][2] = z;
  return out;
}

// Maps left..right and bottom..top to -1..1 and zNear..zFar to 0..1. With left 0 and right 800 the
// scale is 0.0025 and the offset -1, so x = 800 lands on 1. The two ends of each range must
// differ, or the divisions are by zero.
D3DMATRIX* D3DXMatrixOrthoOffCenterLH(D3DMATRIX* out, float left, float right, float bottom,
                                      float top, float zNear, float zFar) {
  D3DXMatrixIdentity(out);
  out->m[0][0] = 2.0f / (right - left);
  out->m[1][1] = 2.0f / (top - bottom);
  out->m[2][2] = 1.0f / (zFar - zNear);
  out->m[3][0] = (left + right) / (left - right);
  out->m[3][1] = (top + bottom) / (bottom - top);
  out->m[3][2] = zNear / (zNear - zFar);
  return out;
}

D3DMATRIX* D3DXMatrixMultiply(D3DMATRIX* out, const D3DMATRIX* a, const D3DMATRIX* b) {
  // Summed in a local, so out may be the same matrix as a or b.
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a->m[i][k] * b->m[k][j];
  *out = r;
  return out;
}
