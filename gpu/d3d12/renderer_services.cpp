/*
 * Holds the renderer's process-wide hand-off points in file statics. Mutexes guard the adapter
 * description and the capture path, and atomics hold the present predicate and the cache-clear
 * flag. Each Request/Take pair passes one pending request to the next Present, which empties it.
 */
#include "gpu/d3d12/renderer_services.h"

#include <atomic>
#include <mutex>

namespace gpu {
namespace {

std::mutex adapter_mutex;
AdapterInfo published_adapter;

std::atomic<PresentPredicate> present_predicate{nullptr};
std::atomic<bool> cache_clear_requested{false};

std::mutex capture_mutex;
std::u16string capture_path;

}  // namespace

AdapterInfo GetAdapterInfo() {
  std::lock_guard lock(adapter_mutex);
  return published_adapter;
}

void PublishAdapterInfo(const AdapterInfo& info) {
  std::lock_guard lock(adapter_mutex);
  published_adapter = info;
}

// Updates only the ring size and keeps the rest of the published description.
void PublishUploadRingBytes(uint64_t bytes) {
  std::lock_guard lock(adapter_mutex);
  published_adapter.upload_ring_bytes = bytes;
}

void SetPresentPredicate(PresentPredicate predicate) { present_predicate.store(predicate); }
PresentPredicate GetPresentPredicate() { return present_predicate.load(); }

bool CallPresentPredicate() {
  PresentPredicate predicate = present_predicate.load();
  // With no predicate registered, the answer is true.
  return predicate == nullptr || predicate();
}

void RequestShaderCacheClear() { cache_clear_requested.store(true); }
// exchange clears the flag while reading it, so each request is taken by exactly one Present.
bool TakeShaderCacheClearRequest() { return cache_clear_requested.exchange(false); }

void RequestBackbufferCapture(const std::u16string& path) {
  std::lock_guard lock(capture_mutex);
  // A newer request replaces a pending one that has not been taken.
  capture_path = path;
}

std::u16string TakeBackbufferCapture() {
  std::lock_guard lock(capture_mutex);
  std::u16string path;
  // Swapping leaves capture_path empty, so the same capture is never taken twice.
  path.swap(capture_path);
  return path;
}

}  // namespace gpu
