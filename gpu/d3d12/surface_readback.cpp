// Read-back of drawn targets into guest memory (synchronous, and the ring of
// asynchronous copies that serves locks), the waited copy of any texture into
// one kept read-back buffer, dropping what belongs to released guest memory,
// flushes, the gamma ramp, visibility tests and frame waits.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/renderer_perf.h"
#include "gpu/d3d12/texel_decode.h"
#include "gpu/d3d12/texture_format.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace gpu {
namespace {

// These counters cap each perf log message below at its first 16 occurrences.
std::atomic<uint32_t> read_back_lines{0};
std::atomic<uint32_t> nothing_finished_lines{0};
std::atomic<uint32_t> ring_reset_lines{0};

// The guest row pitch is 4 bytes per pixel rounded up to a multiple of 64; for example, width 100
// gives 400 bytes, rounded to 448.
uint32_t GuestRowPitch(uint32_t width) { return (width * 4 + 63) & ~63u; }

// Only a target held at guest size in B8G8R8A8 is copied straight into a read-back buffer; any
// other target is first blitted by ReadBackTarget.
bool DirectlyCopyable(const RenderTarget& target) {
  return target.host_width == target.width && target.host_height == target.height &&
         target.format == DXGI_FORMAT_B8G8R8A8_UNORM;
}

// Creates a buffer on the read-back heap in COPY_DEST, the state a copy destination needs; returns
// null if creation fails.
ComPtr<ID3D12Resource> ReadBackBuffer(ID3D12Device* device, uint64_t bytes) {
  const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_READBACK);
  const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(bytes);
  ComPtr<ID3D12Resource> buffer;
  if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                             IID_PPV_ARGS(buffer.GetAddressOf())))) {
    return nullptr;
  }
  return buffer;
}

// Records the copy of a texture's top-left width x height into a read-back
// buffer laid out as `footprint`.
void CopyIntoBuffer(ID3D12GraphicsCommandList* list, ID3D12Resource* texture, ID3D12Resource* buffer,
                    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& footprint, uint32_t width, uint32_t height) {
  const CD3DX12_TEXTURE_COPY_LOCATION to(buffer, footprint);
  const CD3DX12_TEXTURE_COPY_LOCATION from(texture, 0);
  const CD3DX12_BOX box(0, 0, static_cast<LONG>(width), static_cast<LONG>(height));
  list->CopyTextureRegion(&to, 0, 0, 0, &from, &box);
}

// Only 32-bit guest surfaces are written back, and every path that writes guest memory checks this
// first.
bool WritesGuestLayout(const RenderTarget& target) { return target.guest_bits == 32; }

// Rows arrive in host layout, row_pitch bytes apart. They are written to guest memory either
// linearly at the 64-byte-aligned guest pitch or in swizzled order.
void WriteTargetPixels(const RenderTarget& target, const uint8_t* rows, uint32_t row_pitch) {
  const uint32_t width = target.width;
  const uint32_t height = target.height;
  if (!WritesGuestLayout(target) || width == 0 || height == 0) return;
  if (target.guest_linear) {
    const uint32_t pitch = GuestRowPitch(width);
    // The committed check runs from the first row to the last pixel of the last row, without the
    // last row's padding; for example, 100x2 needs 448 + 400 = 848 bytes.
    if (!kernel::IsGuestRangeCommitted(target.address, uint64_t{pitch} * (height - 1) + width * 4)) return;
    for (uint32_t y = 0; y < height; ++y) {
      kernel::CopyToGuest(target.address + y * pitch, rows + uint64_t{y} * row_pitch, width * 4);
    }
    return;
  }
  // A swizzled surface takes its texels in Morton order.
  const SwizzleMasks masks = MakeSwizzleMasks(width, height, 1);
  // The farthest swizzled texel is the one at (width-1, height-1), so its deposited offset plus
  // one, times 4, bounds every write below.
  const uint64_t bytes = (uint64_t{DepositBits(width - 1, masks.x) | DepositBits(height - 1, masks.y)} + 1) * 4;
  uint8_t* guest = kernel::GuestRange(target.address, bytes);
  if (guest == nullptr || !kernel::IsGuestRangeCommitted(target.address, bytes)) return;
  for (uint32_t y = 0; y < height; ++y) {
    // The row's deposited y bits are computed once per row and OR-ed with each x offset, which
    // works because the masks share no bits.
    const uint32_t yoff = DepositBits(y, masks.y);
    for (uint32_t x = 0; x < width; ++x) {
      std::memcpy(guest + uint64_t{DepositBits(x, masks.x) | yoff} * 4, rows + uint64_t{y} * row_pitch + x * 4, 4);
    }
  }
}

}  // namespace

// A missing address counts as last used at frame 0. Because the difference is unsigned, a last use
// later than frame_slot wraps to a huge value and fails the test.
bool D3D12Backend::RecentlyUsed(uint32_t address) {
  auto found = targets.last_use.find(address);
  const uint64_t last = found != targets.last_use.end() ? found->second : 0;
  return frame_slot - last <= 8;
}

void D3D12Backend::ReadBack(uint32_t address, uint32_t size) {
  // The lookup uses the doubled address as the key, the same key ArmCopy uses.
  auto found = render_targets.find(uint64_t{address} * 2);
  // Only a target drawn since its last read-back is copied; the end of this function clears drawn.
  if (found == render_targets.end() || !found->second.drawn) return;
  RenderTarget& target = found->second;
  if (!RecentlyUsed(address)) return;
  // A size of 0 sets no limit; otherwise a target larger than the locked size is skipped.
  if (size > 0 && target.byte_size > size) return;
  if (!WritesGuestLayout(target)) return;
  RendererCounterBlock& counters = RendererCounters();
  PerfScope timing(&counters.sync_ms);
  ++counters.read_backs;
  if (PerfReportOn() && read_back_lines.fetch_add(1) < 16) {
    LogPrint(kLogDebug, "perf: read-back of %08X (%ux%u guest, %ux%u host)", address, target.width, target.height,
             target.host_width, target.host_height);
  }
  ID3D12Resource* source = target.resource.Get();
  if (DirectlyCopyable(target)) {
    Transition(source, target.state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  } else {
    // The staging texture kept in readback is reused only while its size matches the target's;
    // otherwise ReadBackTarget creates a new one.
    StagingRequest request;
    request.samples = 1;
    const bool reuse = readback.staging && readback.staging_width == target.width &&
                       readback.staging_height == target.height;
    request.texture = reuse ? readback.staging.Get() : nullptr;
    request.state = readback.staging_state;
    request.scale = 1.0f;
    ComPtr<ID3D12Resource> staged =
        ReadBackTarget(target.resource.Get(), target.state, target.format, target.width, target.height, request);
    if (!staged) return;
    // A newly created staging texture replaces the kept one, and the old one is passed to
    // DeferRelease.
    if (staged.Get() != readback.staging.Get()) {
      DeferRelease(readback.staging);
      readback.staging = staged;
      readback.staging_width = target.width;
      readback.staging_height = target.height;
    }
    // ReadBackTarget leaves the staging texture in COPY_SOURCE, so that state is recorded for its
    // next reuse.
    readback.staging_state = D3D12_RESOURCE_STATE_COPY_SOURCE;
    source = staged.Get();
  }
  std::vector<uint8_t> pixels;
  // CopyToReadback submits and waits before reading, so these pixels are final.
  if (!CopyToReadback(source, target.width, target.height, pixels)) return;
  // The copied rows are packed at width * 4 bytes, which is the pitch passed on here.
  WriteTargetPixels(target, pixels.data(), target.width * 4);
  target.read_back_pixels = std::move(pixels);
  // Clearing drawn and rehashing the guest range after the write records that guest memory now
  // holds this target's pixels.
  target.drawn = false;
  target.content_hash = HashGuestRange(target.address, target.byte_size);
}

bool D3D12Backend::CopyToReadback(ID3D12Resource* texture, uint32_t width, uint32_t height,
                                  std::vector<uint8_t>& out) {
  if (texture == nullptr || width == 0 || height == 0) return false;
  // Rows are aligned to 256 bytes, the pitch D3D12 requires for placed texture copies; for
  // example, width 100 gives 400 bytes, padded to 512.
  const uint32_t pitch = (width * 4 + 255) & ~255u;
  const uint64_t bytes = static_cast<uint64_t>(pitch) * height;
  // The single buffer only ever grows: a smaller request reuses the larger buffer already held.
  if (!readback.copy_buffer || readback.copy_buffer_bytes < bytes) {
    // The old buffer's last copy was waited for, so it can go at once.
    readback.copy_buffer.Reset();
    readback.copy_buffer_bytes = 0;
    readback.copy_buffer = ReadBackBuffer(device.Get(), bytes);
    if (!readback.copy_buffer) return false;
    readback.copy_buffer_bytes = bytes;
  }
  ID3D12Resource* buffer = readback.copy_buffer.Get();
  // The footprint at offset 0 describes width x height in the texture's own format at the aligned
  // pitch.
  const D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint = {0, {texture->GetDesc().Format, width, height, 1, pitch}};
  CopyIntoBuffer(command_list.Get(), texture, buffer, footprint, width, height);
  // Submitting with the wait flag is what lets the buffer be mapped and read right after.
  SubmitFrame(true);
  // The wait finished every test queued before the copy: report them now.
  CompleteVisibilityTests();
  void* mapped = nullptr;
  const CD3DX12_RANGE range(0, static_cast<SIZE_T>(bytes));
  if (FAILED(buffer->Map(0, &range, &mapped))) return false;
  // The output is repacked tightly at width * 4 bytes per row, dropping the 256-byte row padding.
  out.resize(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * width * 4, static_cast<uint8_t*>(mapped) + size_t{y} * pitch,
                size_t{width} * 4);
  // The empty written range tells D3D12 that the CPU wrote nothing.
  const CD3DX12_RANGE nothing_written(0, 0);
  buffer->Unmap(0, &nothing_written);
  return true;
}

ComPtr<ID3D12Resource> D3D12Backend::ReadBackTarget(ID3D12Resource* source, uint32_t& state, uint32_t format,
                                                    uint32_t width, uint32_t height, const StagingRequest& request) {
  // This counts as a shrink whether or not the call succeeds.
  ++RendererCounters().shrinks;
  ComPtr<ID3D12Resource> texture = request.texture;
  // The scratch view needs a free RTV slot, so the function returns null when none is free or when
  // either size is 0.
  if (rtv_free.empty() || width == 0 || height == 0) return nullptr;
  uint32_t texture_state = request.state;
  // A reused texture moves from the state its caller recorded to RENDER_TARGET; a new texture is
  // created directly in that state with a transparent clear value.
  if (texture) {
    Transition(texture.Get(), texture_state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  } else {
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(
        DXGI_FORMAT_B8G8R8A8_UNORM, width, height, 1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    const float transparent[4] = {};
    const CD3DX12_CLEAR_VALUE clear(DXGI_FORMAT_B8G8R8A8_UNORM, transparent);
    if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                               &clear, IID_PPV_ARGS(texture.GetAddressOf())))) {
      return nullptr;
    }
    texture_state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  }
  // A scratch view in the free slot at the back of the list; the slot stays free.
  const D3D12_CPU_DESCRIPTOR_HANDLE view = RtvCpu(rtv_free.back());
  device->CreateRenderTargetView(texture.Get(), nullptr, view);
  // The blit samples the source, so the source moves to PIXEL_SHADER_RESOURCE first.
  Transition(source, state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  command_list->OMSetRenderTargets(1, &view, FALSE, nullptr);
  // The scratch binding is not a tracked target, so the tracked bindings and the bound state are
  // dropped before the blit sets its own.
  ForgetBoundTargets();
  ClearBoundState();
  SetFullTargetViewport(width, height);
  // The whole source, given as a 0..1 rectangle, is drawn across the full width x height with
  // alpha kept, into B8G8R8A8.
  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  BlitParams params;
  params.keep_alpha = true;
  params.samples = request.samples;
  params.colour_scale = request.scale;
  params.target_format = DXGI_FORMAT_B8G8R8A8_UNORM;
  BlitTexture(source, format, whole, params);
  // The texture is left in COPY_SOURCE, the state both callers record for it afterwards.
  Transition(texture.Get(), texture_state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  return texture;
}

// A finished asynchronous copy serves the lock when there is one; otherwise a synchronous
// read-back does. Either way a new copy is armed, so a later lock of the same surface may find it
// finished.
void D3D12Backend::LockSurface(uint32_t address, uint32_t size) {
  if (!TakeFinishedCopy(address, size)) ReadBack(address, size);
  ArmCopy(address);
}

void D3D12Backend::ArmCopy(uint32_t address) {
  auto found = render_targets.find(uint64_t{address} * 2);
  if (found == render_targets.end() || !RecentlyUsed(address)) return;
  RenderTarget& target = found->second;
  if (!WritesGuestLayout(target)) return;
  RendererCounterBlock& counters = RendererCounters();
  PerfScope timing(&counters.sync_ms);
  ++counters.late;
  // This records the guest range's current hash and drops the pixels of any earlier synchronous
  // read-back.
  target.content_hash = HashGuestRange(target.address, target.byte_size);
  target.read_back_pixels.clear();

  // TakeFinishedCopy reads the copy map from title threads, so the map is only touched under
  // copy_mutex.
  std::lock_guard lock(readback.copy_mutex);
  ReadBackCopy& copy = readback.copies[address];
  // A size change resets the ring: the old buffers and staging texture are deferred for release
  // and every slot is emptied. A fresh entry starts at 0x0, so it takes this path for any target
  // with a nonzero size.
  if (copy.width != target.width || copy.height != target.height) {
    if (PerfReportOn() && ring_reset_lines.fetch_add(1) < 16) {
      LogPrint(kLogDebug, "perf: late %08X ring reset, %ux%u -> %ux%u", address, copy.width, copy.height, target.width,
               target.height);
    }
    for (ComPtr<ID3D12Resource>& buffer : copy.buffers) DeferRelease(buffer);
    DeferRelease(copy.staging);
    copy.staging_state = D3D12_RESOURCE_STATE_COPY_SOURCE;
    std::fill(std::begin(copy.fences), std::end(copy.fences), 0);
    std::fill(std::begin(copy.frames), std::end(copy.frames), 0);
    copy.taken_fence = 0;
    copy.row_pitch = 0;
    copy.next_slot = 0;
    copy.width = target.width;
    copy.height = target.height;
  }
  const uint32_t i = copy.next_slot;
  // The GPU has not yet finished the copy last recorded into this slot, so arming is skipped
  // rather than waited for.
  if (fence->GetCompletedValue() < copy.fences[i]) return;
  ID3D12Resource* source = target.resource.Get();
  if (DirectlyCopyable(target)) {
    Transition(source, target.state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  } else {
    StagingRequest request;
    request.texture = copy.staging.Get();
    request.state = copy.staging_state;
    ComPtr<ID3D12Resource> staged =
        ReadBackTarget(target.resource.Get(), target.state, target.format, target.width, target.height, request);
    if (!staged) return;
    copy.staging = staged;
    copy.staging_state = D3D12_RESOURCE_STATE_COPY_SOURCE;
    source = staged.Get();
  }
  const D3D12_RESOURCE_DESC desc = source->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint = {};
  UINT64 total = 0;
  // GetCopyableFootprints gives the buffer layout, with a copy-aligned row pitch, and the total
  // size for the source's first subresource.
  device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
  // A slot's buffer is kept across arms; its size stays right because any size change resets the
  // ring first.
  if (!copy.buffers[i]) {
    copy.buffers[i] = ReadBackBuffer(device.Get(), total);
    if (!copy.buffers[i]) return;
  }
  CopyIntoBuffer(command_list.Get(), source, copy.buffers[i].Get(), footprint, target.width, target.height);
  copy.row_pitch = footprint.Footprint.RowPitch;
  // The copy completes with the next submission, whose fence value is last_fence_value + 1;
  // TakeFinishedCopy compares against this value.
  copy.fences[i] = last_fence_value + 1;
  copy.frames[i] = frame_counter;
  copy.guest_bits[i] = target.guest_bits;
  copy.guest_linear[i] = target.guest_linear;
  // Slots cycle 0, 1, 2, 0, so up to three copies of one surface can be pending at once.
  copy.next_slot = (i + 1) % 3;
}

bool D3D12Backend::TakeFinishedCopy(uint32_t address, uint32_t size) {
  std::lock_guard lock(readback.copy_mutex);
  auto found = readback.copies.find(address);
  if (found == readback.copies.end() || found->second.width == 0 || found->second.height == 0) return false;
  ReadBackCopy& copy = found->second;
  const uint64_t layout_bytes = uint64_t{GuestRowPitch(copy.width)} * copy.height;
  // A lock smaller than the guest layout is not served from the ring, while size 0 accepts any;
  // for example, 100x2 needs 448 * 2 = 896 bytes.
  if (size > 0 && size < layout_bytes) return false;
  const uint64_t completed = fence->GetCompletedValue();
  const uint64_t presented = published_frame_counter.load();
  int best = -1;
  for (int i = 0; i < 3; ++i) {
    // A slot counts only if it is armed (fence nonzero), finished on the GPU, and its recorded
    // frame is fewer than 5 behind published_frame_counter. Among such slots, the one with the
    // highest fence, the newest, wins.
    if (copy.fences[i] == 0 || copy.fences[i] > completed || presented - copy.frames[i] >= 5) continue;
    if (best < 0 || copy.fences[i] > copy.fences[best]) best = i;
  }
  if (best < 0) {
    if (PerfReportOn() && nothing_finished_lines.fetch_add(1) < 16) {
      LogPrint(kLogDebug, "perf: late %08X nothing finished: done %llu now %llu, slots %llu/%llu %llu/%llu %llu/%llu",
               address, static_cast<unsigned long long>(completed), static_cast<unsigned long long>(presented),
               static_cast<unsigned long long>(copy.fences[0]), static_cast<unsigned long long>(copy.frames[0]),
               static_cast<unsigned long long>(copy.fences[1]), static_cast<unsigned long long>(copy.frames[1]),
               static_cast<unsigned long long>(copy.fences[2]), static_cast<unsigned long long>(copy.frames[2]));
    }
    return false;
  }
  // The newest finished copy was already written to guest memory by an earlier take, so the lock
  // is reported as served without writing again.
  if (copy.fences[best] <= copy.taken_fence) return true;
  void* mapped = nullptr;
  // The read range ends at the last row's last pixel; for example, with pitch 512 and 100x2 it is
  // 512 + 400 = 912 bytes.
  const CD3DX12_RANGE read(0, static_cast<SIZE_T>(uint64_t{copy.row_pitch} * (copy.height - 1) + copy.width * 4));
  if (FAILED(copy.buffers[best]->Map(0, &read, &mapped)) || mapped == nullptr) return false;
  // WriteTargetPixels needs only the address, the size and the guest layout, and all of these come
  // from the slot rather than the render thread's target map.
  RenderTarget shape;
  shape.address = address;
  shape.width = copy.width;
  shape.height = copy.height;
  shape.guest_bits = copy.guest_bits[best];
  shape.guest_linear = copy.guest_linear[best];
  WriteTargetPixels(shape, static_cast<const uint8_t*>(mapped), copy.row_pitch);
  const CD3DX12_RANGE written(0, 0);
  copy.buffers[best]->Unmap(0, &written);
  // taken_fence marks this copy as written, so a later take of the same slot does not write it
  // again.
  copy.taken_fence = copy.fences[best];
  return true;
}

void D3D12Backend::ForgetCopies(uint32_t address, uint32_t size) {
  // Overlapping copies are marked unfinished (fences 0) while their buffers and size are kept, so
  // the next ArmCopy refills the ring without a reset.
  if (address == 0 || size == 0) return;
  const uint64_t end = uint64_t{address} + size;
  std::lock_guard lock(readback.copy_mutex);
  for (auto& [key, copy] : readback.copies) {
    // A copy covers its guest layout size from its address, and never less than one byte.
    const uint64_t copy_end = key + std::max<uint64_t>(uint64_t{GuestRowPitch(copy.width)} * copy.height, 1);
    // This is a half-open overlap test of [key, copy_end) against [address, end).
    if (key >= end || copy_end <= address) continue;
    std::fill(std::begin(copy.fences), std::end(copy.fences), 0);
    copy.taken_fence = 0;
  }
}

void D3D12Backend::InvalidateRange(uint32_t address, uint32_t size) {
  // Copies overlapping the range are erased, with their resources deferred for release, and
  // overlapping render targets are retired. Last-use records and memo entries whose address lies
  // inside the range are cleared, and then the textures in the range are retired.
  if (address == 0 || size == 0) return;
  const uint64_t end = uint64_t{address} + size;
  {
    std::lock_guard lock(readback.copy_mutex);
    for (auto it = readback.copies.begin(); it != readback.copies.end();) {
      ReadBackCopy& copy = it->second;
      const uint64_t copy_end = it->first + std::max<uint64_t>(uint64_t{GuestRowPitch(copy.width)} * copy.height, 1);
      if (it->first >= end || copy_end <= address) {
        ++it;
        continue;
      }
      for (ComPtr<ID3D12Resource>& buffer : copy.buffers) DeferRelease(buffer);
      DeferRelease(copy.staging);
      it = readback.copies.erase(it);
    }
  }
  // Keys are gathered first and retired afterwards, so render_targets is not changed while it is
  // being walked.
  std::vector<uint64_t> retired;
  for (auto& [key, target] : render_targets) {
    // A zero-size target still covers one byte, so a target sitting at the range's start is
    // retired.
    const uint64_t target_end = uint64_t{target.address} + std::max<uint32_t>(target.byte_size, 1);
    if (target.address < end && target_end > address) retired.push_back(key);
  }
  for (uint64_t key : retired) {
    auto position = render_targets.find(key);
    // The main-target keys are zeroed before retiring, so they never name a retired target.
    if (key == targets.main_colour_key) targets.main_colour_key = 0;
    if (key == targets.main_depth_key) targets.main_depth_key = 0;
    RetireRenderTarget(position);
  }
  for (auto it = targets.last_use.begin(); it != targets.last_use.end();) {
    it = it->first >= address && it->first < end ? targets.last_use.erase(it) : std::next(it);
  }
  for (TargetCacheState::Use& use : targets.memo) {
    if (use.address >= address && use.address < end) use = TargetCacheState::Use{};
  }
  RetireTexturesInRange(address, end);
}

void D3D12Backend::Flush() {
  SubmitFrame(true);
  CompleteVisibilityTests();
}

void D3D12Backend::SetGammaRamp(const uint8_t* ramp) {
  // Exactly sizeof gamma_ramp bytes are read, so the caller's ramp must be at least that long.
  std::memcpy(gamma_ramp, ramp, sizeof gamma_ramp);
  gamma_ramp_changed = true;
}

void D3D12Backend::BeginVisibilityTest() { readback.open_results.clear(); }

void D3D12Backend::EndVisibilityTest(uint32_t report) {
  // A test takes the draw results appended since BeginVisibilityTest and is due once the next
  // submission's fence value completes.
  readback.pending_tests.push_back({report, readback.open_results, last_fence_value + 1});
}

void D3D12Backend::CompleteVisibilityTests() {
  if (!fence) return;
  const uint64_t completed = fence->GetCompletedValue();
  // Tests are queued with nondecreasing fence values, so the loop stops at the first test that is
  // still pending.
  while (!readback.pending_tests.empty() && readback.pending_tests.front().fence <= completed) {
    const VisibilityTest& test = readback.pending_tests.front();
    double sum = 0.0;
    if (readback.query_results != nullptr) {
      for (const VisibilityResult& result : test.results) {
        // Each query count is divided by its result's scale and the sum is rounded; for example,
        // 100 at scale 2 plus 51 at scale 1 gives 101.
        sum += static_cast<double>(readback.query_results[result.query]) / result.scale;
      }
    }
    // The 16-byte report holds the frame counter in word 0 and the rounded sum in word 2, with
    // words 1 and 3 zero.
    const uint32_t words[4] = {static_cast<uint32_t>(frame_counter), 0, static_cast<uint32_t>(std::llround(sum)), 0};
    // The report is written only if the guest range is committed, but the test is dropped either
    // way.
    if (kernel::IsGuestRangeCommitted(test.report, sizeof words)) kernel::CopyToGuest(test.report, words, sizeof words);
    readback.pending_tests.pop_front();
  }
}

void D3D12Backend::WaitFrame(uint64_t frame) {
  // present_fences holds four slots indexed by frame modulo 4, and a value of 0 means there is
  // nothing to wait for.
  const uint64_t value = present_fences[frame % 4].load();
  if (value == 0 || !fence || fence->GetCompletedValue() >= value) return;
  // No event: the fence waits on its own.
  fence->SetEventOnCompletion(value, nullptr);
}

}  // namespace gpu
