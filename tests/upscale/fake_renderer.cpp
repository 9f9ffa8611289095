/*
 * Adapts a test D3d12Context into the gpu::UpscalerServices callback table, so upscaler code under
 * test can record barriers, compile shaders, submit work and take upload memory without a real
 * renderer. Each callback receives the opaque pointer stored in services.renderer and casts it
 * back to the context, so that field must always hold a D3d12Context.
 */
#include "tests/upscale/fake_renderer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3dcompiler/d3dcompiler.h"

namespace upscale_test {
namespace {

test_support::D3d12Context* Context(void* renderer) {
  return static_cast<test_support::D3d12Context*>(renderer);
}

// Skips the barrier when the tracked state already matches, but still writes new_state back, so
// the caller's state variable always ends as requested.
void Transition(void* renderer, ID3D12Resource* resource, uint32_t* state, uint32_t new_state) {
  if (*state != new_state) {
    Context(renderer)->Transition(resource, static_cast<D3D12_RESOURCE_STATES>(*state),
                                  static_cast<D3D12_RESOURCE_STATES>(new_state));
  }
  *state = new_state;
}

ID3DBlob* Compile(void* renderer, const char* source, const char* entry, const char* profile,
                  void* out_value) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  HRESULT hr = D3DCompile(source, std::strlen(source), "upscale", nullptr, nullptr, entry,
                          profile, 0, 0, &code, &errors);
  // A failed compile fails the running test through ADD_FAILURE, printing the compiler's error
  // text when there is any, and the caller gets null instead of a blob.
  if (FAILED(hr)) {
    ADD_FAILURE() << entry << ": "
                  << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  }
  if (errors) errors->Release();
  return SUCCEEDED(hr) ? code : nullptr;
}

void SubmitAndWait(void* renderer) { Context(renderer)->ExecuteAndWait(); }

// Each call makes its own upload buffer with the size rounded up to a multiple of 256 bytes (300
// becomes 512), maps it, and hands it out at offset 0.
bool AllocUpload(void* renderer, uint64_t size, uint64_t alignment, ID3D12Resource** out_resource,
                 uint64_t* out_offset, void** out_cpu, D3D12_GPU_VIRTUAL_ADDRESS* out_gpu) {
  auto* context = Context(renderer);
  auto buffer = context->CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, (size + 255) & ~255ull,
                                      D3D12_RESOURCE_STATE_GENERIC_READ);
  if (!buffer || FAILED(buffer->Map(0, nullptr, out_cpu))) return false;
  *out_resource = buffer.Get();
  *out_offset = 0;
  *out_gpu = buffer->GetGPUVirtualAddress();
  // The context's keep_alive list owns the buffer, so the raw pointer in out_resource stays valid
  // after the local ComPtr goes out of scope.
  context->keep_alive.push_back(buffer);
  return true;
}

}  // namespace

gpu::UpscalerServices FakeRendererServices(test_support::D3d12Context* context) {
  gpu::UpscalerServices services;
  services.renderer = context;
  services.transition = Transition;
  services.compile_shader = Compile;
  services.submit_and_wait = SubmitAndWait;
  services.alloc_upload = AllocUpload;
  return services;
}

}  // namespace upscale_test
