/*
 * Runs a one-frame capture driven from present. RunFrameCaptureStep either finishes a running
 * capture or starts one when a request is pending, so a capture spans exactly the frame between
 * two presents. StartCapture makes a time-named folder and opens frame.txt, whose non-null handle
 * is what marks the capture as running. During the frame, the trace functions append numbered
 * lines, remember sampled textures once per address and write each shader's HLSL once per key.
 * SwitchCaptureTarget writes the targets the frame leaves behind, and FinishCapture writes the
 * last target, the front buffer and the remembered textures. All images are read back by blitting
 * into a B8G8R8A8 texture.
 */
#include "gpu/d3d12/frame_capture.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <ctime>

#include "base/command_line.h"
#include "app/game_window.h"
#include "base/log.h"
#include "gpu/d3d12/bmp_file.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/draw_records.h"
#include "gpu/d3d12/draw_shaders.h"
#include "gpu/d3d12/texture_format.h"
#include "gpu/d3d12/vertex_assembly.h"
#include "gpu/shadergen/pixel_shader.h"
#include "kernel/guest_memory.h"

namespace gpu {
namespace {

// Counts capture attempts without a directory, so the hint is logged only on the first.
std::atomic<uint32_t> g_missing_dir_logs{0};

// The image drawn through the blit into a B8G8R8A8 texture of the image's
// size, so a larger host target is sampled down once per pixel.
bool ReadImage(D3D12Backend& r, const CaptureImage& image, std::vector<uint8_t>& pixels) {
  // Nothing is read without a resource, a non-zero size and a free RTV slot; the slot is taken
  // only after the texture exists and is returned at the end.
  if (image.resource == nullptr || image.width == 0 || image.height == 0 || r.rtv_free.empty()) return false;
  const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_B8G8R8A8_UNORM, image.width, image.height,
                                                                  1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
  ComPtr<ID3D12Resource> texture;
  if (FAILED(r.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                               nullptr, IID_PPV_ARGS(texture.GetAddressOf()))))
    return false;
  const uint32_t slot = r.rtv_free.back();
  r.rtv_free.pop_back();
  r.device->CreateRenderTargetView(texture.Get(), nullptr, r.RtvCpu(slot));
  // The state is updated through the image's pointer, so the owner's tracked state stays correct
  // after the blit.
  r.Transition(image.resource, *image.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = r.RtvCpu(slot);
  r.command_list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  // The viewport and scissor match the image size, so each destination pixel samples the source
  // once.
  const D3D12_VIEWPORT viewport = {0, 0, float(image.width), float(image.height), 0, 1};
  const D3D12_RECT scissor = {0, 0, static_cast<LONG>(image.width), static_cast<LONG>(image.height)};
  r.command_list->RSSetViewports(1, &viewport);
  r.command_list->RSSetScissorRects(1, &scissor);
  D3D12Backend::BlitParams params;
  // Alpha is kept in the dump; colour_scale is 1 except where DumpTexture passes its own scale.
  params.keep_alpha = true;
  params.colour_scale = image.colour_scale;
  const float whole[4] = {0, 0, 1, 1};
  r.BlitTexture(image.resource, image.view_format, whole, params);
  // The temporary RTV and the blit's bindings are dropped from tracking, so the next draw binds
  // its own targets and state again.
  r.ForgetBoundTargets();
  r.ClearBoundState();
  // The temporary texture is tracked nowhere else, so its state lives in this local.
  uint32_t state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  r.Transition(texture.Get(), state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  const bool ok = r.CopyToReadback(texture.Get(), image.width, image.height, pixels);
  r.rtv_free.push_back(slot);
  return ok;
}

void CloseTrace(FrameCapture& capture) {
  if (capture.trace) std::fclose(capture.trace);
  capture.trace = nullptr;
}

void StartCapture(D3D12Backend& r) {
  // Read once per process; changing XBE_CAPTURE_DIR later has no effect.
  static const std::string dir = CaptureDirFromEnv();
  if (dir.empty()) {
    if (g_missing_dir_logs.fetch_add(1) == 0) LogPrint(1, "capture: set XBE_CAPTURE_DIR");
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  // Hour, minute and second, for example 14:05:09 becomes "140509"; two captures in the same
  // second share one folder.
  char name[16];
  std::snprintf(name, sizeof name, "%02u%02u%02u", unsigned(local.tm_hour), unsigned(local.tm_min),
                unsigned(local.tm_sec));
  FrameCapture& capture = r.draw_path.capture;
  std::error_code ec;
  // An absolute capture directory replaces the program folder in the join.
  capture.folder = std::filesystem::weakly_canonical(ExeDirectory() / dir / name, ec);
  // If canonicalisation fails, the plain joined path is used instead.
  if (ec) capture.folder = ExeDirectory() / dir / name;
  // Errors are swallowed; if the folder is missing, fopen returns null and the capture never
  // counts as running.
  std::filesystem::create_directories(capture.folder, ec);
  capture.trace = std::fopen((capture.folder / "frame.txt").string().c_str(), "w");
  // The counter and dedupe sets restart, so textures and shaders seen in an earlier capture are
  // written again.
  capture.counter = 0;
  capture.texture_addresses.clear();
  capture.shader_keys.clear();
}

void FinishCapture(D3D12Backend& r, const SurfaceDesc& front) {
  FrameCapture& capture = r.draw_path.capture;
  // Surface 0 gives address 0, which writes the frame's last colour and depth targets and clears
  // colour_address.
  SwitchCaptureTarget(r, 0, 0);
  if (RenderTarget* target = r.FindRenderTarget(front)) WriteBmp(r, TargetImage(*target), "final");
  for (CapturedTexture& texture : capture.textures) {
    // Sampled textures are read as pixel-shader resources; ReadImage's transition is then from
    // that state to itself.
    uint32_t state = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    char name[32];
    std::snprintf(name, sizeof name, "tex_%08X", texture.address);
    WriteBmp(r, {texture.texture.Get(), &state, texture.view_format, texture.width, texture.height, 1.0f}, name);
  }
  CloseTrace(capture);
  // Dropping the list releases the capture's references to the sampled textures.
  capture.textures.clear();
  LogPrint(1, "d3d12: frame captured to %s", capture.folder.string().c_str());
}

}  // namespace

std::string CaptureDirFromEnv() {
  const char* value = std::getenv("XBE_CAPTURE_DIR");
  return value != nullptr ? value : "";
}

void RequestFrameCapture() { FrameCaptureRequested.store(true); }

void RunFrameCaptureStep(D3D12Backend& r, const SurfaceDesc& front) {
  // A request made while a capture runs stays pending, so it starts a new capture at the present
  // after this one finishes.
  if (CaptureRunning(r.draw_path.capture))
    FinishCapture(r, front);
  else if (FrameCaptureRequested.exchange(false))
    StartCapture(r);
}

// Depth targets are viewed as R32_FLOAT_X8X24_TYPELESS, so the blit samples the 32-bit float depth
// plane.
CaptureImage TargetImage(RenderTarget& target) {
  return {target.resource.Get(), &target.state,
          target.depth ? uint32_t{DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS} : target.format, target.width, target.height,
          1.0f};
}

void SwitchCaptureTarget(D3D12Backend& r, uint32_t surface, uint32_t data) {
  FrameCapture& capture = r.draw_path.capture;
  const uint32_t address = surface != 0 ? kernel::PhysicalToVirtual(data) : 0;
  // The same target again means nothing new to write.
  if (address == capture.colour_address) return;
  if (capture.colour_address != 0) {
    char name[32];
    // Targets are keyed address*2 for colour and address*2+1 for depth; 64-bit math keeps the
    // doubled address from overflowing.
    if (auto colour = r.render_targets.find(uint64_t{capture.colour_address} * 2); colour != r.render_targets.end()) {
      // Names look like "0012_80010000"; the counter is read here but not advanced.
      std::snprintf(name, sizeof name, "%04u_%08X", capture.counter, capture.colour_address);
      WriteBmp(r, TargetImage(colour->second), name);
    }
    if (auto depth = r.render_targets.find(uint64_t{capture.colour_address} * 2 + 1); depth != r.render_targets.end()) {
      std::snprintf(name, sizeof name, "%04u_%08X_z", capture.counter, capture.colour_address);
      WriteBmp(r, TargetImage(depth->second), name);
    }
  }
  capture.colour_address = address;
}

void WriteBmp(D3D12Backend& r, const CaptureImage& image, const std::string& name) {
  std::vector<uint8_t> pixels;
  // A failed readback skips the file without any message.
  if (!ReadImage(r, image, pixels)) return;
  WriteBmpFile(r.draw_path.capture.folder / (name + ".bmp"), image.width, image.height, pixels.data(),
               static_cast<uint32_t>(pixels.size()));
}

void TraceLine(D3D12Backend& r, const char* format, ...) {
  FrameCapture& capture = r.draw_path.capture;
  if (!capture.trace) return;
  // Post-increment gives every trace line its own number, shared with TraceDraw and
  // WriteHlslFile's neighbours.
  std::fprintf(capture.trace, "%04u ", capture.counter++);
  va_list args;
  va_start(args, format);
  std::vfprintf(capture.trace, format, args);
  va_end(args);
}

void TraceDraw(D3D12Backend& r, const DeviceState& state, uint32_t primitive, uint32_t count, const PsoKey& key,
               const float (*dc)[4], const DrawTextureSet& textures) {
  FrameCapture& capture = r.draw_path.capture;
  if (!capture.trace) return;
  // Row 4 of dc is printed as c0; TraceDrawDetails starts its pc list at the same row.
  std::fprintf(capture.trace,
               "%04u draw rt %08X ds %08X prim %u count %u vs %08X ps %08X blend %u %X %X zen %u %X zwrite %u "
               "zbias %d %.2f cull %u cw %X c0 %.3f %.3f %.3f %.3f",
               capture.counter++, state.color_target.data, r.bound_depth ? state.depth_target.data : 0, primitive,
               count, state.vertex_shader_handle, state.pixel_shader ? state.pixel_shader->handle : 0, key.blend,
               key.blend_src, key.blend_dst, key.z_enable, key.z_func, key.z_write, key.depth_bias, key.slope_bias,
               key.cull, key.wm, dc[4][0], dc[4][1], dc[4][2], dc[4][3]);
  for (uint32_t i = 0; i < 4; ++i) {
    TextureDesc desc;
    // Empty stages and descriptors that do not decode are left out of the line.
    if (state.textures[i] == 0 || !DecodeTextureDesc(state.textures[i], desc)) continue;
    const bool depth = GetFormatInfo(desc.format).depth != 0;
    // Rebuilds the render-target key; depth textures whose size differs from the guest size also
    // carry width at bit 34 and height at bit 48, e.g. 512x512 depth at 0x1000 gives 0x2001 +
    // (512<<34) + (512<<48).
    uint64_t target_key = uint64_t{desc.address} * 2 + (depth ? 1 : 0);
    if (depth && (desc.width != r.guest_width || desc.height != r.guest_height))
      target_key += uint64_t{desc.width} << 34 | uint64_t{desc.height} << 48;
    const bool is_target = r.render_targets.count(target_key) != 0;
    std::fprintf(capture.trace, " | t%d %08X fmt %X %ux%u%s%s", int(i), desc.address, desc.format, desc.width,
                 desc.height, is_target ? " target" : "", textures.resources[i] ? "" : " unbound");
    // Only bound, non-target textures of class kind 1 are kept, and set insertion keeps one per
    // address; targets are written by SwitchCaptureTarget instead.
    if (textures.resources[i] && !is_target && textures.classes[i].kind == 1 &&
        capture.texture_addresses.insert(desc.address).second) {
      CapturedTexture captured;
      captured.texture = textures.resources[i];
      captured.view_format = textures.views[i].Format;
      captured.address = desc.address;
      captured.width = desc.width;
      captured.height = desc.height;
      capture.textures.push_back(std::move(captured));
    }
  }
}

void TraceDrawDetails(D3D12Backend& r, const DeviceState& state, const DrawVertexInput& input, uint32_t count,
                      const float (*dc)[4]) {
  std::FILE* f = r.draw_path.capture.trace;
  if (!f) return;
  // Draws of 7 or more vertices only end their line; smaller draws also dump vertices and
  // constants.
  if (count >= 7) {
    std::fputs("\n", f);
    return;
  }
  std::fputs("\n     verts", f);
  // Each converted vertex holds 4 floats per enabled attribute, e.g. mask 0b1011 gives k=3 and a
  // 12-float stride; at most 4 vertices are printed.
  const uint32_t k = static_cast<uint32_t>(__builtin_popcount(input.attribute_mask));
  if (k > 0) {
    const size_t vertices = std::min<size_t>(4, input.converted.size() / (4 * k));
    for (size_t v = 0; v < vertices; ++v) {
      std::fputs(" [", f);
      for (uint32_t i = 0; i < 4 * k; ++i) std::fprintf(f, " %g", double(input.converted[v * 4 * k + i]));
      std::fputs(" ]", f);
    }
  }
  // The 192 registers are printed as c-96 to c95, skipping all-zero ones.
  for (int reg = 0; reg < 192; ++reg) {
    const float* c = state.vertex_constants[reg];
    if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) continue;
    std::fprintf(f, "\n     c%d %g %g %g %g", reg - 96, double(c[0]), double(c[1]), double(c[2]), double(c[3]));
  }
  std::fputs("\n     pc", f);
  for (int i = 0; i < 18; ++i)
    std::fprintf(f, " (%.3f %.3f %.3f %.3f)", double(dc[4 + i][0]), double(dc[4 + i][1]), double(dc[4 + i][2]),
                 double(dc[4 + i][3]));
  std::fputs("\n", f);
}

void DumpDrawShaders(D3D12Backend& r, const VertexShader* shader, const DrawVertexInput& input,
                     const DrawShaderVariant& variant, const PixelKey& key) {
  // The vertex file is named by the source key and the pixel file by the PixelKey hash.
  WriteHlslFile(r, "vs", variant.vs_source_key, DrawVertexShaderText(shader, input, variant));
  std::string pixel;
  GeneratePixelShader(pixel, key);
  WriteHlslFile(r, "ps", variant.ps_key_hash, pixel);
}

void WriteHlslFile(D3D12Backend& r, const char* prefix, uint64_t key, const std::string& text) {
  FrameCapture& capture = r.draw_path.capture;
  // A key already seen in this capture is neither written nor traced again.
  if (!capture.shader_keys.insert(key).second) return;
  char name[48];
  std::snprintf(name, sizeof name, "%s_%016llX.hlsl", prefix, static_cast<unsigned long long>(key));
  if (std::FILE* file = std::fopen((capture.folder / name).string().c_str(), "w")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  // The file name is traced indented under the draw line that used it.
  if (capture.trace) std::fprintf(capture.trace, "     %s\n", name);
}

void DepthCopy(D3D12Backend& r, RenderTarget& source, RenderTarget& destination, ID3D12PipelineState* pipeline) {
  TraceLine(r, "depth copy %08X to %08X\n", source.address, destination.address);
  // The source is sampled as a shader resource while the destination is bound as the only output,
  // with no colour target.
  r.Transition(source.resource.Get(), source.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  r.Transition(destination.resource.Get(), destination.state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  const D3D12_CPU_DESCRIPTOR_HANDLE dsv = r.DsvCpu(destination.descriptor_slot);
  r.command_list->OMSetRenderTargets(0, nullptr, FALSE, &dsv);
  const D3D12_VIEWPORT viewport = {0, 0, float(destination.host_width), float(destination.host_height), 0, 1};
  const D3D12_RECT scissor = {0, 0, static_cast<LONG>(destination.host_width),
                              static_cast<LONG>(destination.host_height)};
  r.command_list->RSSetViewports(1, &viewport);
  r.command_list->RSSetScissorRects(1, &scissor);
  r.ClearBoundState();
  const uint32_t table = r.AllocDescriptors(1);
  D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
  // Views the source's 32-bit depth plane.
  view.Format = DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
  view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  view.Texture2D.MipLevels = 1;
  r.device->CreateShaderResourceView(source.resource.Get(), &view, r.SrvCpu(table));
  UploadAllocation constants;
  // A 256-byte block at 256-byte alignment, as root constant-buffer views need; on failure the
  // copy is dropped and the destination is not marked drawn.
  if (r.AllocUpload(256, 256, constants) == 0) return;
  // Selector 0 has bit 32 clear, so the pass uses the default sampler table.
  r.DrawFullscreenPass(pipeline, constants.gpu, table, 0);
  destination.drawn = true;
  // The destination binding is forgotten so the next draw rebinds its own targets.
  r.ForgetBoundTargets();
}

}  // namespace gpu

namespace gpu {

void D3D12Backend::DumpTexture(RenderTarget& target, const char* name, float scale) {
  FrameCapture& capture = draw_path.capture;
  // Does nothing outside a capture; file names look like "0012_name_80010000".
  if (!CaptureRunning(capture)) return;
  char file[64];
  std::snprintf(file, sizeof file, "%04u_%s_%08X", capture.counter, name, target.address);
  CaptureImage image = TargetImage(target);
  image.colour_scale = scale;
  WriteBmp(*this, image, file);
}

}  // namespace gpu
