#pragma once

#include "platform/d3d12/descriptor_heap.h"
#include "platform/d3d12/device.h"

#include <array>
#include <vector>

namespace d3d12 {

// Only pointers to these types are held here, so forward declarations are enough.
class CommandAllocator;
class PipelineState;
class Resource;
class RootSignature;

// Records straight into a Vulkan command buffer. Render-target bindings
// open dynamic-rendering scopes lazily at the first draw or clear and
// close them before anything that may not run inside one. Descriptor
// tables are read at each draw and pushed when what they hold changed.
class CommandList final : public DeviceChild<ID3D12GraphicsCommandList> {
 public:
  // The constructor is private, so this factory is the only way to make a list; the new object
  // comes back through out, and the HRESULT carries any failure.
  static HRESULT Create(Device* device, D3D12_COMMAND_LIST_TYPE type, CommandAllocator* allocator,
                        PipelineState* initial_state, CommandList** out);

  VkCommandBuffer commands() const { return commands_; }
  // closed_ starts out true, so a list that has never recorded reports itself closed.
  bool closed() const { return closed_; }

  // ID3D12CommandList
  D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return type_; }

  // ID3D12GraphicsCommandList
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial_state) override;
  void STDMETHODCALLTYPE ClearState(ID3D12PipelineState*) override;
  void STDMETHODCALLTYPE DrawInstanced(UINT vertex_count, UINT instance_count, UINT first_vertex,
                                       UINT first_instance) override;
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT index_count, UINT instance_count, UINT first_index,
                                              INT base_vertex, UINT first_instance) override;
  void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override;
  void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* dst, UINT64 dst_offset, ID3D12Resource* src,
                                          UINT64 src_offset, UINT64 size) override;
  void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dst_x, UINT dst_y,
                                           UINT dst_z, const D3D12_TEXTURE_COPY_LOCATION* src,
                                           const D3D12_BOX* src_box) override;
  void STDMETHODCALLTYPE CopyResource(ID3D12Resource* dst, ID3D12Resource* src) override;
  void STDMETHODCALLTYPE CopyTiles(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                   const D3D12_TILE_REGION_SIZE*, ID3D12Resource*, UINT64,
                                   D3D12_TILE_COPY_FLAGS) override;
  void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource*, UINT, ID3D12Resource*, UINT, DXGI_FORMAT) override;
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) override;
  void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) override;
  void STDMETHODCALLTYPE RSSetScissorRects(UINT count, const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT factor[4]) override;
  void STDMETHODCALLTYPE OMSetStencilRef(UINT reference) override;
  void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState* state) override;
  void STDMETHODCALLTYPE ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override;
  void STDMETHODCALLTYPE ExecuteBundle(ID3D12GraphicsCommandList*) override;
  // The body is empty and no heap is stored, so anything that later reads table handles must work
  // without a bound heap.
  void STDMETHODCALLTYPE SetDescriptorHeaps(UINT, ID3D12DescriptorHeap* const*) override {}
  void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature* signature) override;
  void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature* signature) override;
  void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
  void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
  void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT index, UINT value, UINT offset) override;
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT index, UINT value, UINT offset) override;
  void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) override;
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) override;
  void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void STDMETHODCALLTYPE SetComputeRootShaderResourceView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) override;
  void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) override;
  void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) override;
  void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) override;
  void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) override;
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) override;
  void STDMETHODCALLTYPE SOSetTargets(UINT, UINT, const D3D12_STREAM_OUTPUT_BUFFER_VIEW*) override;
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets,
                                            BOOL single_range, const D3D12_CPU_DESCRIPTOR_HANDLE* depth) override;
  void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags, FLOAT depth,
                                               UINT8 stencil, UINT rect_count, const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4],
                                               UINT rect_count, const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE,
                                                      ID3D12Resource*, const UINT[4], UINT, const D3D12_RECT*) override;
  void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE,
                                                       ID3D12Resource*, const FLOAT[4], UINT, const D3D12_RECT*) override;
  void STDMETHODCALLTYPE DiscardResource(ID3D12Resource*, const D3D12_DISCARD_REGION*) override;
  void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
  void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
  void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT first, UINT count,
                                          ID3D12Resource* dst, UINT64 dst_offset) override;
  void STDMETHODCALLTYPE SetPredication(ID3D12Resource*, UINT64, D3D12_PREDICATION_OP) override;
  // Debug markers and events are accepted and dropped; these three bodies write nothing to the
  // command buffer.
  void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE EndEvent() override {}
  void STDMETHODCALLTYPE ExecuteIndirect(ID3D12CommandSignature*, UINT, ID3D12Resource*, UINT64, ID3D12Resource*,
                                         UINT64) override;

 protected:
  // Accepts the graphics list interface and each of its bases, and nothing else, so no later
  // ID3D12GraphicsCommandList revision is reported as supported.
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12GraphicsCommandList, ID3D12CommandList, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  // One colour or depth image as a rendering scope sees it. Equality checks only view and
  // resource, so two attachments that differ only in format, aspect or mip compare equal.
  struct Attachment {
    Resource* resource = nullptr;
    VkImageView view = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags aspect = 0;
    uint32_t mip = 0;
    bool operator==(const Attachment& o) const { return view == o.view && resource == o.resource; }
  };
  // The attachment set of one rendering scope. Equality reads only the first color_count colours,
  // so stale slots past the count never make two scopes differ: two scopes with color_count 2 are
  // equal when colors[0..1] and depth match, whatever colors[2..7] hold.
  struct Scope {
    // Eight slots, the D3D12 limit on render targets bound at once.
    std::array<Attachment, 8> colors{};
    uint32_t color_count = 0;
    Attachment depth{};
    bool operator==(const Scope& o) const {
      return color_count == o.color_count && depth == o.depth &&
             std::equal(colors.begin(), colors.begin() + color_count, o.colors.begin());
    }
  };
  // One entry of a push-descriptor write, kept to see whether a draw
  // needs new descriptors. Plain data without padding, compared bytewise.
  struct PushEntry {
    uint32_t binding;
    uint32_t type;  // VkDescriptorType
    uint32_t present;  // 0: nothing to push for this binding now
    // Brings the four 32-bit fields to 16 bytes, so the 8-byte fields after them start aligned
    // with no compiler padding. The struct is 64 bytes, and padding bytes would hold indeterminate
    // values that break the bytewise compare.
    uint32_t unused;
    VkImageView view;
    // Held as 64 bits rather than as the enum, so no padding appears before sampler.
    uint64_t layout;  // VkImageLayout
    VkSampler sampler;
    VkBuffer buffer;
    uint64_t offset;
    uint64_t range;
  };
  // What one root parameter holds at the moment; which fields apply depends on the parameter's
  // kind in the bound signature.
  struct RootArgument {
    uint64_t table = 0;  // descriptor address of a table
    VkBuffer buffer = VK_NULL_HANDLE;  // root CBV or uploaded constants
    uint64_t offset = 0;
    uint64_t range = 0;
    // Starts true, so a new argument counts as changed before anything is written to it.
    bool constants_dirty = true;
  };
  // Root arguments and what was last pushed for them. Each parameter owns a
  // fixed run of `entries`; a draw reads again only the parameters marked
  // dirty (all tables when the device's descriptor epoch moved) and pushes
  // only when an entry changed.
  struct BindPoint {
    RootSignature* signature = nullptr;
    // Indexed by root parameter, like first_entry and the bits of dirty.
    std::vector<RootArgument> arguments;
    std::vector<uint32_t> constants;
    std::vector<PushEntry> entries;
    // Parameter p owns entries[first_entry[p]] up to entries[first_entry[p+1]]. With 2, 0 and 3
    // entries per parameter this holds {0, 2, 2, 5}, and the second parameter's range is empty.
    std::vector<uint32_t> first_entry;  // per parameter, and one past the last
    // One bit can't name each parameter past the 64th, so with more than 64 parameters any change
    // has to mark them all.
    uint64_t dirty = 0;        // bit p: parameter p (every bit when more than 64)
    // Ands with dirty when the epoch moved, selecting just the tables to read again.
    uint64_t table_mask = 0;   // the descriptor-table parameters
    uint64_t epoch = 0;        // descriptor epoch the tables were read at
    bool push_needed = false;
  };
  // The last buffer a root CBV named, so repeated binds within one buffer
  // skip the device's address map.
  struct AddressCache {
    // A GPU-address range [base, base + size) and its buffer. With base 0x10000 and size 0x1000,
    // the address 0x10400 lies inside at offset 0x400 and 0x11000 lies outside. A zero size covers
    // no address.
    uint64_t base = 0;
    uint64_t size = 0;
    Resource* resource = nullptr;
  };

  explicit CommandList(Device* device) : DeviceChild(device) {}
  // Private, so callers cannot delete a list directly.
  ~CommandList() override;

  bool Recording(const char* what);
  void ResetState();
  void EndScope();
  void BeginScope(const Scope& scope);
  Scope BoundScope() const;
  VkRect2D ScopeArea(const Scope& scope) const;
  void TransitionImage(Resource* resource, VkImageLayout layout);
  VkImageLayout CopyLayout(Resource* resource, VkImageLayout wanted);
  void MemoryBarrier();
  bool FlushGraphics();
  void FlushRoot(BindPoint& point, VkPipelineBindPoint bind_point);
  bool ReadParameter(BindPoint& point, size_t index, VkPipelineBindPoint bind_point);
  // Returns the buffer that holds a GPU virtual address and stores the byte offset into it through
  // offset; address_cache_ stands in front of the device's lookup.
  Resource* FindBuffer(uint64_t address, uint64_t* offset);
  void SetSignature(BindPoint& point, ID3D12RootSignature* signature);
  // Shared by the compute and graphics forms of each root setter; the BindPoint argument picks
  // which state changes.
  void SetTable(BindPoint& point, UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base);
  void SetConstants(BindPoint& point, UINT index, UINT count, const void* data, UINT offset);
  void SetConstantBuffer(BindPoint& point, UINT index, D3D12_GPU_VIRTUAL_ADDRESS address);
  // One routine serves both directions of a buffer-texture copy; to_image chooses which side is
  // the destination.
  void CopyBufferTexture(Resource* buffer, const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& footprint, Resource* image,
                         UINT subresource, bool to_image, const VkOffset3D& image_offset, const D3D12_BOX* box,
                         const VkOffset3D& buffer_texel);

  D3D12_COMMAND_LIST_TYPE type_ = D3D12_COMMAND_LIST_TYPE_DIRECT;
  CommandAllocator* allocator_ = nullptr;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
  // Defaults to closed; see closed().
  bool closed_ = true;

  // The PipelineState last set for each kind, kept apart from the VkPipeline that the command
  // buffer has bound.
  PipelineState* graphics_pipeline_ = nullptr;
  PipelineState* compute_pipeline_ = nullptr;
  // What was last bound on the command buffer, which may trail the pipeline state set last.
  VkPipeline bound_graphics_ = VK_NULL_HANDLE;
  VkPipeline bound_compute_ = VK_NULL_HANDLE;
  BindPoint graphics_;
  BindPoint compute_;

  // Descriptors as passed to OMSetRenderTargets; only the first render_target_count_ of them
  // count, mirroring Scope::colors.
  std::array<Descriptor, 8> render_targets_{};
  uint32_t render_target_count_ = 0;
  Descriptor depth_target_{};

  // Tracks whether a dynamic-rendering scope is open now, and scope_ records which attachments it
  // has.
  bool scope_open_ = false;
  Scope scope_{};
  // The open scope is the one FlushGraphics built for the bound pipeline
  // and targets; anything that changes either or ends the scope clears it.
  bool graphics_scope_current_ = false;
  // Begins empty, with size 0, so it covers no address.
  AddressCache address_cache_;

  // Scratch storage for push-descriptor writes. Each VkWriteDescriptorSet points into image_infos_
  // or buffer_infos_, so those vectors must not grow after the pointers are taken.
  std::vector<VkWriteDescriptorSet> writes_;
  std::vector<VkDescriptorImageInfo> image_infos_;
  std::vector<VkDescriptorBufferInfo> buffer_infos_;
};

}  // namespace d3d12
