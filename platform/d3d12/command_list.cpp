/*
 * Records D3D12 graphics command list calls into a Vulkan command buffer taken from a
 * CommandAllocator. Each image resource carries one tracked layout, and a full barrier moves it
 * when a call needs another layout. Dynamic rendering scopes open lazily at a draw or a clear and
 * close before every barrier, copy, dispatch or query. Root arguments are kept per bind point
 * (graphics and compute) behind per-parameter dirty bits. At a draw or dispatch, FlushRoot reads
 * the dirty parameters into a flat array of push entries and pushes descriptors only when an entry
 * changed. Reset must begin each recording, and Close ends it.
 */
#include "platform/d3d12/command_list.h"

#include "platform/d3d12/command_allocator.h"
#include "platform/d3d12/footprints.h"
#include "platform/d3d12/format_table.h"
#include "platform/d3d12/pipeline_state.h"
#include "platform/d3d12/query_heap.h"
#include "platform/d3d12/resource.h"
#include "platform/d3d12/root_signature.h"

#include "base/log.h"

#include <algorithm>
#include <cstring>

namespace d3d12 {
namespace {

// Used as both the source and destination access of every barrier here, so each barrier orders all
// reads and writes.
constexpr VkAccessFlags2 kAllAccess = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;

// The image layout a Direct3D 12 resource state stands for.
VkImageLayout LayoutForState(D3D12_RESOURCE_STATES state, const Resource& resource) {
  // Exact single states are matched first. A combined state falls through to the bit tests below.
  switch (state) {
    case D3D12_RESOURCE_STATE_RENDER_TARGET: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case D3D12_RESOURCE_STATE_DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case D3D12_RESOURCE_STATE_COPY_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case D3D12_RESOURCE_STATE_COPY_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case D3D12_RESOURCE_STATE_RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case D3D12_RESOURCE_STATE_RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    default: break;
  }
  // A depth-read state keeps the read-only depth layout even when combined with shader-read bits.
  if (state & D3D12_RESOURCE_STATE_DEPTH_READ) return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  // In integers: the complement of a state is no value of the enum.
  constexpr uint32_t kShaderRead =
      D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
  const uint32_t bits = state;
  // Only shader-resource bits set. For example, PIXEL | NON_PIXEL_SHADER_RESOURCE on a color image
  // gives SHADER_READ_ONLY_OPTIMAL, and on a depth image gives DEPTH_STENCIL_READ_ONLY_OPTIMAL.
  // COMMON has no bits set, so the bits != 0 test sends it to GENERAL.
  if (bits != 0 && (bits & ~kShaderRead) == 0) {
    return resource.aspects() == VK_IMAGE_ASPECT_COLOR_BIT ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                           : VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  }
  // COMMON/PRESENT, UNORDERED_ACCESS and read combinations: one layout that
  // allows every use, so implicit promotion from COMMON works.
  return VK_IMAGE_LAYOUT_GENERAL;
}

VkPrimitiveTopology ToVkTopology(D3D12_PRIMITIVE_TOPOLOGY topology) {
  switch (topology) {
    case D3D_PRIMITIVE_TOPOLOGY_POINTLIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case D3D_PRIMITIVE_TOPOLOGY_LINELIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case D3D_PRIMITIVE_TOPOLOGY_LINESTRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case D3D_PRIMITIVE_TOPOLOGY_LINELIST_ADJ: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY;
    case D3D_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
    // Triangle lists and any topology not listed above map to triangle lists.
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

// One D3D12 subresource index split into Vulkan terms.
struct Subresource {
  uint32_t mip;
  uint32_t layer;
  VkImageAspectFlags aspect;
  uint32_t plane;
};

// D3D12 numbers subresources with the mip varying fastest, then the array layer, then the plane.
// Example: with 4 mips and 6 layers, index 27 gives mip 27 % 4 = 3, layer (27 / 4) % 6 = 0 and
// plane 27 / 24 = 1.
Subresource Decompose(const Resource& resource, uint32_t index) {
  uint32_t mips = resource.mip_levels(), layers = resource.array_layers();
  Subresource s{index % mips, (index / mips) % layers, VK_IMAGE_ASPECT_COLOR_BIT, index / (mips * layers)};
  // On a depth or stencil image, plane 0 is the depth aspect and every other plane is stencil, so
  // index 27 above names stencil.
  if (resource.aspects() != VK_IMAGE_ASPECT_COLOR_BIT)
    s.aspect = s.plane == 0 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
  return s;
}

}  // namespace

HRESULT CommandList::Create(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator,
                            PipelineState* initial_state, CommandList** out) {
  // Bundles are refused with E_NOTIMPL before any object is made.
  if (type == D3D12_COMMAND_LIST_TYPE_BUNDLE) {
    NotImplemented("bundles");
    return E_NOTIMPL;
  }
  auto* list = new CommandList(device);
  list->type_ = type;
  // A new list goes through Reset, so it takes its allocator reference and begins its command
  // buffer right away.
  HRESULT result = list->Reset(allocator, initial_state);
  if (FAILED(result)) {
    // Releasing the half-made list lets the destructor drop whatever references Reset had already
    // taken.
    list->Release();
    return result;
  }
  *out = list;
  return S_OK;
}

// The node mask is ignored.
HRESULT Device::CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
                                  ID3D12PipelineState* initial_state, REFIID riid, void** out) {
  // A null allocator is refused before any list is made.
  if (!allocator) return E_INVALIDARG;
  CommandList* list = nullptr;
  HRESULT result = CommandList::Create(this, type, static_cast<CommandAllocator*>(allocator),
                                       static_cast<PipelineState*>(initial_state), &list);
  if (FAILED(result)) return result;
  return HandOut(list, riid, out);
}

// Drops the allocator and pipeline references this list holds.
CommandList::~CommandList() {
  if (allocator_) allocator_->Release();
  if (graphics_pipeline_) graphics_pipeline_->Release();
  if (compute_pipeline_) compute_pipeline_->Release();
}

// Every recording call starts here. On a closed list the call is logged and ignored, so it records
// nothing into a finished buffer.
bool CommandList::Recording(const char* what) {
  if (!closed_) return true;
  LogPrint(kLogError, "d3d12: %s on a closed command list", what);
  return false;
}

// A freshly begun command buffer has nothing bound, so every cached binding is cleared. This makes
// the first draw or dispatch bind its pipeline, build its rendering scope and push all its
// descriptors.
void CommandList::ResetState() {
  if (graphics_pipeline_) graphics_pipeline_->Release();
  if (compute_pipeline_) compute_pipeline_->Release();
  graphics_pipeline_ = compute_pipeline_ = nullptr;
  bound_graphics_ = bound_compute_ = VK_NULL_HANDLE;
  graphics_ = BindPoint{};
  compute_ = BindPoint{};
  render_targets_ = {};
  render_target_count_ = 0;
  depth_target_ = {};
  scope_open_ = false;
  scope_ = {};
  graphics_scope_current_ = false;
  address_cache_ = {};
}

HRESULT CommandList::Reset(ID3D12CommandAllocator* d3d_allocator, ID3D12PipelineState* initial_state) {
  if (!d3d_allocator) return E_INVALIDARG;
  // Only a closed list may be reset. An open list keeps its buffer and allocator unchanged.
  if (!closed_) {
    LogPrint(kLogError, "d3d12: command list reset while recording");
    return E_FAIL;
  }
  auto* allocator = static_cast<CommandAllocator*>(d3d_allocator);
  // AddRef comes before Release so that passing the current allocator again cannot drop its count
  // to zero in between.
  allocator->AddRef();
  if (allocator_) allocator_->Release();
  allocator_ = allocator;
  // Each Reset takes a fresh buffer from the allocator, so a closed list already submitted keeps
  // its own buffer untouched.
  commands_ = allocator_->NewCommandBuffer();
  if (!commands_) return E_OUTOFMEMORY;
  // Not one-time: Direct3D 12 lets a closed list run again once it is done.
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(commands_, &begin);
  closed_ = false;
  ResetState();
  // Direct lists get a defined value for this dynamic state before their first draw: triangle
  // lists, no primitive restart, zero blend constants and a zero stencil reference.
  if (type_ == D3D12_COMMAND_LIST_TYPE_DIRECT) {
    vkCmdSetPrimitiveRestartEnable(commands_, VK_FALSE);
    vkCmdSetPrimitiveTopology(commands_, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    const float zero[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(commands_, zero);
    vkCmdSetStencilReference(commands_, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
  }
  // The initial pipeline is bound the same way SetPipelineState binds any later one.
  if (initial_state) SetPipelineState(initial_state);
  return S_OK;
}

HRESULT CommandList::Close() {
  if (!Recording("Close")) return E_FAIL;
  // The open rendering scope must end before the barrier below and before the buffer ends.
  EndScope();
  // Copies into read-back memory must be visible to the host once a fence
  // after this list completes.
  VkMemoryBarrier2 host{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  host.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  host.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  host.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
  host.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &host;
  vkCmdPipelineBarrier2(commands_, &dependency);
  // closed_ is set before ending the buffer, so the list counts as closed, and can be reset, even
  // when ending fails.
  closed_ = true;
  return VkOk(vkEndCommandBuffer(commands_), "end command buffer") ? S_OK : E_FAIL;
}

void CommandList::ClearState(ID3D12PipelineState*) { NotImplemented("ID3D12GraphicsCommandList::ClearState"); }

// --- rendering scopes and layouts ---

void CommandList::EndScope() {
  // Cleared even when no scope is open, so the next draw always rebuilds its scope through
  // BeginScope.
  graphics_scope_current_ = false;
  if (!scope_open_) return;
  vkCmdEndRendering(commands_);
  scope_open_ = false;
}

void CommandList::TransitionImage(Resource* resource, VkImageLayout layout) {
  // Buffers have no layout, and an image already in the wanted layout needs no barrier.
  if (!resource || resource->is_buffer() || resource->layout() == layout) return;
  // The layout change happens outside any rendering scope, so the open scope is ended first. The
  // next draw or clear opens a new one.
  EndScope();
  VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = barrier.dstAccessMask = kAllAccess;
  barrier.oldLayout = resource->layout();
  barrier.newLayout = layout;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = resource->image();
  // The layout is tracked per resource, so every mip and layer moves together.
  barrier.subresourceRange = {resource->aspects(), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(commands_, &dependency);
  resource->layout() = layout;
  // Called after every layout change. Sampled-image entries in ReadParameter take their layout
  // from the descriptor's tracking data, so the pushed descriptors depend on it.
  device()->TouchDescriptors();
}

VkImageLayout CommandList::CopyLayout(Resource* resource, VkImageLayout wanted) {
  // An image in GENERAL stays there, because GENERAL allows copies too. Any other layout moves to
  // the wanted transfer layout. The return value is the layout the copy command must name.
  if (resource->layout() != VK_IMAGE_LAYOUT_GENERAL) TransitionImage(resource, wanted);
  return resource->layout();
}

void CommandList::MemoryBarrier() {
  // Like every barrier, this one is recorded outside a rendering scope.
  EndScope();
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = barrier.dstAccessMask = kAllAccess;
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(commands_, &dependency);
}

// Takes every bound target regardless of what the pipeline writes. Clears use this, and draws
// build their own scope in FlushGraphics.
CommandList::Scope CommandList::BoundScope() const {
  Scope scope;
  for (uint32_t i = 0; i < render_target_count_; ++i) {
    const Descriptor& d = render_targets_[i];
    scope.colors[i] = {d.resource, d.view, d.format, d.aspect, d.mip};
  }
  scope.color_count = render_target_count_;
  if (depth_target_.view)
    scope.depth = {depth_target_.resource, depth_target_.view, depth_target_.format, depth_target_.aspect,
                   depth_target_.mip};
  return scope;
}

VkRect2D CommandList::ScopeArea(const Scope& scope) const {
  // The render area is the smallest extent among the attachments' mips. For example, a 1920x1080
  // color target with a 1280x720 depth target gives 1280x720.
  uint32_t width = UINT32_MAX, height = UINT32_MAX;
  auto fit = [&](const Attachment& a) {
    if (!a.view) return;
    VkExtent3D extent = a.resource->MipExtent(a.mip);
    width = std::min(width, extent.width);
    height = std::min(height, extent.height);
  };
  for (uint32_t i = 0; i < scope.color_count; ++i) fit(scope.colors[i]);
  fit(scope.depth);
  // A scope with no attachments gets a 1x1 area.
  if (width == UINT32_MAX) width = height = 1;
  return {{0, 0}, {width, height}};
}

void CommandList::BeginScope(const Scope& scope) {
  graphics_scope_current_ = false;
  // The same attachments are still open, so the current scope is kept instead of ending and
  // beginning a new one.
  if (scope_open_ && scope_ == scope) return;
  EndScope();
  // Transitions come before vkCmdBeginRendering because TransitionImage ends any open scope.
  for (uint32_t i = 0; i < scope.color_count; ++i)
    if (scope.colors[i].view) TransitionImage(scope.colors[i].resource, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // A depth image left in the read-only layout stays read-only, so shaders can sample it while
  // depth testing reads it.
  if (scope.depth.view && scope.depth.resource->layout() != VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL)
    TransitionImage(scope.depth.resource, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);

  std::array<VkRenderingAttachmentInfo, 8> colors{};
  for (uint32_t i = 0; i < scope.color_count; ++i) {
    VkRenderingAttachmentInfo& c = colors[i];
    c.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    c.imageView = scope.colors[i].view;
    c.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Attachments load and store their contents, so breaking a scope for a barrier or copy and
    // reopening it loses nothing.
    c.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    c.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  VkRenderingAttachmentInfo stencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  if (scope.depth.view) {
    depth.imageView = scope.depth.view;
    // The depth attachment uses whichever depth layout it is in now: the attachment layout or the
    // read-only one kept above.
    depth.imageLayout = scope.depth.resource->layout();
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    if (scope.depth.aspect & VK_IMAGE_ASPECT_DEPTH_BIT) info.pDepthAttachment = &depth;
    if (scope.depth.aspect & VK_IMAGE_ASPECT_STENCIL_BIT) {
      // Stencil uses the same view and layout as depth.
      stencil = depth;
      info.pStencilAttachment = &stencil;
    }
  }
  info.renderArea = ScopeArea(scope);
  info.layerCount = 1;
  info.colorAttachmentCount = scope.color_count;
  info.pColorAttachments = colors.data();
  vkCmdBeginRendering(commands_, &info);
  scope_ = scope;
  scope_open_ = true;
}

void CommandList::OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets, BOOL single_range,
                                     const D3D12_CPU_DESCRIPTOR_HANDLE* depth) {
  // Render-target descriptors are read now, as Direct3D 12 does.
  graphics_scope_current_ = false;
  // At most 8 targets are kept. Any beyond that are dropped.
  render_target_count_ = std::min<UINT>(count, 8);
  for (UINT i = 0; i < render_target_count_; ++i) {
    // With single_range, targets[0] starts a run of consecutive descriptors, so the next target is
    // the next Descriptor after it.
    const Descriptor* d = single_range ? DescriptorAt(targets[0]) + i : DescriptorAt(targets[i]);
    render_targets_[i] = *d;
  }
  // Targets are copied by value, so later writes to the heap do not change them. A null depth
  // handle leaves no depth attachment.
  depth_target_ = depth ? *DescriptorAt(*depth) : Descriptor{};
}

void CommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE handle, const FLOAT color[4], UINT rect_count,
                                        const D3D12_RECT* rects) {
  // Clears are recorded as vkCmdClearAttachments inside a rendering scope, not as image clears, so
  // the target's layout stays an attachment layout.
  if (!Recording("ClearRenderTargetView")) return;
  const Descriptor& d = *DescriptorAt(handle);
  if (!d.view) return;
  Attachment target{d.resource, d.view, d.format, d.aspect, d.mip};
  Scope scope = BoundScope();
  int index = -1;
  // Looks for the view among the bound targets. If it appears twice, the last match is used.
  for (uint32_t i = 0; i < scope.color_count; ++i)
    if (scope.colors[i] == target) index = static_cast<int>(i);
  VkExtent3D extent = d.resource->MipExtent(d.mip);
  VkRect2D area = ScopeArea(scope);
  bool whole_fits = area.extent.width == extent.width && area.extent.height == extent.height;
  // Use a scope holding only this target when it is not bound, or when a clear of the whole target
  // would be cut short by a smaller attachment. For example, a 1920x1080 target bound with a
  // 1280x720 depth target gives a 1280x720 area, so the clear gets its own 1920x1080 scope.
  if (index < 0 || (rect_count == 0 && !whole_fits)) {
    scope = Scope{};
    scope.colors[0] = target;
    scope.color_count = 1;
    index = 0;
    area = ScopeArea(scope);
  }
  BeginScope(scope);
  VkClearAttachment clear{VK_IMAGE_ASPECT_COLOR_BIT, static_cast<uint32_t>(index), {}};
  std::memcpy(clear.clearValue.color.float32, color, sizeof(float) * 4);
  std::vector<VkClearRect> clear_rects;
  // With no rects, the whole render area is cleared.
  if (rect_count == 0) clear_rects.push_back({area, 0, 1});
  for (UINT i = 0; i < rect_count; ++i) {
    // Each rect is clamped to the render area, and rects left empty are skipped. If every rect is
    // empty, nothing is recorded.
    int32_t left = std::max<int32_t>(rects[i].left, 0), top = std::max<int32_t>(rects[i].top, 0);
    int32_t right = std::min<int32_t>(rects[i].right, static_cast<int32_t>(area.extent.width));
    int32_t bottom = std::min<int32_t>(rects[i].bottom, static_cast<int32_t>(area.extent.height));
    if (right <= left || bottom <= top) continue;
    clear_rects.push_back({{{left, top}, {static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)}}, 0, 1});
  }
  if (!clear_rects.empty())
    vkCmdClearAttachments(commands_, 1, &clear, static_cast<uint32_t>(clear_rects.size()), clear_rects.data());
}

void CommandList::ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE handle, D3D12_CLEAR_FLAGS flags, FLOAT depth,
                                        UINT8 stencil, UINT rect_count, const D3D12_RECT* rects) {
  // Follows the same steps as ClearRenderTargetView, with the target in the depth slot.
  if (!Recording("ClearDepthStencilView")) return;
  const Descriptor& d = *DescriptorAt(handle);
  if (!d.view) return;
  Attachment target{d.resource, d.view, d.format, d.aspect, d.mip};
  Scope scope = BoundScope();
  VkExtent3D extent = d.resource->MipExtent(d.mip);
  VkRect2D area = ScopeArea(scope);
  bool whole_fits = area.extent.width == extent.width && area.extent.height == extent.height;
  // Use a scope with only this depth target when the bound one differs, or when a whole-target
  // clear would be cut by a smaller color attachment.
  if (!(scope.depth == target) || (rect_count == 0 && !whole_fits)) {
    scope = Scope{};
    scope.depth = target;
    area = ScopeArea(scope);
  }
  // A clear writes: a read-only depth layout will not do.
  if (d.resource->layout() == VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL)
    TransitionImage(d.resource, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  // BeginScope sees the attachment layout set above, so the depth attachment is opened as
  // writable.
  BeginScope(scope);
  VkImageAspectFlags aspect = 0;
  if (flags & D3D12_CLEAR_FLAG_DEPTH) aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (flags & D3D12_CLEAR_FLAG_STENCIL) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
  // Only aspects the view actually has are cleared. For example, a stencil flag on a depth-only
  // view is dropped, and if nothing is left the call records no clear.
  aspect &= d.aspect;
  if (!aspect) return;
  // colorAttachment is unused for depth and stencil clears.
  VkClearAttachment clear{aspect, 0, {}};
  clear.clearValue.depthStencil = {depth, stencil};
  std::vector<VkClearRect> clear_rects;
  if (rect_count == 0) clear_rects.push_back({area, 0, 1});
  for (UINT i = 0; i < rect_count; ++i) {
    int32_t left = std::max<int32_t>(rects[i].left, 0), top = std::max<int32_t>(rects[i].top, 0);
    int32_t right = std::min<int32_t>(rects[i].right, static_cast<int32_t>(area.extent.width));
    int32_t bottom = std::min<int32_t>(rects[i].bottom, static_cast<int32_t>(area.extent.height));
    if (right <= left || bottom <= top) continue;
    clear_rects.push_back({{{left, top}, {static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)}}, 0, 1});
  }
  if (!clear_rects.empty())
    vkCmdClearAttachments(commands_, 1, &clear, static_cast<uint32_t>(clear_rects.size()), clear_rects.data());
}

void CommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
  if (!Recording("ResourceBarrier")) return;
  bool memory = false;
  for (UINT i = 0; i < count; ++i) {
    const D3D12_RESOURCE_BARRIER& b = barriers[i];
    // An end-only half is skipped, so a split barrier takes full effect at its begin half.
    if (b.Flags & D3D12_RESOURCE_BARRIER_FLAG_END_ONLY) continue;
    if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
      Resource* resource = AsResource(b.Transition.pResource);
      if (!resource) continue;
      // Buffers have no layout, so every buffer transition in the batch is covered by one memory
      // barrier at the end.
      if (resource->is_buffer()) {
        memory = true;
      } else {
        VkImageLayout before = resource->layout();
        TransitionImage(resource, LayoutForState(b.Transition.StateAfter, *resource));
        // If the layout did not change, TransitionImage recorded no barrier, so the memory barrier
        // must still order the accesses.
        if (before == resource->layout()) memory = true;
      }
    } else {
      // Aliasing and UAV barriers order all memory access.
      memory = true;
    }
  }
  // One global barrier serves every buffer, aliasing and UAV barrier in the batch.
  if (memory) MemoryBarrier();
}

// --- pipeline state and root arguments ---

void CommandList::SetPipelineState(ID3D12PipelineState* d3d_state) {
  auto* state = static_cast<PipelineState*>(d3d_state);
  if (!state) return;
  // The pipeline goes into the compute or graphics slot according to its own kind, whichever
  // setter the caller used.
  PipelineState*& slot = state->compute() ? compute_pipeline_ : graphics_pipeline_;
  // A new graphics pipeline may write other formats, so the next draw rebuilds its scope.
  if (!state->compute()) graphics_scope_current_ = false;
  // AddRef comes before Release so that setting the same state again cannot free it.
  state->AddRef();
  if (slot) slot->Release();
  slot = state;
}

void CommandList::SetSignature(BindPoint& point, ID3D12RootSignature* d3d_signature) {
  auto* signature = static_cast<RootSignature*>(d3d_signature);
  // Setting the same signature again keeps all arguments already set. A different signature clears
  // them.
  if (point.signature == signature) return;
  point.signature = signature;
  point.arguments.assign(signature ? signature->parameters().size() : 0, RootArgument{});
  point.constants.assign(signature ? signature->constant_words() : 0, 0);
  point.entries.clear();
  point.first_entry.clear();
  point.table_mask = 0;
  // Every parameter is marked dirty, and epoch 0 forces the tables to be reread, so the first
  // flush fills and pushes every entry.
  point.dirty = ~uint64_t{0};
  point.epoch = 0;
  point.push_needed = true;
  if (!signature) return;
  const auto& parameters = signature->parameters();
  // first_entry[p] is where parameter p's run starts in entries, and a last element closes the
  // final run. A CBV or constants parameter takes one entry, a table takes one per descriptor, and
  // any other type takes none. Example: [constants, table with ranges of 3 and 2, CBV] gives
  // first_entry [0, 1, 6, 7] and 7 entries.
  uint32_t next = 0;
  for (size_t p = 0; p < parameters.size(); ++p) {
    point.first_entry.push_back(next);
    switch (parameters[p].type) {
      case D3D12_ROOT_PARAMETER_TYPE_CBV:
      case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS: next += 1; break;
      case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        for (const TableRange& range : parameters[p].ranges) next += range.count;
        // Parameters past bit 63 set every bit, so any table change rereads all parameters.
        point.table_mask |= p < 64 ? uint64_t{1} << p : ~uint64_t{0};
        break;
      default: break;
    }
  }
  point.first_entry.push_back(next);
  point.entries.assign(next, PushEntry{});
  // Static samplers are appended after the last run. ReadParameter never writes them, so they are
  // pushed unchanged with every push.
  for (const RootSignature::StaticSampler& s : signature->static_samplers()) {
    PushEntry e{};
    e.binding = s.binding;
    e.type = VK_DESCRIPTOR_TYPE_SAMPLER;
    e.present = 1;
    e.sampler = s.sampler;
    point.entries.push_back(e);
  }
}

namespace {
// An index of 64 or more has no bit of its own and marks every parameter dirty. FlushRoot reads
// such parameters on every flush.
uint64_t ParameterBit(UINT index) { return index < 64 ? uint64_t{1} << index : ~uint64_t{0}; }
}  // namespace

void CommandList::SetComputeRootSignature(ID3D12RootSignature* signature) { SetSignature(compute_, signature); }
void CommandList::SetGraphicsRootSignature(ID3D12RootSignature* signature) { SetSignature(graphics_, signature); }

void CommandList::SetTable(BindPoint& point, UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  // An out-of-range index is ignored. The same base again leaves the parameter clean.
  if (index >= point.arguments.size() || point.arguments[index].table == base.ptr) return;
  point.arguments[index].table = base.ptr;
  point.dirty |= ParameterBit(index);
}

void CommandList::SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  SetTable(compute_, index, base);
}
void CommandList::SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  SetTable(graphics_, index, base);
}

void CommandList::SetConstants(BindPoint& point, UINT index, UINT count, const void* data, UINT offset) {
  // Without a signature, constants have nowhere to go and are dropped.
  if (!point.signature || index >= point.arguments.size()) return;
  const RootParameter& parameter = point.signature->parameters()[index];
  // offset and count are in 32-bit words and must lie inside the parameter. For example, a 4-word
  // parameter takes offset 2 with count 2, but not count 3.
  if (parameter.type != D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS || offset + count > parameter.constant_count) {
    LogPrint(kLogError, "d3d12: root constants outside parameter %u", index);
    return;
  }
  // The words are stored now and uploaded only at the next flush, so several calls before a draw
  // cost one upload.
  std::memcpy(point.constants.data() + parameter.constant_offset + offset, data, count * 4);
  // Marks that a new upload span is needed. Spans already used by recorded draws are not
  // overwritten, so each draw keeps the values it saw.
  point.arguments[index].constants_dirty = true;
  point.dirty |= ParameterBit(index);
}

void CommandList::SetComputeRoot32BitConstant(UINT index, UINT value, UINT offset) {
  SetConstants(compute_, index, 1, &value, offset);
}
void CommandList::SetGraphicsRoot32BitConstant(UINT index, UINT value, UINT offset) {
  SetConstants(graphics_, index, 1, &value, offset);
}
void CommandList::SetComputeRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) {
  SetConstants(compute_, index, count, data, offset);
}
void CommandList::SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) {
  SetConstants(graphics_, index, count, data, offset);
}

void CommandList::SetConstantBuffer(BindPoint& point, UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  if (index >= point.arguments.size()) return;
  RootArgument& argument = point.arguments[index];
  // Marked dirty even when the lookup fails, so the stale entry is dropped at the next flush.
  point.dirty |= ParameterBit(index);
  uint64_t offset = 0;
  Resource* buffer = FindBuffer(address, &offset);
  // An address matching no buffer leaves the parameter without a descriptor (present = 0).
  if (!buffer) {
    argument.buffer = VK_NULL_HANDLE;
    return;
  }
  argument.buffer = buffer->buffer();
  argument.offset = offset;
  // A root CBV has no size: give the shader what the buffer holds, up to 64 KiB.
  argument.range = std::min<uint64_t>({buffer->desc().Width - offset, device()->limits().maxUniformBufferRange,
                                       D3D12_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16});
}

void CommandList::SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  SetConstantBuffer(compute_, index, address);
}
void CommandList::SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) {
  SetConstantBuffer(graphics_, index, address);
}

Resource* CommandList::FindBuffer(uint64_t address, uint64_t* offset) {
  // Addresses are never handed out twice, and a buffer a list names must
  // outlive the list, so the entry stays right until the list is reset.
  const AddressCache& cache = address_cache_;
  // Unsigned subtraction: an address below base wraps to a huge value and fails the size test, so
  // one comparison checks both ends. Example: base 0x1000, size 0x100, address 0x1080 gives offset
  // 0x80.
  if (cache.resource && address - cache.base < cache.size) {
    *offset = address - cache.base;
    return cache.resource;
  }
  Resource* buffer = device()->FindAddress(address, offset);
  // The size is kept at no less than 1, so a zero-width buffer still matches at its base address.
  if (buffer) address_cache_ = {address - *offset, std::max<uint64_t>(buffer->desc().Width, 1), buffer};
  return buffer;
}

// Reads root parameter `index` into its run of entries; true when an entry
// changed.
bool CommandList::ReadParameter(BindPoint& point, size_t index, VkPipelineBindPoint bind_point) {
  const RootParameter& parameter = point.signature->parameters()[index];
  RootArgument& argument = point.arguments[index];
  // entry walks the parameter's run in order, one store per descriptor, in the same order
  // SetSignature counted them.
  PushEntry* entry = point.entries.data() + point.first_entry[index];
  bool changed = false;
  auto store = [&](const PushEntry& e) {
    // Raw bytes are compared, which is why make zeroes the whole entry, padding included, before
    // filling it.
    if (std::memcmp(entry, &e, sizeof(PushEntry)) != 0) {
      *entry = e;
      changed = true;
    }
    ++entry;
  };
  auto make = [](uint32_t binding, VkDescriptorType type) {
    PushEntry e;
    std::memset(&e, 0, sizeof(e));
    e.binding = binding;
    e.type = type;
    e.present = 1;
    return e;
  };
  switch (parameter.type) {
    case D3D12_ROOT_PARAMETER_TYPE_CBV: {
      PushEntry e = make(parameter.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
      if (argument.buffer) {
        e.buffer = argument.buffer;
        e.offset = argument.offset;
        e.range = argument.range;
      } else {
        e.present = 0;
      }
      store(e);
      break;
    }
    case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS: {
      PushEntry e = make(parameter.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
      if (argument.constants_dirty) {
        // Constants are padded to whole 16-byte blocks. For example, 5 constants give 20 bytes,
        // rounded to 32. The padding is zeroed below.
        uint64_t size = (parameter.constant_count * 4 + 15) / 16 * 16;
        // Each change gets a new span, valid until the allocator is reset. If the upload fails,
        // the previous buffer stays bound and the constants stay dirty, so the next flush tries
        // again.
        UploadSpan span = allocator_->Upload(size);
        if (span.data) {
          std::memset(span.data, 0, size);
          std::memcpy(span.data, point.constants.data() + parameter.constant_offset, parameter.constant_count * 4);
          argument.buffer = span.buffer;
          argument.offset = span.offset;
          argument.range = size;
          argument.constants_dirty = false;
        }
      }
      e.buffer = argument.buffer;
      e.offset = argument.offset;
      e.range = argument.range;
      store(e);
      break;
    }
    case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
      // A table base is the address of a Descriptor, stored as the handle's ptr value.
      const auto* table = reinterpret_cast<const Descriptor*>(argument.table);
      for (const TableRange& range : parameter.ranges) {
        for (uint32_t i = 0; i < range.count; ++i) {
          const Descriptor* d = table ? &table[range.table_offset + i] : nullptr;
          switch (range.type) {
            case D3D12_DESCRIPTOR_RANGE_TYPE_SRV:
            case D3D12_DESCRIPTOR_RANGE_TYPE_UAV: {
              bool storage = range.type == D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
              PushEntry e = make(range.binding + i,
                                 storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
              // A descriptor whose resource is no longer alive is replaced by a null image, the
              // same as an empty slot.
              if (d && d->view && d->tracking && d->tracking->alive) {
                // Storage images in compute are moved to GENERAL here. For graphics a transition
                // would end the scope that is open at draw time, so their layout is left as it is.
                if (storage && bind_point == VK_PIPELINE_BIND_POINT_COMPUTE)
                  TransitionImage(d->resource, VK_IMAGE_LAYOUT_GENERAL);
                e.view = d->view;
                // A sampled image uses the layout recorded in its tracking data, which
                // TransitionImage keeps up to date.
                e.layout = storage ? VK_IMAGE_LAYOUT_GENERAL : d->tracking->layout;
              } else {
                // The null image matches the descriptor's view type, so it fits the kind of image
                // the shader declares.
                e.view = device()->null_image(d ? d->view_type : VK_IMAGE_VIEW_TYPE_2D).view;
                e.layout = VK_IMAGE_LAYOUT_GENERAL;
              }
              store(e);
              break;
            }
            case D3D12_DESCRIPTOR_RANGE_TYPE_CBV: {
              PushEntry e = make(range.binding + i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
              if (d && d->buffer) {
                e.buffer = d->buffer;
                e.offset = d->offset;
                e.range = d->range;
              } else {
                e.present = 0;
              }
              store(e);
              break;
            }
            case D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER: {
              PushEntry e = make(range.binding + i, VK_DESCRIPTOR_TYPE_SAMPLER);
              // An empty sampler slot gets the sampler made from a zeroed D3D12_SAMPLER_DESC.
              e.sampler = d && d->sampler ? d->sampler : device()->GetSampler(D3D12_SAMPLER_DESC{});
              store(e);
              break;
            }
          }
        }
      }
      break;
    }
    default: break;
  }
  return changed;
}

void CommandList::FlushRoot(BindPoint& point, VkPipelineBindPoint bind_point) {
  RootSignature* signature = point.signature;
  if (!signature) return;
  // The epoch is read before the tables, so a change made while they are
  // read moves it again and the next draw reads them once more.
  const uint64_t epoch = device()->descriptor_epoch();
  // A new epoch marks every table dirty, since any descriptor a table points at may have changed.
  if (epoch != point.epoch) {
    point.dirty |= point.table_mask;
    point.epoch = epoch;
  }
  if (point.dirty != 0) {
    const size_t count = point.arguments.size();
    for (size_t p = 0; p < count; ++p) {
      // Parameters at index 64 or more have no bit and are read on every flush.
      if (p < 64 && !(point.dirty & (uint64_t{1} << p))) continue;
      // A push is recorded only when some entry actually differs from the last one pushed.
      if (ReadParameter(point, p, bind_point)) point.push_needed = true;
    }
    point.dirty = 0;
  }
  if (!point.push_needed) return;

  writes_.clear();
  image_infos_.clear();
  buffer_infos_.clear();
  // Reserving the full size means emplace_back never reallocates, so the pBufferInfo and
  // pImageInfo pointers taken below stay valid until the push.
  image_infos_.reserve(point.entries.size());
  buffer_infos_.reserve(point.entries.size());
  for (const PushEntry& e : point.entries) {
    // Absent entries are left out of the write list, so their bindings are not written.
    if (!e.present) continue;
    // Filled in place: a temporary copied in would be read back in wide
    // loads over narrow stores, which stalls on every write.
    VkWriteDescriptorSet& write = writes_.emplace_back();
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstBinding = e.binding;
    write.descriptorCount = 1;
    write.descriptorType = static_cast<VkDescriptorType>(e.type);
    if (e.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
      VkDescriptorBufferInfo& info = buffer_infos_.emplace_back();
      info.buffer = e.buffer;
      info.offset = e.offset;
      info.range = e.range;
      write.pBufferInfo = &info;
    } else {
      VkDescriptorImageInfo& info = image_infos_.emplace_back();
      info.sampler = e.sampler;
      info.imageView = e.view;
      info.imageLayout = static_cast<VkImageLayout>(e.layout);
      write.pImageInfo = &info;
    }
  }
  // The whole set 0 is pushed each time, static samplers included, not just the changed entries.
  if (!writes_.empty())
    device()->push_descriptor_set()(commands_, bind_point, signature->layout(), 0,
                                    static_cast<uint32_t>(writes_.size()), writes_.data());
  point.push_needed = false;
}

bool CommandList::FlushGraphics() {
  PipelineState* state = graphics_pipeline_;
  // A draw without both a pipeline and a signature is logged and skipped.
  if (!state || !graphics_.signature) {
    LogPrint(kLogError, "d3d12: draw without pipeline state or root signature");
    return false;
  }
  // The scope is rebuilt only after targets, the graphics pipeline or the open scope change.
  // Otherwise the draw stays in the open scope.
  if (!graphics_scope_current_) {
    // Attachments the pipeline does not write are left out of the scope.
    Scope scope;
    const auto& formats = state->color_formats();
    // color_count is the highest slot the pipeline writes, plus 1. Slots it does not write, and
    // slots beyond the bound targets, have no view. Example: formats set only in slots 0 and 2
    // give count 3, with slot 1 empty.
    for (uint32_t i = 0; i < 8; ++i) {
      if (formats[i] == VK_FORMAT_UNDEFINED) continue;
      scope.color_count = i + 1;
      if (i < render_target_count_) {
        const Descriptor& d = render_targets_[i];
        scope.colors[i] = {d.resource, d.view, d.format, d.aspect, d.mip};
      }
    }
    // A depth target is attached only when the pipeline has a depth format.
    if (state->depth_format() != VK_FORMAT_UNDEFINED && depth_target_.view)
      scope.depth = {depth_target_.resource, depth_target_.view, depth_target_.format, depth_target_.aspect,
                     depth_target_.mip};
    BeginScope(scope);
    graphics_scope_current_ = true;
  }
  // The pipeline is bound only when it differs from the last one bound in this buffer.
  if (bound_graphics_ != state->pipeline()) {
    vkCmdBindPipeline(commands_, VK_PIPELINE_BIND_POINT_GRAPHICS, state->pipeline());
    bound_graphics_ = state->pipeline();
  }
  FlushRoot(graphics_, VK_PIPELINE_BIND_POINT_GRAPHICS);
  return true;
}

void CommandList::DrawInstanced(UINT vertex_count, UINT instance_count, UINT first_vertex, UINT first_instance) {
  // FlushGraphics opens the scope, binds the pipeline and pushes descriptors before the draw is
  // recorded.
  if (!Recording("DrawInstanced") || !FlushGraphics()) return;
  vkCmdDraw(commands_, vertex_count, instance_count, first_vertex, first_instance);
}

void CommandList::DrawIndexedInstanced(UINT index_count, UINT instance_count, UINT first_index, INT base_vertex,
                                       UINT first_instance) {
  if (!Recording("DrawIndexedInstanced") || !FlushGraphics()) return;
  vkCmdDrawIndexed(commands_, index_count, instance_count, first_index, base_vertex, first_instance);
}

void CommandList::Dispatch(UINT x, UINT y, UINT z) {
  if (!Recording("Dispatch")) return;
  // A dispatch without both a compute pipeline and a signature is logged and skipped.
  if (!compute_pipeline_ || !compute_.signature) {
    LogPrint(kLogError, "d3d12: dispatch without compute pipeline state or root signature");
    return;
  }
  // Dispatches are recorded outside any rendering scope.
  EndScope();
  if (bound_compute_ != compute_pipeline_->pipeline()) {
    vkCmdBindPipeline(commands_, VK_PIPELINE_BIND_POINT_COMPUTE, compute_pipeline_->pipeline());
    bound_compute_ = compute_pipeline_->pipeline();
  }
  FlushRoot(compute_, VK_PIPELINE_BIND_POINT_COMPUTE);
  vkCmdDispatch(commands_, x, y, z);
}

// --- input assembly, rasterizer, output merger ---

void CommandList::IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) {
  if (!Recording("IASetPrimitiveTopology")) return;
  // The topology is dynamic state, so it takes effect at the next draw without rebinding the
  // pipeline.
  vkCmdSetPrimitiveTopology(commands_, ToVkTopology(topology));
}

void CommandList::IASetVertexBuffers(UINT start, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) {
  if (!Recording("IASetVertexBuffers") || !views) return;
  for (UINT i = 0; i < count; ++i) {
    uint64_t offset = 0;
    // A zero address, or one that matches no buffer, leaves that slot as it was.
    Resource* buffer = views[i].BufferLocation ? device()->FindAddress(views[i].BufferLocation, &offset) : nullptr;
    if (!buffer) continue;  // an unbound slot the pipeline does not read
    VkBuffer handle = buffer->buffer();
    VkDeviceSize size = views[i].SizeInBytes, stride = views[i].StrideInBytes, vk_offset = offset;
    // Slots are bound one at a time because unmatched views in the middle are skipped. Size and
    // stride come from the view as dynamic state.
    vkCmdBindVertexBuffers2(commands_, start + i, 1, &handle, &vk_offset, &size, &stride);
  }
}

void CommandList::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) {
  if (!Recording("IASetIndexBuffer") || !view) return;
  uint64_t offset = 0;
  Resource* buffer = device()->FindAddress(view->BufferLocation, &offset);
  if (!buffer) return;
  // Any format other than R32_UINT is treated as 16-bit indices.
  vkCmdBindIndexBuffer(commands_, buffer->buffer(), offset,
                       view->Format == DXGI_FORMAT_R32_UINT ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
}

void CommandList::RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) {
  if (!Recording("RSSetViewports") || count == 0) return;
  std::array<VkViewport, 16> vk{};
  // At most 16 viewports are kept.
  count = std::min<UINT>(count, 16);
  for (UINT i = 0; i < count; ++i) {
    const D3D12_VIEWPORT& v = viewports[i];
    // Flipped: Direct3D's clip-space Y points up.
    vk[i] = {v.TopLeftX, v.TopLeftY + v.Height, v.Width, -v.Height, v.MinDepth, v.MaxDepth};
  }
  vkCmdSetViewportWithCount(commands_, count, vk.data());
}

void CommandList::RSSetScissorRects(UINT count, const D3D12_RECT* rects) {
  if (!Recording("RSSetScissorRects") || count == 0) return;
  std::array<VkRect2D, 16> vk{};
  count = std::min<UINT>(count, 16);
  for (UINT i = 0; i < count; ++i) {
    // Negative left and top clamp to 0, and a right or bottom below them gives a zero-sized rect
    // instead of a wrapped size.
    int32_t left = std::max<int32_t>(rects[i].left, 0), top = std::max<int32_t>(rects[i].top, 0);
    int32_t right = std::max<int32_t>(rects[i].right, left), bottom = std::max<int32_t>(rects[i].bottom, top);
    vk[i] = {{left, top}, {static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)}};
  }
  vkCmdSetScissorWithCount(commands_, count, vk.data());
}

void CommandList::OMSetBlendFactor(const FLOAT factor[4]) {
  if (!Recording("OMSetBlendFactor")) return;
  const float ones[4] = {1, 1, 1, 1};
  // A null factor sets all four blend constants to 1.
  vkCmdSetBlendConstants(commands_, factor ? factor : ones);
}

void CommandList::OMSetStencilRef(UINT reference) {
  if (!Recording("OMSetStencilRef")) return;
  vkCmdSetStencilReference(commands_, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
}

// --- copies ---

void CommandList::CopyBufferRegion(ID3D12Resource* dst, UINT64 dst_offset, ID3D12Resource* src, UINT64 src_offset,
                                   UINT64 size) {
  if (!Recording("CopyBufferRegion") || !dst || !src || size == 0) return;
  // Copies are recorded outside any rendering scope. The caller's barriers order them.
  EndScope();
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(commands_, AsResource(src)->buffer(), AsResource(dst)->buffer(), 1, &region);
}

void CommandList::CopyBufferTexture(Resource* buffer, const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& footprint,
                                    Resource* image, UINT subresource, bool to_image, const VkOffset3D& image_offset,
                                    const D3D12_BOX* box, const VkOffset3D& buffer_texel) {
  Subresource s = Decompose(*image, subresource);
  CopyElement element;
  // The footprint's format is used unless it is UNKNOWN, in which case the image's format is used.
  DXGI_FORMAT format = footprint.Footprint.Format != DXGI_FORMAT_UNKNOWN ? footprint.Footprint.Format
                                                                         : image->desc().Format;
  // First tries the image's own format for the plane being copied, then falls back to the
  // footprint's format at plane 0.
  if (!CopyElementOf(image->desc().Format, s.plane, &element) && !CopyElementOf(format, 0, &element)) {
    LogPrint(kLogError, "d3d12: copy with an unknown format %d", format);
    return;
  }
  // The region: a box of the buffer footprint (to an image) or of the image.
  VkOffset3D region_offset = box ? VkOffset3D{static_cast<int32_t>(box->left), static_cast<int32_t>(box->top),
                                              static_cast<int32_t>(box->front)}
                                 : VkOffset3D{0, 0, 0};
  // Without a box, the region is the whole footprint.
  VkExtent3D extent = box ? VkExtent3D{box->right - box->left, box->bottom - box->top, box->back - box->front}
                          : VkExtent3D{footprint.Footprint.Width, footprint.Footprint.Height, footprint.Footprint.Depth};
  // For an upload the box lies in the buffer and image_offset places it in the image. For a
  // read-back the box lies in the image and buffer_texel places it in the footprint.
  VkOffset3D in_image = to_image ? image_offset : region_offset;
  VkOffset3D in_buffer = to_image ? region_offset : buffer_texel;
  // A read-back without a box copies the whole mip.
  if (!to_image && !box) {
    VkExtent3D mip = image->MipExtent(s.mip);
    extent = mip;
  }
  // Block-compressed copies may stop at the image edge inside a block.
  VkExtent3D mip = image->MipExtent(s.mip);
  // The extent is clipped to what remains of the mip past the offset. For example, a 6x6 mip with
  // 4x4 blocks has an 8-wide footprint, and the copy is clipped to 6.
  extent.width = std::min<uint32_t>(extent.width, mip.width - std::min<uint32_t>(mip.width, in_image.x));
  extent.height = std::min<uint32_t>(extent.height, mip.height - std::min<uint32_t>(mip.height, in_image.y));
  extent.depth = std::min<uint32_t>(extent.depth, mip.depth - std::min<uint32_t>(mip.depth, in_image.z));
  // A region clipped to nothing records no copy.
  if (!extent.width || !extent.height || !extent.depth) return;

  const D3D12_SUBRESOURCE_FOOTPRINT& f = footprint.Footprint;
  // Rows per slice are counted in blocks. For example, height 6 with 4-texel blocks gives 2 rows.
  uint32_t rows_per_slice = (f.Height + element.block - 1) / element.block;
  VkBufferImageCopy region{};
  // The texel offset in the footprint becomes bytes: whole slices, then block rows, then blocks
  // times their size.
  region.bufferOffset = footprint.Offset + uint64_t(in_buffer.z) * f.RowPitch * rows_per_slice +
                        uint64_t(in_buffer.y / element.block) * f.RowPitch +
                        uint64_t(in_buffer.x / element.block) * element.bytes;
  // Vulkan wants the row length in texels. For example, a RowPitch of 256 with 8-byte 4x4 blocks
  // gives 256 / 8 * 4 = 128.
  region.bufferRowLength = f.RowPitch / element.bytes * element.block;
  region.bufferImageHeight = rows_per_slice * element.block;
  region.imageSubresource = {s.aspect, s.mip, s.layer, 1};
  region.imageOffset = in_image;
  region.imageExtent = extent;
  EndScope();
  if (to_image) {
    VkImageLayout layout = CopyLayout(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkCmdCopyBufferToImage(commands_, buffer->buffer(), image->image(), layout, 1, &region);
  } else {
    VkImageLayout layout = CopyLayout(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    vkCmdCopyImageToBuffer(commands_, image->image(), layout, buffer->buffer(), 1, &region);
  }
}

void CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dst_x, UINT dst_y, UINT dst_z,
                                    const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* src_box) {
  if (!Recording("CopyTextureRegion") || !dst || !src) return;
  Resource* dst_resource = AsResource(dst->pResource);
  Resource* src_resource = AsResource(src->pResource);
  if (!dst_resource || !src_resource) return;
  VkOffset3D dst_offset{static_cast<int32_t>(dst_x), static_cast<int32_t>(dst_y), static_cast<int32_t>(dst_z)};
  bool dst_image = dst->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  bool src_image = src->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  // Buffer to image.
  if (dst_image && !src_image) {
    CopyBufferTexture(src_resource, src->PlacedFootprint, dst_resource, dst->SubresourceIndex, true, dst_offset,
                      src_box, {});
  } else if (!dst_image && src_image) {
    // Image to buffer. dst_x, dst_y and dst_z place the region inside the destination footprint.
    CopyBufferTexture(dst_resource, dst->PlacedFootprint, src_resource, src->SubresourceIndex, false, {}, src_box,
                      dst_offset);
  } else if (dst_image && src_image) {
    Subresource d = Decompose(*dst_resource, dst->SubresourceIndex);
    Subresource s = Decompose(*src_resource, src->SubresourceIndex);
    // Without a box, the whole source mip is copied.
    VkExtent3D extent = src_resource->MipExtent(s.mip);
    VkOffset3D src_offset{0, 0, 0};
    if (src_box) {
      src_offset = {static_cast<int32_t>(src_box->left), static_cast<int32_t>(src_box->top),
                    static_cast<int32_t>(src_box->front)};
      extent = {src_box->right - src_box->left, src_box->bottom - src_box->top, src_box->back - src_box->front};
    }
    VkExtent3D dst_mip = dst_resource->MipExtent(d.mip);
    // The extent is clipped to what fits in the destination mip past dst_x, dst_y and dst_z.
    extent.width = std::min<uint32_t>(extent.width, dst_mip.width - std::min<uint32_t>(dst_mip.width, dst_x));
    extent.height = std::min<uint32_t>(extent.height, dst_mip.height - std::min<uint32_t>(dst_mip.height, dst_y));
    extent.depth = std::min<uint32_t>(extent.depth, dst_mip.depth - std::min<uint32_t>(dst_mip.depth, dst_z));
    if (!extent.width || !extent.height || !extent.depth) return;
    EndScope();
    // The source is moved before the destination. Each call uses the layout the image is in after
    // its own transition.
    VkImageLayout src_layout = CopyLayout(src_resource, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkImageLayout dst_layout = CopyLayout(dst_resource, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy region{{s.aspect, s.mip, s.layer, 1}, src_offset, {d.aspect, d.mip, d.layer, 1}, dst_offset, extent};
    vkCmdCopyImage(commands_, src_resource->image(), src_layout, dst_resource->image(), dst_layout, 1, &region);
  } else {
    NotImplemented("CopyTextureRegion between two footprints");
  }
}

void CommandList::CopyResource(ID3D12Resource* d3d_dst, ID3D12Resource* d3d_src) {
  if (!Recording("CopyResource") || !d3d_dst || !d3d_src) return;
  Resource* dst = AsResource(d3d_dst);
  Resource* src = AsResource(d3d_src);
  EndScope();
  if (dst->is_buffer() && src->is_buffer()) {
    // Buffers copy from offset 0 for the smaller of the two widths.
    VkBufferCopy region{0, 0, std::min(dst->desc().Width, src->desc().Width)};
    vkCmdCopyBuffer(commands_, src->buffer(), dst->buffer(), 1, &region);
    return;
  }
  // A copy between a buffer and an image records nothing.
  if (dst->is_buffer() || src->is_buffer()) return;
  VkImageLayout src_layout = CopyLayout(src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkImageLayout dst_layout = CopyLayout(dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  std::vector<VkImageCopy> regions;
  uint32_t mips = std::min(src->mip_levels(), dst->mip_levels());
  for (uint32_t mip = 0; mip < mips; ++mip) {
    // Every mip and layer the two images have in common is copied, using each source mip's full
    // extent.
    VkImageSubresourceLayers s{src->aspects(), mip, 0, std::min(src->array_layers(), dst->array_layers())};
    VkImageSubresourceLayers d = s;
    d.aspectMask = dst->aspects();
    regions.push_back({s, {0, 0, 0}, d, {0, 0, 0}, src->MipExtent(mip)});
  }
  vkCmdCopyImage(commands_, src->image(), src_layout, dst->image(), dst_layout, static_cast<uint32_t>(regions.size()),
                 regions.data());
}

// --- queries ---

void CommandList::BeginQuery(ID3D12QueryHeap* d3d_heap, D3D12_QUERY_TYPE type, UINT index) {
  if (!Recording("BeginQuery") || !d3d_heap) return;
  auto* heap = static_cast<QueryHeap*>(d3d_heap);
  // Only occlusion heaps can begin a query, and an index past the heap is ignored.
  if (index >= heap->count() || heap->type() != D3D12_QUERY_HEAP_TYPE_OCCLUSION) return;
  EndScope();
  // Each query is reset in the command buffer right before use, because a Vulkan query must be
  // reset before it begins.
  vkCmdResetQueryPool(commands_, heap->pool(), index, 1);
  vkCmdBeginQuery(commands_, heap->pool(), index,
                  type == D3D12_QUERY_TYPE_OCCLUSION ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
}

void CommandList::EndQuery(ID3D12QueryHeap* d3d_heap, D3D12_QUERY_TYPE type, UINT index) {
  if (!Recording("EndQuery") || !d3d_heap) return;
  auto* heap = static_cast<QueryHeap*>(d3d_heap);
  if (index >= heap->count()) return;
  EndScope();
  // Timestamps have no begin, so the slot is reset and written here.
  if (type == D3D12_QUERY_TYPE_TIMESTAMP) {
    vkCmdResetQueryPool(commands_, heap->pool(), index, 1);
    vkCmdWriteTimestamp2(commands_, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, heap->pool(), index);
  } else {
    vkCmdEndQuery(commands_, heap->pool(), index);
  }
  // Set while recording, not on the GPU. ResolveQueryData reads it to decide whether a slot has
  // any result to copy.
  heap->ended[index] = true;
}

void CommandList::ResolveQueryData(ID3D12QueryHeap* d3d_heap, D3D12_QUERY_TYPE, UINT first, UINT count,
                                   ID3D12Resource* dst, UINT64 dst_offset) {
  if (!Recording("ResolveQueryData") || !d3d_heap || !dst) return;
  auto* heap = static_cast<QueryHeap*>(d3d_heap);
  if (first + count > heap->count()) return;
  EndScope();
  // The first barrier makes earlier query writes land before the copies. The second one, after the
  // loop, makes the copies visible to later reads of the buffer.
  MemoryBarrier();
  VkBuffer buffer = AsResource(dst)->buffer();
  for (UINT i = 0; i < count; ++i) {
    // Each result takes 8 bytes at dst_offset + i * 8.
    uint64_t at = dst_offset + uint64_t{i} * 8;
    if (heap->ended[first + i]) {
      // Copies wait for the result and write it as a 64-bit value.
      vkCmdCopyQueryPoolResults(commands_, heap->pool(), first + i, 1, buffer, at, 8,
                                VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    } else {
      // A slot that was never ended reads as zero.
      vkCmdFillBuffer(commands_, buffer, at, 8, 0);
    }
  }
  MemoryBarrier();
}

// --- not used by the program ---

void CommandList::CopyTiles(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*, const D3D12_TILE_REGION_SIZE*,
                            ID3D12Resource*, UINT64, D3D12_TILE_COPY_FLAGS) {
  // These entry points record no commands. Each only calls NotImplemented with the name of its
  // interface method.
  NotImplemented("ID3D12GraphicsCommandList::CopyTiles");
}
void CommandList::ResolveSubresource(ID3D12Resource*, UINT, ID3D12Resource*, UINT, DXGI_FORMAT) {
  NotImplemented("ID3D12GraphicsCommandList::ResolveSubresource");
}
void CommandList::ExecuteBundle(ID3D12GraphicsCommandList*) {
  NotImplemented("ID3D12GraphicsCommandList::ExecuteBundle");
}
void CommandList::SetComputeRootShaderResourceView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) {
  NotImplemented("ID3D12GraphicsCommandList::SetComputeRootShaderResourceView");
}
void CommandList::SetGraphicsRootShaderResourceView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) {
  NotImplemented("ID3D12GraphicsCommandList::SetGraphicsRootShaderResourceView");
}
void CommandList::SetComputeRootUnorderedAccessView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) {
  NotImplemented("ID3D12GraphicsCommandList::SetComputeRootUnorderedAccessView");
}
void CommandList::SetGraphicsRootUnorderedAccessView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) {
  NotImplemented("ID3D12GraphicsCommandList::SetGraphicsRootUnorderedAccessView");
}
void CommandList::SOSetTargets(UINT, UINT, const D3D12_STREAM_OUTPUT_BUFFER_VIEW*) {
  NotImplemented("ID3D12GraphicsCommandList::SOSetTargets");
}
void CommandList::ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE,
                                               ID3D12Resource*, const UINT[4], UINT, const D3D12_RECT*) {
  NotImplemented("ID3D12GraphicsCommandList::ClearUnorderedAccessViewUint");
}
void CommandList::ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE,
                                                ID3D12Resource*, const FLOAT[4], UINT, const D3D12_RECT*) {
  NotImplemented("ID3D12GraphicsCommandList::ClearUnorderedAccessViewFloat");
}
void CommandList::DiscardResource(ID3D12Resource*, const D3D12_DISCARD_REGION*) {
  NotImplemented("ID3D12GraphicsCommandList::DiscardResource");
}
void CommandList::SetPredication(ID3D12Resource*, UINT64, D3D12_PREDICATION_OP) {
  NotImplemented("ID3D12GraphicsCommandList::SetPredication");
}
void CommandList::ExecuteIndirect(ID3D12CommandSignature*, UINT, ID3D12Resource*, UINT64, ID3D12Resource*, UINT64) {
  NotImplemented("ID3D12GraphicsCommandList::ExecuteIndirect");
}

}  // namespace d3d12
