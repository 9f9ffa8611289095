#pragma once

// The d3dx12 helper structs (CD3DX12_RESOURCE_DESC, CD3DX12_HEAP_PROPERTIES,
// ...) over our Direct3D 12 runtime. d3dx12.h needs the runtime's COM and
// Windows types before it, so it is included only through here.

#include "platform/d3d12/d3d12_runtime.h"

#include <directx/d3dx12.h>
