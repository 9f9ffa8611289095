#include "platform/d3dcompiler/d3dcompiler.h"

// Placeholder until the glslang path lands: every compile fails.
extern "C" HRESULT WINAPI D3DCompile(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*,
                                     ID3DInclude*, LPCSTR, LPCSTR, UINT, UINT,
                                     ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs) {
  if (ppCode != nullptr) *ppCode = nullptr;
  if (ppErrorMsgs != nullptr) *ppErrorMsgs = nullptr;
  return E_NOTIMPL;
}
