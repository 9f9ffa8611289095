/*
 * PipelineLibrary maps names to a compute flag and a description hash. It keeps no pipelines.
 * StorePipeline records an entry, and the Load methods rebuild a pipeline only when the name, kind
 * and hash all match. Each rebuild goes through the device's shared Vulkan pipeline cache.
 * Serialise writes the map and that cache's data. Load reads them back, refuses blobs whose
 * pipeline-cache UUID differs, and merges cached data into the device cache.
 */
#include "platform/d3d12/device.h"
#include "platform/d3d12/dxgi.h"
#include "platform/d3d12/pipeline_state.h"

#include "base/log.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace d3d12 {
namespace {

// Serialised form: "ZPL1", the device's pipeline-cache UUID, the entry
// count, each entry (name length in characters, the name, compute flag,
// description hash), then the Vulkan pipeline-cache data.
constexpr uint32_t kLibraryMagic = 0x314c505a;

// Enough to check a later request against a stored pipeline; the pipeline itself is rebuilt from
// the caller's description.
struct Entry {
  bool compute;
  uint64_t desc_hash;
};

class PipelineLibrary final : public DeviceChild<ID3D12PipelineLibrary> {
 public:
  explicit PipelineLibrary(Device* device) : DeviceChild(device) {}

  // Reads a serialised library; false if it is not one, or was made by
  // another device or driver.
  HRESULT Load(const uint8_t* data, size_t size) {
    size_t at = 0;
    // Every read is bounds-checked against size, so a truncated blob fails instead of reading past
    // its end.
    auto read = [&](void* out, size_t n) {
      if (at + n > size) return false;
      std::memcpy(out, data + at, n);
      at += n;
      return true;
    };
    uint32_t magic = 0, count = 0;
    uint8_t uuid[VK_UUID_SIZE];
    if (!read(&magic, 4) || magic != kLibraryMagic || !read(uuid, VK_UUID_SIZE) || !read(&count, 4))
      return E_INVALIDARG;
    // A UUID mismatch returns D3D12_ERROR_DRIVER_VERSION_MISMATCH rather than E_INVALIDARG.
    if (std::memcmp(uuid, device()->physical_info().properties.pipelineCacheUUID, VK_UUID_SIZE) != 0)
      return D3D12_ERROR_DRIVER_VERSION_MISMATCH;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      // Name length is capped at 4096 characters before the string is allocated.
      if (!read(&length, 4) || length > 4096) return E_INVALIDARG;
      std::wstring name(length, L'\0');
      Entry entry{};
      uint32_t compute = 0;
      // Names are read as length * sizeof(wchar_t) raw bytes, the same shape Serialise writes.
      if (!read(name.data(), length * sizeof(wchar_t)) || !read(&compute, 4) || !read(&entry.desc_hash, 8))
        return E_INVALIDARG;
      entry.compute = compute != 0;
      // A name repeated in the blob keeps the last entry read.
      entries_[name] = entry;
    }
    uint64_t cache_size = 0;
    // The cache must fit in the remaining bytes; at never exceeds size here, so size - at cannot
    // wrap.
    if (!read(&cache_size, 8) || cache_size > size - at) return E_INVALIDARG;
    if (cache_size) {
      VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
      info.initialDataSize = cache_size;
      info.pInitialData = data + at;
      VkPipelineCache cache = VK_NULL_HANDLE;
      // If the driver rejects the cached data, it is skipped and Load still succeeds with the
      // entries read.
      if (vkCreatePipelineCache(device()->vk(), &info, nullptr, &cache) == VK_SUCCESS) {
        // The data is merged into the device cache, which every pipeline creation uses; the
        // temporary cache is then destroyed.
        vkMergePipelineCaches(device()->vk(), device()->pipeline_cache(), 1, &cache);
        vkDestroyPipelineCache(device()->vk(), cache, nullptr);
      }
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE StorePipeline(LPCWSTR name, ID3D12PipelineState* d3d_state) override {
    if (!name || !d3d_state) return E_INVALIDARG;
    auto* state = static_cast<PipelineState*>(d3d_state);
    std::lock_guard lock(entries_mutex_);
    // An existing name is refused with E_INVALIDARG and keeps its old entry.
    if (!entries_.emplace(name, Entry{state->compute(), state->desc_hash()}).second) return E_INVALIDARG;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE LoadGraphicsPipeline(LPCWSTR name, const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc,
                                                 REFIID riid, void** out) override {
    // Only a matching name, kind and description hash is accepted; otherwise E_INVALIDARG.
    if (!name || !desc || !Matches(name, false, HashDesc(*desc))) return E_INVALIDARG;
    PipelineState* state = nullptr;
    HRESULT result = PipelineState::CreateGraphics(device(), *desc, device()->pipeline_cache(), &state);
    if (FAILED(result)) return result;
    return HandOut(state, riid, out);
  }

  HRESULT STDMETHODCALLTYPE LoadComputePipeline(LPCWSTR name, const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                                                REFIID riid, void** out) override {
    if (!name || !desc || !Matches(name, true, HashDesc(*desc))) return E_INVALIDARG;
    PipelineState* state = nullptr;
    HRESULT result = PipelineState::CreateCompute(device(), *desc, device()->pipeline_cache(), &state);
    if (FAILED(result)) return result;
    return HandOut(state, riid, out);
  }

  // The whole blob is built just to measure it; entries stored or cache growth before Serialize
  // change the size Serialize needs.
  SIZE_T STDMETHODCALLTYPE GetSerializedSize() override { return Serialise().size(); }

  HRESULT STDMETHODCALLTYPE Serialize(void* data, SIZE_T size) override {
    std::vector<uint8_t> bytes = Serialise();
    // A buffer smaller than the current blob gets E_INVALIDARG and nothing is written.
    if (!data || size < bytes.size()) return E_INVALIDARG;
    std::memcpy(data, bytes.data(), bytes.size());
    return S_OK;
  }

 protected:
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12PipelineLibrary, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  // Looks up under the entries mutex, since StorePipeline may insert concurrently.
  bool Matches(LPCWSTR name, bool compute, uint64_t hash) {
    std::lock_guard lock(entries_mutex_);
    auto found = entries_.find(name);
    return found != entries_.end() && found->second.compute == compute && found->second.desc_hash == hash;
  }

  std::vector<uint8_t> Serialise() {
    std::vector<uint8_t> bytes;
    auto write = [&](const void* p, size_t n) {
      // Zero-length writes are skipped, so an empty cache vector's data pointer is never passed to
      // memcpy.
      if (n == 0) return;
      const size_t at = bytes.size();
      bytes.resize(at + n);
      std::memcpy(bytes.data() + at, p, n);
    };
    write(&kLibraryMagic, 4);
    write(device()->physical_info().properties.pipelineCacheUUID, VK_UUID_SIZE);
    {
      // Only the entry table is locked; the cache data is read afterwards without it.
      std::lock_guard lock(entries_mutex_);
      uint32_t count = static_cast<uint32_t>(entries_.size());
      write(&count, 4);
      for (const auto& [name, entry] : entries_) {
        uint32_t length = static_cast<uint32_t>(name.size());
        uint32_t compute = entry.compute;
        write(&length, 4);
        write(name.data(), length * sizeof(wchar_t));
        write(&compute, 4);
        write(&entry.desc_hash, 8);
      }
    }
    size_t cache_size = 0;
    // The first call asks for the size; the second fills the buffer.
    vkGetPipelineCacheData(device()->vk(), device()->pipeline_cache(), &cache_size, nullptr);
    std::vector<uint8_t> cache(cache_size);
    if (cache_size) vkGetPipelineCacheData(device()->vk(), device()->pipeline_cache(), &cache_size, cache.data());
    // The cache size is always written as 64 bits, matching the 8-byte read in Load.
    uint64_t size64 = cache_size;
    write(&size64, 8);
    write(cache.data(), cache_size);
    return bytes;
  }

  std::mutex entries_mutex_;
  std::map<std::wstring, Entry> entries_;
};

}  // namespace

// With no blob or a zero size, the library starts empty. A rejected blob is logged and its error
// returned, such as the driver mismatch code.
HRESULT Device::CreatePipelineLibrary(const void* blob, SIZE_T size, REFIID riid, void** out) {
  auto* library = new PipelineLibrary(this);
  if (blob && size) {
    HRESULT result = library->Load(static_cast<const uint8_t*>(blob), size);
    if (FAILED(result)) {
      LogPrint(kLogInfo, "d3d12: pipeline library rejected (0x%08x)", static_cast<unsigned>(result));
      library->Release();
      return result;
    }
  }
  return HandOut(library, riid, out);
}

}  // namespace d3d12
