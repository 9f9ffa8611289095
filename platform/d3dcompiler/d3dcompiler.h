#pragma once

// The parts of D3DCompiler 47's <d3dcompiler.h> that this system uses, in
// their real shape. ID3DBlob, D3D_SHADER_MACRO and ID3DInclude come from
// directx-headers-dev's d3dcommon.h. The code blob holds a shader container
// (platform/d3dcompiler/shader_container.h) with SPIR-V, not DXBC.

#include <wsl/winadapter.h>
#include <d3dcommon.h>

#define D3DCOMPILE_DEBUG (1 << 0)
#define D3DCOMPILE_SKIP_VALIDATION (1 << 1)
#define D3DCOMPILE_SKIP_OPTIMIZATION (1 << 2)
#define D3DCOMPILE_PACK_MATRIX_ROW_MAJOR (1 << 3)
#define D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR (1 << 4)
#define D3DCOMPILE_PARTIAL_PRECISION (1 << 5)
#define D3DCOMPILE_FORCE_VS_SOFTWARE_NO_OPT (1 << 6)
#define D3DCOMPILE_FORCE_PS_SOFTWARE_NO_OPT (1 << 7)
#define D3DCOMPILE_NO_PRESHADER (1 << 8)
#define D3DCOMPILE_AVOID_FLOW_CONTROL (1 << 9)
#define D3DCOMPILE_PREFER_FLOW_CONTROL (1 << 10)
#define D3DCOMPILE_ENABLE_STRICTNESS (1 << 11)
#define D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY (1 << 12)
#define D3DCOMPILE_IEEE_STRICTNESS (1 << 13)
#define D3DCOMPILE_OPTIMIZATION_LEVEL0 (1 << 14)
#define D3DCOMPILE_OPTIMIZATION_LEVEL1 0
#define D3DCOMPILE_OPTIMIZATION_LEVEL2 ((1 << 14) | (1 << 15))
#define D3DCOMPILE_OPTIMIZATION_LEVEL3 (1 << 15)
#define D3DCOMPILE_WARNINGS_ARE_ERRORS (1 << 18)
#define D3DCOMPILE_RESOURCES_MAY_ALIAS (1 << 19)
#define D3DCOMPILE_ENABLE_UNBOUNDED_DESCRIPTOR_TABLES (1 << 20)
#define D3DCOMPILE_ALL_RESOURCES_BOUND (1 << 21)

#define D3D_COMPILE_STANDARD_FILE_INCLUDE ((ID3DInclude*)(UINT_PTR)1)

#ifdef __cplusplus
extern "C" {
#endif

// Compiles HLSL for the profiles vs/ps/gs/cs 4_0 .. 5_0. On failure returns
// E_FAIL with the compiler's messages in *ppErrorMsgs (when asked for);
// warnings of a successful compile also go there.
HRESULT WINAPI D3DCompile(LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pSourceName,
                          const D3D_SHADER_MACRO* pDefines, ID3DInclude* pInclude,
                          LPCSTR pEntrypoint, LPCSTR pTarget, UINT Flags1, UINT Flags2,
                          ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs);

typedef HRESULT(WINAPI* pD3DCompile)(LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pFileName,
                                     const D3D_SHADER_MACRO* pDefines, ID3DInclude* pInclude,
                                     LPCSTR pEntrypoint, LPCSTR pTarget, UINT Flags1,
                                     UINT Flags2, ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs);

HRESULT WINAPI D3DCreateBlob(SIZE_T Size, ID3DBlob** ppBlob);

#ifdef __cplusplus
}
#endif
