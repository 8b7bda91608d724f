// device_states.h - the render and stage-0 states a display device starts with, and returns to
// on a reset: Direct3D's defaults for every state the devices model.
#pragma once

#include <span>

#include "platform/d3d8.h"

// Fills the tables, indexed by D3DRENDERSTATETYPE and D3DTEXTURESTAGESTATETYPE, with the
// defaults; depth testing is on when the device has an automatic depth buffer.
void SetDefaultDeviceStates(std::span<DWORD> renderStates, std::span<DWORD> stageStates,
                            bool autoDepth);
