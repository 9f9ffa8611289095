/*
 * Declares the DXGI constants, structures and COM interfaces that Direct3D 12 code calls to find
 * adapters and create swap chains. Each interface family is a single-inheritance chain:
 * IDXGIFactory through IDXGIFactory6, IDXGIAdapter through IDXGIAdapter3, and IDXGISwapChain
 * through IDXGISwapChain3. Because of this, one object that implements the newest version also
 * serves every older version through the front part of the same vtable. The __CRT_UUID_DECL block
 * gives each interface a GUID for __uuidof, which the Supports checks compare against. Callers
 * start at CreateDXGIFactory1 or CreateDXGIFactory2 and reach adapters and swap chains through the
 * factory those functions return.
 */
#pragma once

// The DXGI interfaces this program uses, declared with their real names,
// GUIDs, method order, enum values and structure fields. Implemented over
// Vulkan by platform/d3d12 (adapters are Vulkan physical devices).

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <dxguids/dxguids.h>
#include <directx/dxgicommon.h>
#include <directx/dxgiformat.h>

// CreateDXGIFactory2 ignores its Flags argument and GetCreationFlags returns 0, so passing this
// bit changes nothing.
#define DXGI_CREATE_FACTORY_DEBUG 0x1u
#define DXGI_MAX_SWAP_CHAIN_BUFFERS 16

// From winerror.h, which Direct3D 12 code expects alongside.
#ifndef D3D12_ERROR_ADAPTER_NOT_FOUND
#define D3D12_ERROR_ADAPTER_NOT_FOUND ((HRESULT)0x887E0001L)
#define D3D12_ERROR_DRIVER_VERSION_MISMATCH ((HRESULT)0x887E0002L)
#endif

#define DXGI_STATUS_OCCLUDED ((HRESULT)0x087A0001L)
#define DXGI_ERROR_WAS_STILL_DRAWING ((HRESULT)0x887A000AL)
#define DXGI_ERROR_NOT_CURRENTLY_AVAILABLE ((HRESULT)0x887A0022L)

// Each flag is a separate bit and callers OR them together. Factory::MakeWindowAssociation ignores
// its flags, so none of these bits has any effect.
#define DXGI_MWA_NO_WINDOW_CHANGES (1 << 0)
#define DXGI_MWA_NO_ALT_ENTER (1 << 1)
#define DXGI_MWA_NO_PRINT_SCREEN (1 << 2)

// Each flag is a distinct bit, so several can be ORed into the Flags argument of Present or
// Present1.
#define DXGI_PRESENT_TEST 0x00000001u
#define DXGI_PRESENT_DO_NOT_SEQUENCE 0x00000002u
#define DXGI_PRESENT_RESTART 0x00000004u
#define DXGI_PRESENT_DO_NOT_WAIT 0x00000008u
// Goes with DXGI_FEATURE_PRESENT_ALLOW_TEARING, for which Factory::CheckFeatureSupport always
// reports TRUE.
#define DXGI_PRESENT_ALLOW_TEARING 0x00000200u

// A plain UINT rather than an enum, so usage bits such as SHADER_INPUT | RENDER_TARGET_OUTPUT can
// be combined into BufferUsage without casts.
typedef UINT DXGI_USAGE;
#define DXGI_USAGE_SHADER_INPUT 0x00000010u
#define DXGI_USAGE_RENDER_TARGET_OUTPUT 0x00000020u
#define DXGI_USAGE_BACK_BUFFER 0x00000040u

// Adapter::GetDesc2 reports only SOFTWARE, when info_.software is set, or NONE; it never reports
// REMOTE.
enum DXGI_ADAPTER_FLAG { DXGI_ADAPTER_FLAG_NONE = 0, DXGI_ADAPTER_FLAG_REMOTE = 1, DXGI_ADAPTER_FLAG_SOFTWARE = 2 };

// Adapter::GetDesc2 zero-fills its output and never sets the preemption fields, so both fields
// read as the value-0 DMA_BUFFER_BOUNDARY entries.
enum DXGI_GRAPHICS_PREEMPTION_GRANULARITY {
  DXGI_GRAPHICS_PREEMPTION_DMA_BUFFER_BOUNDARY = 0,
  DXGI_GRAPHICS_PREEMPTION_PRIMITIVE_BOUNDARY = 1,
  DXGI_GRAPHICS_PREEMPTION_TRIANGLE_BOUNDARY = 2,
  DXGI_GRAPHICS_PREEMPTION_PIXEL_BOUNDARY = 3,
  DXGI_GRAPHICS_PREEMPTION_INSTRUCTION_BOUNDARY = 4,
};

enum DXGI_COMPUTE_PREEMPTION_GRANULARITY {
  DXGI_COMPUTE_PREEMPTION_DMA_BUFFER_BOUNDARY = 0,
  DXGI_COMPUTE_PREEMPTION_DISPATCH_BOUNDARY = 1,
  DXGI_COMPUTE_PREEMPTION_THREAD_GROUP_BOUNDARY = 2,
  DXGI_COMPUTE_PREEMPTION_THREAD_BOUNDARY = 3,
  DXGI_COMPUTE_PREEMPTION_INSTRUCTION_BOUNDARY = 4,
};

// Adapter::QueryVideoMemoryInfo treats LOCAL as the Vulkan heaps marked DEVICE_LOCAL, and any
// other value, not only NON_LOCAL, as the remaining heaps.
enum DXGI_MEMORY_SEGMENT_GROUP { DXGI_MEMORY_SEGMENT_GROUP_LOCAL = 0, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL = 1 };

// Only MINIMUM_POWER changes adapter order in Factory::EnumAdapterByGpuPreference.
// HIGH_PERFORMANCE and UNSPECIFIED both keep the Instance's device order.
enum DXGI_GPU_PREFERENCE {
  DXGI_GPU_PREFERENCE_UNSPECIFIED = 0,
  DXGI_GPU_PREFERENCE_MINIMUM_POWER = 1,
  DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE = 2,
};

// This is the only feature Factory::CheckFeatureSupport accepts; any other value gets
// E_INVALIDARG.
enum DXGI_FEATURE { DXGI_FEATURE_PRESENT_ALLOW_TEARING = 0 };

// The mode enums here each use 0 for their UNSPECIFIED member, so a zero-initialized
// DXGI_MODE_DESC or fullscreen desc means "unspecified" in every field.
enum DXGI_MODE_SCANLINE_ORDER {
  DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0,
  DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE = 1,
  DXGI_MODE_SCANLINE_ORDER_UPPER_FIELD_FIRST = 2,
  DXGI_MODE_SCANLINE_ORDER_LOWER_FIELD_FIRST = 3,
};

enum DXGI_MODE_SCALING {
  DXGI_MODE_SCALING_UNSPECIFIED = 0,
  DXGI_MODE_SCALING_CENTERED = 1,
  DXGI_MODE_SCALING_STRETCHED = 2,
};

enum DXGI_MODE_ROTATION {
  DXGI_MODE_ROTATION_UNSPECIFIED = 0,
  DXGI_MODE_ROTATION_IDENTITY = 1,
  DXGI_MODE_ROTATION_ROTATE90 = 2,
  DXGI_MODE_ROTATION_ROTATE180 = 3,
  DXGI_MODE_ROTATION_ROTATE270 = 4,
};

// STRETCH is 0, so a DXGI_SWAP_CHAIN_DESC1 that is zeroed apart from its sizes asks for stretch
// scaling.
enum DXGI_SCALING { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1, DXGI_SCALING_ASPECT_RATIO_STRETCH = 2 };

// The values are written out because 2 is skipped. Letting the compiler number them would shift
// FLIP_SEQUENTIAL and FLIP_DISCARD away from the integers callers pass.
enum DXGI_SWAP_EFFECT {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};

enum DXGI_ALPHA_MODE {
  DXGI_ALPHA_MODE_UNSPECIFIED = 0,
  DXGI_ALPHA_MODE_PREMULTIPLIED = 1,
  DXGI_ALPHA_MODE_STRAIGHT = 2,
  DXGI_ALPHA_MODE_IGNORE = 3,
};

// Each flag is a distinct power of two, ORed into the UINT Flags field of the swap chain
// descriptions and the SwapChainFlags argument of ResizeBuffers.
enum DXGI_SWAP_CHAIN_FLAG {
  DXGI_SWAP_CHAIN_FLAG_NONPREROTATED = 1,
  DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 2,
  DXGI_SWAP_CHAIN_FLAG_GDI_COMPATIBLE = 4,
  DXGI_SWAP_CHAIN_FLAG_RESTRICTED_CONTENT = 8,
  DXGI_SWAP_CHAIN_FLAG_RESTRICT_SHARED_RESOURCE_DRIVER = 16,
  DXGI_SWAP_CHAIN_FLAG_DISPLAY_ONLY = 32,
  DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT = 64,
  DXGI_SWAP_CHAIN_FLAG_FOREGROUND_LAYER = 128,
  DXGI_SWAP_CHAIN_FLAG_FULLSCREEN_VIDEO = 256,
  DXGI_SWAP_CHAIN_FLAG_YUV_VIDEO = 512,
  DXGI_SWAP_CHAIN_FLAG_HW_PROTECTED = 1024,
  DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 2048,
  DXGI_SWAP_CHAIN_FLAG_RESTRICTED_TO_ALL_HOLOGRAPHIC_DISPLAYS = 4096,
};

// DXGI_ADAPTER_DESC1 and DXGI_ADAPTER_DESC2 repeat these fields in the same order and only add
// fields at the end. Adapter::GetDesc and GetDesc1 rely on this when they memcpy the front of a
// DESC2, so reordering or inserting fields would corrupt their output.
struct DXGI_ADAPTER_DESC {
  // Adapter::GetDesc2 writes at most 127 characters, so element 127 keeps its zero and the name is
  // always terminated.
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  // Filled from PhysicalDeviceInfo::local_memory, and SharedSystemMemory from shared_memory.
  // DedicatedSystemMemory, SubSysId and Revision are left at zero.
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  // Copied byte for byte from PhysicalDeviceInfo::luid. Factory::EnumAdapterByLuid matches with
  // memcmp, so a LUID read here finds the same device again.
  LUID AdapterLuid;
};

struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  // Holds a DXGI_ADAPTER_FLAG value. GetDesc drops it because DXGI_ADAPTER_DESC ends before this
  // field.
  UINT Flags;
};

struct DXGI_ADAPTER_DESC2 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
  DXGI_GRAPHICS_PREEMPTION_GRANULARITY GraphicsPreemptionGranularity;
  DXGI_COMPUTE_PREEMPTION_GRANULARITY ComputePreemptionGranularity;
};

// QueryVideoMemoryInfo sums Budget and CurrentUsage over the chosen Vulkan heaps and sets
// AvailableForReservation to half of Budget. CurrentReservation stays zero because
// SetVideoMemoryReservation only returns E_NOTIMPL.
struct DXGI_QUERY_VIDEO_MEMORY_INFO {
  UINT64 Budget;
  UINT64 CurrentUsage;
  UINT64 AvailableForReservation;
  UINT64 CurrentReservation;
};

// Used inside DXGI_SWAP_CHAIN_DESC and by IDXGISwapChain::ResizeTarget.
struct DXGI_MODE_DESC {
  UINT Width;
  UINT Height;
  // A numerator/denominator pair, so rates that are not whole numbers can be stated exactly.
  DXGI_RATIONAL RefreshRate;
  DXGI_FORMAT Format;
  DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
  DXGI_MODE_SCALING Scaling;
};

// Used by IDXGIFactory::CreateSwapChain, which Factory rejects with E_NOTIMPL. Window swap chains
// are built from DXGI_SWAP_CHAIN_DESC1 instead.
struct DXGI_SWAP_CHAIN_DESC {
  DXGI_MODE_DESC BufferDesc;
  DXGI_SAMPLE_DESC SampleDesc;
  DXGI_USAGE BufferUsage;
  UINT BufferCount;
  HWND OutputWindow;
  BOOL Windowed;
  DXGI_SWAP_EFFECT SwapEffect;
  UINT Flags;
};

// Factory::CreateSwapChainForHwnd passes this to SwapChain::Create. The window comes as a separate
// argument because the struct has no window field.
struct DXGI_SWAP_CHAIN_DESC1 {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  BOOL Stereo;
  DXGI_SAMPLE_DESC SampleDesc;
  DXGI_USAGE BufferUsage;
  UINT BufferCount;
  DXGI_SCALING Scaling;
  DXGI_SWAP_EFFECT SwapEffect;
  DXGI_ALPHA_MODE AlphaMode;
  UINT Flags;
};

// Factory::CreateSwapChainForHwnd accepts this argument but never reads it.
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC {
  DXGI_RATIONAL RefreshRate;
  DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
  DXGI_MODE_SCALING Scaling;
  BOOL Windowed;
};

struct DXGI_FRAME_STATISTICS {
  UINT PresentCount;
  UINT PresentRefreshCount;
  UINT SyncRefreshCount;
  LARGE_INTEGER SyncQPCTime;
  LARGE_INTEGER SyncGPUTime;
};

// pDirtyRects points to DirtyRectsCount rectangles owned by the caller. The scroll pointers
// describe a single rectangle and offset.
struct DXGI_PRESENT_PARAMETERS {
  UINT DirtyRectsCount;
  RECT* pDirtyRects;
  RECT* pScrollRect;
  POINT* pScrollOffset;
};

// Four floats in r, g, b, a order, used by the background color getter and setter of
// IDXGISwapChain1.
struct DXGI_RGBA {
  float r, g, b, a;
};

struct DXGI_MATRIX_3X2_F {
  FLOAT _11, _12, _21, _22, _31, _32;
};

// Declared only so they can be used through pointers. IDXGIDevice and IDXGIOutput still get GUIDs
// below, which lets Adapter::CheckInterfaceSupport take __uuidof(IDXGIDevice).
struct IDXGIOutput;
struct IDXGIDevice;
struct IDXGISwapChain;

// Each virtual method's position is its vtable slot. Inserting or reordering methods in any struct
// here shifts every later slot, and callers would then reach the wrong method.
struct IDXGIObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID Name, UINT DataSize, const void* pData) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID Name, const IUnknown* pUnknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID Name, UINT* pDataSize, void* pData) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) = 0;
};

// IDXGISwapChain derives from this, so a swap chain also answers GetDevice.
struct IDXGIDeviceSubObject : public IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) = 0;
};

// Adapter::EnumOutputs always returns DXGI_ERROR_NOT_FOUND, so a loop over outputs ends at index
// 0.
struct IDXGIAdapter : public IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID InterfaceName, LARGE_INTEGER* pUMDVersion) = 0;
};

struct IDXGIAdapter1 : public IDXGIAdapter {
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) = 0;
};

struct IDXGIAdapter2 : public IDXGIAdapter1 {
  virtual HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2* pDesc) = 0;
};

// The newest adapter version; d3d12::Adapter implements it and so serves every version below it.
struct IDXGIAdapter3 : public IDXGIAdapter2 {
  virtual HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE hEvent,
                                                                                         DWORD* pdwCookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT NodeIndex, DXGI_MEMORY_SEGMENT_GROUP MemorySegmentGroup,
                                                         DXGI_QUERY_VIDEO_MEMORY_INFO* pVideoMemoryInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT NodeIndex,
                                                              DXGI_MEMORY_SEGMENT_GROUP MemorySegmentGroup,
                                                              UINT64 Reservation) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE hEvent,
                                                                                     DWORD* pdwCookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD dwCookie) = 0;
};

// A SwapChain pointer is assigned to an IDXGISwapChain1 pointer in
// Factory::CreateSwapChainForHwnd, so SwapChain implements at least this chain up to
// IDXGISwapChain1.
struct IDXGISwapChain : public IDXGIDeviceSubObject {
  virtual HRESULT STDMETHODCALLTYPE Present(UINT SyncInterval, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT Buffer, REFIID riid, void** ppSurface) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL Fullscreen, IDXGIOutput* pTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* pFullscreen, IDXGIOutput** ppTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT NewFormat,
                                                  UINT SwapChainFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* pNewTargetParameters) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** ppOutput) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* pStats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* pLastPresentCount) = 0;
};

struct IDXGISwapChain1 : public IDXGISwapChain {
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pDesc) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHwnd(HWND* pHwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID refiid, void** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE Present1(UINT SyncInterval, UINT PresentFlags,
                                             const DXGI_PRESENT_PARAMETERS* pPresentParameters) = 0;
  virtual BOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput** ppRestrictToOutput) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA* pColor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA* pColor) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION Rotation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION* pRotation) = 0;
};

struct IDXGISwapChain2 : public IDXGISwapChain1 {
  virtual HRESULT STDMETHODCALLTYPE SetSourceSize(UINT Width, UINT Height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSourceSize(UINT* pWidth, UINT* pHeight) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT MaxLatency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* pMaxLatency) = 0;
  virtual HANDLE STDMETHODCALLTYPE GetFrameLatencyWaitableObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMatrixTransform(const DXGI_MATRIX_3X2_F* pMatrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMatrixTransform(DXGI_MATRIX_3X2_F* pMatrix) = 0;
};

// GetCurrentBackBufferIndex returns the index directly rather than through an HRESULT.
struct IDXGISwapChain3 : public IDXGISwapChain2 {
  virtual UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE ColorSpace,
                                                           UINT* pColorSpaceSupport) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColorSpace1(DXGI_COLOR_SPACE_TYPE ColorSpace) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResizeBuffers1(UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT Format,
                                                   UINT SwapChainFlags, const UINT* pCreationNodeMask,
                                                   IUnknown* const* ppPresentQueue) = 0;
};

// Factory implements the whole chain up to IDXGIFactory6. Of the methods declared here, only
// EnumAdapters and MakeWindowAssociation do more than return E_NOTIMPL.
struct IDXGIFactory : public IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND WindowHandle, UINT Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* pWindowHandle) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* pDevice, DXGI_SWAP_CHAIN_DESC* pDesc,
                                                    IDXGISwapChain** ppSwapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(void* Module, IDXGIAdapter** ppAdapter) = 0;
};

struct IDXGIFactory1 : public IDXGIFactory {
  // Goes through Factory::EnumAdapterByGpuPreference with UNSPECIFIED preference, exactly like
  // EnumAdapters.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
  virtual BOOL STDMETHODCALLTYPE IsCurrent() = 0;
};

// CreateSwapChainForHwnd is the only swap chain creation method Factory implements. The CoreWindow
// and Composition variants return E_NOTIMPL.
struct IDXGIFactory2 : public IDXGIFactory1 {
  virtual BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* pDevice, HWND hWnd,
                                                           const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                           const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pFullscreenDesc,
                                                           IDXGIOutput* pRestrictToOutput,
                                                           IDXGISwapChain1** ppSwapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown* pDevice, IUnknown* pWindow,
                                                                 const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                                 IDXGIOutput* pRestrictToOutput,
                                                                 IDXGISwapChain1** ppSwapChain) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE hResource, LUID* pLuid) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND WindowHandle, UINT wMsg, DWORD* pdwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE hEvent, DWORD* pdwCookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND WindowHandle, UINT wMsg, DWORD* pdwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE hEvent, DWORD* pdwCookie) = 0;
  virtual void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown* pDevice, const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                                  IDXGIOutput* pRestrictToOutput,
                                                                  IDXGISwapChain1** ppSwapChain) = 0;
};

struct IDXGIFactory3 : public IDXGIFactory2 {
  virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
};

// EnumAdapterByLuid and EnumWarpAdapter each return the first matching device in Instance order,
// or DXGI_ERROR_NOT_FOUND if none matches.
struct IDXGIFactory4 : public IDXGIFactory3 {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID AdapterLuid, REFIID riid, void** ppvAdapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID riid, void** ppvAdapter) = 0;
};

struct IDXGIFactory5 : public IDXGIFactory4 {
  virtual HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE Feature, void* pFeatureSupportData,
                                                        UINT FeatureSupportDataSize) = 0;
};

// Factory::EnumAdapterByGpuPreference is the core of enumeration; EnumAdapters and EnumAdapters1
// forward to it.
struct IDXGIFactory6 : public IDXGIFactory5 {
  virtual HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT Adapter, DXGI_GPU_PREFERENCE GpuPreference,
                                                               REFIID riid, void** ppvAdapter) = 0;
};

// Binds each interface type to its GUID so __uuidof works. IsOneOf in the Supports overrides and
// CheckInterfaceSupport compare requested IIDs against these values.
__CRT_UUID_DECL(IDXGIObject, 0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e)
__CRT_UUID_DECL(IDXGIDeviceSubObject, 0x3d3e0379, 0xf9de, 0x4d58, 0xbb, 0x6c, 0x18, 0xd6, 0x29, 0x92, 0xf1, 0xa6)
__CRT_UUID_DECL(IDXGIDevice, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c)
__CRT_UUID_DECL(IDXGIOutput, 0xae02eedb, 0xc735, 0x4690, 0x8d, 0x52, 0x5a, 0x8d, 0xc2, 0x02, 0x13, 0xaa)
__CRT_UUID_DECL(IDXGIAdapter, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0)
__CRT_UUID_DECL(IDXGIAdapter1, 0x29038f61, 0x3839, 0x4626, 0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05)
__CRT_UUID_DECL(IDXGIAdapter2, 0x0aa1ae0a, 0xfa0e, 0x4b84, 0x86, 0x44, 0xe0, 0x5f, 0xf8, 0xe5, 0xac, 0xb5)
__CRT_UUID_DECL(IDXGIAdapter3, 0x645967a4, 0x1392, 0x4310, 0xa7, 0x98, 0x80, 0x53, 0xce, 0x3e, 0x93, 0xfd)
__CRT_UUID_DECL(IDXGISwapChain, 0x310d36a0, 0xd2e7, 0x4c0a, 0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a)
__CRT_UUID_DECL(IDXGISwapChain1, 0x790a45f7, 0x0d42, 0x4876, 0x98, 0x3a, 0x0a, 0x55, 0xcf, 0xe6, 0xf4, 0xaa)
__CRT_UUID_DECL(IDXGISwapChain2, 0xa8be2ac4, 0x199f, 0x4946, 0xb3, 0x31, 0x79, 0x59, 0x9f, 0xb9, 0x8d, 0xe7)
__CRT_UUID_DECL(IDXGISwapChain3, 0x94d99bdb, 0xf1f8, 0x4ab0, 0xb2, 0x36, 0x7d, 0xa0, 0x17, 0x0e, 0xda, 0xb1)
__CRT_UUID_DECL(IDXGIFactory, 0x7b7166ec, 0x21c7, 0x44ae, 0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69)
__CRT_UUID_DECL(IDXGIFactory1, 0x770aae78, 0xf26f, 0x4dba, 0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87)
__CRT_UUID_DECL(IDXGIFactory2, 0x50c83a1c, 0xe072, 0x4c48, 0x87, 0xb0, 0x36, 0x30, 0xfa, 0x36, 0xa6, 0xd0)
__CRT_UUID_DECL(IDXGIFactory3, 0x25483823, 0xcd46, 0x4c7d, 0x86, 0xca, 0x47, 0xaa, 0x95, 0xb8, 0x37, 0xbd)
__CRT_UUID_DECL(IDXGIFactory4, 0x1bc6ea02, 0xef36, 0x464f, 0xbf, 0x0c, 0x21, 0xca, 0x39, 0xe5, 0x16, 0x8a)
__CRT_UUID_DECL(IDXGIFactory5, 0x7632e1f5, 0xee65, 0x4dca, 0x87, 0xfd, 0x84, 0xcd, 0x75, 0xf8, 0x83, 0x8d)
__CRT_UUID_DECL(IDXGIFactory6, 0xc1b6694f, 0xff09, 0x44a9, 0xb0, 0x3c, 0x77, 0x90, 0x0a, 0x0a, 0x1d, 0x17)

HRESULT WINAPI CreateDXGIFactory2(UINT Flags, REFIID riid, void** ppFactory);
// Forwards to CreateDXGIFactory2 with Flags set to 0.
HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);
