#pragma once
// <d3d12.h> as Windows code includes it, for the Dear ImGui DX12 back end.
#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <dxguids/dxguids.h>
