#pragma once
// DXGI and the Win32 event calls of our runtime, for the Dear ImGui DX12 back end.
#include "platform/d3d12/d3d12_runtime.h"
