#pragma once

// The Win32 module calls the Dear ImGui DX12 back end makes to find
// D3D12SerializeRootSignature in d3d12.dll: here the runtime is linked in,
// so "d3d12.dll" is always loaded and the lookup returns our function.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include <cstring>

typedef void* HINSTANCE;
typedef INT_PTR (*FARPROC)();

#define ZeroMemory(destination, length) std::memset((destination), 0, (length))

static inline HINSTANCE GetModuleHandleA(const char* name) {
  return name && std::strcmp(name, "d3d12.dll") == 0 ? reinterpret_cast<HINSTANCE>(1) : nullptr;
}

static inline HINSTANCE LoadLibraryA(const char* name) { return GetModuleHandleA(name); }

static inline FARPROC GetProcAddress(HINSTANCE module, const char* name) {
  if (module && std::strcmp(name, "D3D12SerializeRootSignature") == 0)
    return reinterpret_cast<FARPROC>(&D3D12SerializeRootSignature);
  return nullptr;
}
