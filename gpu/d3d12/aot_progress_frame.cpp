/*
 * Draws one standalone frame showing the ahead-of-time compile progress card and presents it,
 * reusing the renderer's own command list and frame slot. It clears the current back buffer, draws
 * the card through ImGui when the overlay has started, then submits, presents and waits on the
 * fence. It then recycles the slot and resets the command list, so the renderer's next frame
 * starts from the same state it expects after its own present.
 */
#include "gpu/d3d12/aot_progress_frame.h"

#include "app/game_window.h"
#include "gpu/cache/aot_progress_card.h"
#include "gpu/d3d12/d3d12_backend.h"

#include <imgui.h>
#include <imgui_impl_dx12.h>

namespace gpu {

void DrawAotProgressFrame(D3D12Backend& r, const char* phase, uint32_t done, uint32_t total, uint32_t shaders_done,
                          uint32_t shaders_total, uint32_t pipelines_done, uint32_t pipelines_total) {
  if (!r.swap_chain || !r.command_list) return;
  // Waits at most 100 ms for the swap chain to accept another frame, then draws anyway.
  if (r.frame_latency_handle != nullptr) WaitForSingleObject(r.frame_latency_handle, 100);
  const UINT index = r.swap_chain->GetCurrentBackBufferIndex();
  // An index outside the slot array draws nothing.
  ID3D12Resource* back_buffer = index < kFrameSlots ? r.back_buffers[index].Get() : nullptr;
  if (back_buffer == nullptr) return;

  // Transition updates this local state, so the return to PRESENT below starts from RENDER_TARGET.
  uint32_t state = D3D12_RESOURCE_STATE_PRESENT;
  r.Transition(back_buffer, state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = r.RtvCpu(kBackBufferRtv + index);
  const float background[4] = {0.045f, 0.062f, 0.09f, 1.0f};
  r.command_list->ClearRenderTargetView(rtv, background, 0, nullptr);
  r.command_list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  // The target bound here is not one the renderer tracks, so its cached bindings are dropped.
  r.ForgetBoundTargets();

  if (r.overlay_started) {
    // The UI mutex serialises this ImGui frame with other ImGui users; the fixed 1/50 s delta
    // drives the card's animation.
    std::lock_guard lock(UiMutex());
    r.BeginOverlayImGuiFrame(1.0f / 50.0f);
    DrawAotProgressCard(phase, done, total, shaders_done, shaders_total, pipelines_done, pipelines_total);
    ImGui::Render();
    const D3D12_VIEWPORT viewport = {0, 0, static_cast<float>(r.backbuffer_width),
                                     static_cast<float>(r.backbuffer_height), 0, 1};
    r.command_list->RSSetViewports(1, &viewport);
    ID3D12DescriptorHeap* heaps[] = {r.overlay_heap.Get()};
    r.command_list->SetDescriptorHeaps(1, heaps);
    ImGui_ImplDX12_RenderDrawData(ImGui::GetDrawData(), r.command_list.Get());
  }

  r.Transition(back_buffer, state, D3D12_RESOURCE_STATE_PRESENT);
  // Close, execute and signal into the current slot, show the frame, then
  // wait and turn the slot over as the renderer's present does; the frame
  // counter stays where it is.
  r.SubmitFrame(false);
  r.swap_chain->Present(0, 0);
  r.WaitForFence(r.last_fence_value);
  FrameSlot& slot = r.CurrentSlot();
  r.RecycleSlot(slot);
  // Descriptor tables cached for the recycled slot are cleared so none is reused after the slot
  // turns over.
  r.table_cache.clear();
  r.command_list->Reset(slot.allocator.Get(), nullptr);
  if (r.timestamp_heap) {
    // Writes the start timestamp at index twice the slot number, in the recorded command list, as
    // the renderer's frames do.
    r.command_list->EndQuery(r.timestamp_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP,
                             2 * static_cast<uint32_t>(r.frame_slot % kFrameSlots));
    r.start_timestamp_written = true;
  }
  // Rebinds the renderer's per-frame state on the freshly reset list.
  r.BindFrameState();
  r.ForgetBoundTargets();
}

}  // namespace gpu
