// A pipeline library file's body, handed to the Direct3D 12 runtime as the
// shader cache does at start-up. The runtime runs on lavapipe; the input's
// device identity is made to match so that its entries are read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <wrl/client.h>

#include "platform/d3d12/d3d12_runtime.h"

namespace {

Microsoft::WRL::ComPtr<ID3D12Device1> device;
uint8_t cache_uuid[16];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  Microsoft::WRL::ComPtr<ID3D12Device> created;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&created))) ||
      FAILED(created.As(&device))) {
    std::abort();
  }
  // The identity an empty library of this device carries.
  Microsoft::WRL::ComPtr<ID3D12PipelineLibrary> empty;
  if (FAILED(device->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(&empty)))) std::abort();
  std::vector<uint8_t> bytes(empty->GetSerializedSize());
  if (bytes.size() < 20 || FAILED(empty->Serialize(bytes.data(), bytes.size()))) std::abort();
  std::memcpy(cache_uuid, bytes.data() + 4, sizeof cache_uuid);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> blob(data, data + size);
  if (blob.size() >= 20) std::memcpy(blob.data() + 4, cache_uuid, sizeof cache_uuid);
  Microsoft::WRL::ComPtr<ID3D12PipelineLibrary> library;
  device->CreatePipelineLibrary(blob.data(), blob.size(), IID_PPV_ARGS(&library));
  return 0;
}
