#pragma once
// D3DCompile over glslang, for the Dear ImGui DX12 back end.
#include "platform/d3dcompiler/d3dcompiler.h"
