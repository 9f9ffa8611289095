#pragma once

// The F3 frame capture: one guest frame into a folder of its own under
// XBE_CAPTURE_DIR, with frame.txt (one line per draw, clear, copy and depth
// copy), a BMP of every render target the frame leaves, of copy
// destinations, sampled textures and the front buffer, and the HLSL of
// every shader used. Render thread only.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace gpu {

class D3D12Backend;
struct DeviceState;
struct SurfaceDesc;
struct DrawTextureSet;
struct DrawVertexInput;
struct DrawShaderVariant;
struct PixelKey;
struct PsoKey;
struct RenderTarget;
struct VertexShader;

struct CapturedTexture {
  Microsoft::WRL::ComPtr<ID3D12Resource> texture;
  uint32_t view_format = 0;
  uint32_t address = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct FrameCapture {
  std::FILE* trace = nullptr;  // frame.txt; null = no capture running
  std::filesystem::path folder;
  uint32_t counter = 0;         // number of the next trace line
  uint32_t colour_address = 0;  // the colour target the frame draws into
  std::vector<CapturedTexture> textures;
  std::unordered_set<uint32_t> texture_addresses;
  std::unordered_set<uint64_t> shader_keys;
};

// What WriteBmp reads: a target or texture through a view format.
struct CaptureImage {
  ID3D12Resource* resource = nullptr;
  uint32_t* state = nullptr;
  uint32_t view_format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float colour_scale = 1.0f;
};

// XBE_CAPTURE_DIR, empty when unset.
std::string CaptureDirFromEnv();

// Present's part: finishes a running capture, or starts one when F3 (or
// RequestFrameCapture) asked for it.
void RunFrameCaptureStep(D3D12Backend& renderer, const SurfaceDesc& front);

// Arms a capture for the next present, as F3 does.
void RequestFrameCapture();

inline bool CaptureRunning(const FrameCapture& capture) { return capture.trace != nullptr; }

// Writes out the colour target the frame leaves when the new surface differs.
void SwitchCaptureTarget(D3D12Backend& renderer, uint32_t surface, uint32_t data);
void WriteBmp(D3D12Backend& renderer, const CaptureImage& image, const std::string& name);
CaptureImage TargetImage(RenderTarget& target);

// One numbered trace line (printf format without the leading number).
void TraceLine(D3D12Backend& renderer, const char* format, ...) __attribute__((format(printf, 2, 3)));

void TraceDraw(D3D12Backend& renderer, const DeviceState& state, uint32_t primitive, uint32_t count,
               const PsoKey& key, const float (*dc)[4], const DrawTextureSet& textures);
void TraceDrawDetails(D3D12Backend& renderer, const DeviceState& state, const DrawVertexInput& input,
                      uint32_t count, const float (*dc)[4]);
void DumpDrawShaders(D3D12Backend& renderer, const VertexShader* shader, const DrawVertexInput& input,
                     const DrawShaderVariant& variant, const PixelKey& key);
void WriteHlslFile(D3D12Backend& renderer, const char* prefix, uint64_t key, const std::string& text);

// Draws the source depth into the destination depth target (the guest's
// depth-to-depth copy by drawing).
void DepthCopy(D3D12Backend& renderer, RenderTarget& source, RenderTarget& destination,
               ID3D12PipelineState* pipeline);

}  // namespace gpu
