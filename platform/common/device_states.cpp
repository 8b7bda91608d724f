// device_states.cpp - Direct3D's default device states, shared by the display devices.
#include "platform/device_states.h"

#include <algorithm>
#include <cassert>

// Fills two caller-owned tables, indexed by D3DRS_ and D3DTSS_ constants, with starting values for
// a device. Each table is zeroed first and the named defaults are then written over it, so an
// entry not listed here reads 0. Only the depth test depends on the caller, through autoDepth.
void SetDefaultDeviceStates(std::span<DWORD> renderStates, std::span<DWORD> stageStates,
                            bool autoDepth) {
  // LIGHTING and MIPFILTER are the highest indices written below, so these two bounds cover each
  // store.
  assert(renderStates.size() > D3DRS_LIGHTING && stageStates.size() > D3DTSS_MIPFILTER);
  std::fill(renderStates.begin(), renderStates.end(), 0);
  renderStates[D3DRS_ZENABLE] = autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
  renderStates[D3DRS_ZWRITEENABLE] = TRUE;
  renderStates[D3DRS_ALPHATESTENABLE] = FALSE;
  renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  renderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
  renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  renderStates[D3DRS_ALPHAREF] = 0;
  renderStates[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  renderStates[D3DRS_ALPHABLENDENABLE] = FALSE;
  renderStates[D3DRS_LIGHTING] = TRUE;

  std::fill(stageStates.begin(), stageStates.end(), 0);
  // Modulate is Direct3D's default for stage 0 alone.
  stageStates[D3DTSS_COLOROP] = D3DTOP_MODULATE;
  stageStates[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
  stageStates[D3DTSS_COLORARG2] = D3DTA_CURRENT;
  stageStates[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
  stageStates[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
  stageStates[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
  stageStates[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
  stageStates[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
  stageStates[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
  stageStates[D3DTSS_MINFILTER] = D3DTEXF_POINT;
  stageStates[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
}
