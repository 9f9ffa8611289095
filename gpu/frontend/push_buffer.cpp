/*
 * Implements the push-buffer side of the device. WalkPushBuffer reads the method packets the game
 * wrote into the push buffer since the last walk and applies only some of them to the device
 * state: shadowed 0x17CC, constant loads, visibility tests and immediate-mode vertices.
 * RunPushedCommands runs a command buffer the game built itself, and also turns inline vertex
 * words into draws. Immediate and inline vertices reach the backend through DrawUserVertices,
 * which copies them into a 4 MiB guest ring whose two halves are fenced before reuse. State lives
 * in function-local singletons that ForgetGuestAllocationsForTest resets.
 */
#include "gpu/frontend/push_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/log.h"
#include "gpu/d3d12/vertex_format.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/device_state.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/state_setters.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace gpu {
namespace {

// 64 KiB, the smallest push buffer ResetPushBuffer leaves in place.
constexpr uint32_t kMinPushSize = 0x10000;
constexpr uint32_t kRingSize = 0x400000;
// 1 << 21 is 2 MiB, half of kRingSize, so shifting a ring offset by this gives its half, 0 or 1.
constexpr uint32_t kRingHalfShift = 21;
// 2 MiB, one ring half; it is already a multiple of 64, so rounding a capped copy never exceeds
// it.
constexpr uint32_t kMaxUserCopy = 0x200000;
// A command buffer of the game is a few hundred KB at most; a longer run is
// a broken length and is refused rather than walked for seconds.
constexpr uint64_t kMaxPushedBytes = 0x4000000;

// Words pushed with method 0x1818 between the begin and end of an inline primitive in
// RunPushedCommands.
std::vector<uint32_t>& InlineVertexData() {
  static std::vector<uint32_t> data;
  return data;
}

// ring and buffer_header are guest addresses; position is the byte offset of the next free slot;
// fences holds the last fence inserted for each half.
struct UserVertexRing {
  uint32_t ring = 0;
  uint32_t buffer_header = 0;
  uint32_t position = 0;
  uint32_t fences[2] = {};
};

UserVertexRing& VertexRing() {
  static UserVertexRing ring;
  return ring;
}

std::atomic<uint32_t> stop_lines{0};
std::atomic<uint32_t> array_draw_lines{0};
std::atomic<uint32_t> dropped_lines{0};

float WordAsFloat(uint32_t word) {
  float f;
  std::memcpy(&f, &word, 4);
  return f;
}

// Writes one component at the cursor, then advances, moving to the next constant after component
// 3; from {5, 3} it writes constant 5's last component and becomes {6, 0}. Indices above 191 are
// not stored, but the cursor still advances.
void LoadConstantWord(uint32_t value) {
  ConstantLoadCursor& cursor = ConstantCursor();
  if (cursor.index <= 191) {
    std::memcpy(&GlobalDeviceState().vertex_constants[cursor.index][cursor.component], &value, 4);
  }
  if (++cursor.component == 4) {
    cursor.component = 0;
    ++cursor.index;
  }
}

// The current attribute values are kept, so attributes not written in the new primitive carry
// over; only the mask and collected vertices are cleared.
void BeginImmediate(uint32_t primitive) {
  ImmediateVertexState& immediate = ImmediateVertices();
  immediate.primitive = primitive;
  immediate.collected_mask = 0;
  immediate.vertices.clear();
}

// The low 24 bits of the method value are taken as a physical address and mapped to its virtual
// address.
uint32_t EndVisibilityAddress(uint32_t value) { return kernel::PhysicalToVirtual(value & 0xFFFFFF); }

}  // namespace

ConstantLoadCursor& ConstantCursor() {
  static ConstantLoadCursor cursor;
  return cursor;
}

ImmediateVertexState& ImmediateVertices() {
  static ImmediateVertexState state;
  return state;
}

void ForgetGuestAllocationsForTest() {
  VertexRing() = {};
  PushBuffer() = {};
  HostHeaders() = {};
  ImmediateVertices() = {};
  ConstantCursor() = {};
  InlineVertexData().clear();
}

// Reallocates only a buffer smaller than 64 KiB, so a larger one from sub_00484690 is kept. The
// limit sits 4096 bytes before the end; with base 0x1000000 and size 0x10000 it is 0x100F000.
// walked_to restarts at the base so the next walk begins at the new put.
uint32_t ResetPushBuffer() {
  PushBufferState& push = PushBuffer();
  if (push.push_size < kMinPushSize) {
    if (push.push_base != 0) kernel::FreeContiguousMemory(push.push_base);
    push.push_base = kernel::AllocateContiguousMemory(kMinPushSize, 0, 0xFFFFFFFF, 4096);
    push.push_size = kMinPushSize;
  }
  kernel::WriteGuestU32(guest::kPushPut, push.push_base);
  kernel::WriteGuestU32(guest::kPushLimit, push.push_base + push.push_size - 4096);
  push.walked_to = push.push_base;
  return push.push_base;
}

bool WriteMethod(uint32_t m, uint32_t v) {
  ImmediateVertexState& s = ImmediateVertices();
  const bool open = s.primitive != 0;
  // Appends a snapshot of all 16 attributes, 64 floats, as one completed vertex.
  auto complete = [&] {
    const size_t at = s.vertices.size();
    s.vertices.resize(at + 64);
    std::memcpy(s.vertices.data() + at, s.attributes, sizeof s.attributes);
  };
  // Values are always stored, but the attribute joins the mask only while a primitive is open, so
  // writes outside a primitive set current values without adding attributes to the derived layout.
  auto set = [&](uint32_t attribute, uint32_t component, float value) {
    s.attributes[attribute][component] = value;
    if (open) s.collected_mask |= 1u << attribute;
  };

  // A nonzero value begins a primitive of that type; zero draws the collected vertices.
  if (m == 0x17FC) {
    if (v != 0) {
      BeginImmediate(v);
    } else {
      DrawImmediateVertices();
    }
    return true;
  }
  // Two floats per attribute at 8-byte spacing: 0x1894 gives attribute (0x94 & 0x78) / 8 = 2, and
  // bit 2 set selects component 1. Components 2 and 3 are reset to 0 and 1, and writing attribute
  // 0's second component completes a vertex.
  if (m >= 0x1880 && m <= 0x18FF) {
    const uint32_t a = (m & 0x78) / 8;
    set(a, (m & 4) ? 1 : 0, WordAsFloat(v));
    s.attributes[a][2] = 0.0f;
    s.attributes[a][3] = 1.0f;
    if (open && a == 0 && (m & 4)) complete();
    return true;
  }
  // Four packed bytes become components 0 to 3, each divided by 255, so 0xFF000080 gives about
  // 0.502 for component 0 and 1.0 for component 3.
  if (m >= 0x1940 && m <= 0x197F) {
    const uint32_t a = (m & 0x3C) / 4;
    for (uint32_t k = 0; k < 4; ++k) set(a, k, static_cast<float>((v >> (8 * k)) & 0xFF) / 255.0f);
    if (open && a == 0) complete();
    return true;
  }
  // Four floats per attribute at 16-byte spacing; 0x1A0C is attribute 0, component 3, and
  // completes a vertex.
  if (m >= 0x1A00 && m <= 0x1AFF) {
    const uint32_t a = (m & 0xF0) / 16;
    const uint32_t c = (m >> 2) & 3;
    set(a, c, WordAsFloat(v));
    if (open && a == 0 && c == 3) complete();
    return true;
  }
  // Three floats into attribute 0 with w forced to 1; the third word, 0x1508, completes the
  // vertex.
  if (m >= 0x1500 && m <= 0x150B) {
    set(0, (m - 0x1500) / 4, WordAsFloat(v));
    s.attributes[0][3] = 1.0f;
    if (open && m == 0x1508) complete();
    return true;
  }
  // Four floats into attribute 0; the fourth word, 0x1524, completes the vertex.
  if (m >= 0x1518 && m <= 0x1527) {
    set(0, (m - 0x1518) / 4, WordAsFloat(v));
    if (open && m == 0x1524) complete();
    return true;
  }
  // False tells the caller the method is not a collector method.
  return false;
}

void WalkPushBuffer(uint32_t put) {
  PushBufferState& push = PushBuffer();
  // The unsigned subtraction returns for any put behind walked_to, and always when walked_to is 0
  // because 0 - 1 wraps to 0xFFFFFFFF. A put equal to walked_to passes and walks nothing.
  if (push.walked_to - 1 >= put || uint64_t{put} > uint64_t{push.push_base} + push.push_size) return;
  // The walk stays inside the push buffer, which is committed guest memory.
  if (put < push.push_base || push.walked_to < push.push_base) {
    push.walked_to = put;
    return;
  }
  DeviceState& state = GlobalDeviceState();
  Backend* backend = ActiveBackend().get();
  uint32_t a = push.walked_to;
  // A non-method header, or a packet that would run past put, ends the loop, but walked_to still
  // moves to put, so the remaining words are skipped rather than retried.
  while (uint64_t{a} + 4 <= put) {
    const uint32_t h = kernel::ReadGuestU32(a);
    const uint32_t count = PacketCount(h);
    if (!IsMethodPacket(h) || uint64_t{a} + 4 + 4ull * count > put) break;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t m = PacketMethod(h) + (PacketNonIncreasing(h) ? 0 : 4 * i);
      const uint32_t v = kernel::ReadGuestU32(a + 4 + 4 * i);
      // Methods at 0x2000 or above are ignored.
      if (m >= 0x2000) continue;
      // In the walk, only 0x17CC is shadowed; other methods below 0x2000 reach only the collector
      // or the constant path.
      if (m == 0x17CC) {
        WriteShadow(state, GlobalDirtyMask(), m, v);
        WriteMethod(m, v);
        continue;
      }
      if (m == 0x1EA4) {
        ConstantCursor() = {v, 0};
        continue;
      }
      // 0x17D0 ends a visibility test and falls through to WriteMethod; without a backend both
      // visibility methods go only to WriteMethod.
      if (backend != nullptr && m == 0x17D0) {
        backend->EndVisibilityTest(EndVisibilityAddress(v));
      } else if (backend != nullptr && m == 0x17C8) {
        backend->BeginVisibilityTest();
        WriteMethod(m, v);
        continue;
      }
      // 32 words of vertex constant data written through the cursor.
      if (m >= 0x0B80 && m <= 0x0BFF) {
        LoadConstantWord(v);
      } else {
        WriteMethod(m, v);
      }
    }
    a += 4 + 4 * count;
  }
  push.walked_to = put;
}

namespace {

void EndInlinePrimitive(uint32_t f) {
  std::vector<uint32_t>& inline_data = InlineVertexData();
  const DeviceState& state = GlobalDeviceState();
  // The stride comes from the bound shader's stream 0 when handle bit 0 is set, and from the FVF
  // layout otherwise.
  const uint32_t bytes = static_cast<uint32_t>(inline_data.size() * 4) & ~3u;
  uint32_t stride = 0;
  if (state.vertex_shader_handle & 1) {
    stride = state.vertex_shader ? state.vertex_shader->strides[0] : 0;
  } else {
    VertexLayout layout;
    FvfToLayout(state.vertex_shader_handle, layout);
    stride = layout.strides[0];
  }
  // Only whole vertices are drawn: 96 bytes at stride 24 draws 4. A remainder or zero stride drops
  // the primitive, logging the first 8 drops.
  if (stride != 0 && bytes % stride == 0) {
    DrawUserVertices(f, bytes / stride, inline_data.data(), stride, nullptr);
  } else if (dropped_lines.fetch_add(1) < 8) {
    LogPrint(1, "d3d: EndPush primitive %u dropped, %u bytes of vertices of %u", f, bytes, stride);
  }
}

}  // namespace

void RunPushedCommands(uint32_t begin, uint32_t end) {
  // A null begin, or a range shorter than one header word, runs nothing.
  if (begin == 0 || uint64_t{end} < uint64_t{begin} + 4) return;
  if (uint64_t{end} - begin > kMaxPushedBytes || !kernel::IsGuestRangeCommitted(begin, uint64_t{end} - begin)) {
    LogPrint(kLogError, "d3d: pushed commands %08X to %08X are not readable guest memory, not run", begin, end);
    return;
  }
  DeviceState& state = GlobalDeviceState();
  MethodDirtyMask& mask = GlobalDirtyMask();
  std::vector<uint32_t>& inline_data = InlineVertexData();
  uint32_t f = 0;
  // a points at the first data word, one word past the header that is read at a - 4.
  uint64_t a = uint64_t{begin} + 4;
  for (;;) {
    const uint32_t h = kernel::ReadGuestU32(static_cast<uint32_t>(a - 4));
    const uint32_t count = PacketCount(h);
    // end < a is tested first, so end - a cannot wrap; the run stops at a non-method header or at
    // a packet that overruns end, logging up to 8 times.
    if (!IsMethodPacket(h) || end < a || end - a < 4ull * count) {
      if (stop_lines.fetch_add(1) < 8) {
        LogPrint(1, "d3d: pushed commands stop at %08X, %u bytes before the end", h,
                 static_cast<uint32_t>(end >= a ? end - a : 0));
      }
      return;
    }
    Backend* backend = ActiveBackend().get();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t m = PacketMethod(h) + (PacketNonIncreasing(h) ? 0 : 4 * i);
      const uint32_t v = kernel::ReadGuestU32(static_cast<uint32_t>(a + 4 * i));
      if (m == 0x17CC) WriteShadow(state, mask, m, v);
      if (backend != nullptr && m == 0x17C8) backend->BeginVisibilityTest();
      if (backend != nullptr && m == 0x17D0) backend->EndVisibilityTest(EndVisibilityAddress(v));
      // Ending an inline primitive draws its inline words first, then DrawImmediateVertices draws
      // any collected immediate vertices; inline data is cleared at both begin and end.
      if (m == 0x17FC) {
        if (v == 0 && f != 0 && !inline_data.empty()) EndInlinePrimitive(f);
        inline_data.clear();
        if (v != 0) {
          BeginImmediate(v);
          f = v;
        } else {
          DrawImmediateVertices();
          f = 0;
        }
        continue;
      }
      if (m == 0x1818) {
        // Inline vertex words are kept only while a primitive is open.
        if (f != 0) inline_data.push_back(v);
        continue;
      }
      // Draws from vertex arrays are skipped, logged up to 16 times.
      if ((m >= 0x1720 && m <= 0x179F) || (m >= 0x1800 && m <= 0x1817)) {
        if (array_draw_lines.fetch_add(1) < 16) {
          LogPrint(1, "d3d: pushed commands draw from vertex arrays (method %04X), which is not run", m);
        }
        continue;
      }
      if (m == 0x1EA4) {
        ConstantCursor() = {v, 0};
        continue;
      }
      if (m >= 0x0B80 && m <= 0x0BFF) {
        LoadConstantWord(v);
        continue;
      }
      // Methods not handled by the collector are shadowed when below 0x2000, unlike the walk,
      // which shadows only 0x17CC.
      if (!WriteMethod(m, v) && m < 0x2000) WriteShadow(state, mask, m, v);
    }
    a += 4ull * count + 4;
    // The loop continues while a <= end, so a header word at end - 4 is still read.
    if (a > end) return;
  }
}

void DrawUserVertices(uint32_t primitive, uint32_t count, const void* data, uint32_t stride,
                      const uint16_t* indices) {
  Backend* backend = ActiveBackend().get();
  // Nothing is drawn for a zero stride or count, without a backend, or for null data.
  if (stride == 0 || count == 0 || backend == nullptr || data == nullptr) return;
  RefreshStateFromGuest();
  uint64_t vertices = count;
  // With indices, count is the index count and enough vertices are copied to cover the highest
  // index; indices {0, 5, 2} need 6 vertices.
  if (indices != nullptr) vertices = uint64_t{*std::max_element(indices, indices + count)} + 1;
  const uint64_t bytes = vertices * stride;
  const uint32_t copy = static_cast<uint32_t>(std::min<uint64_t>(bytes, kMaxUserCopy));
  // The copy is capped at 2 MiB and given a 64-byte-aligned slot, so 100 bytes take 128.
  const uint32_t slot = (copy + 63) & ~63u;

  UserVertexRing& ring = VertexRing();
  // The ring and its 20-byte buffer header are allocated on first use; the header is zeroed and
  // its first word set to 1.
  if (ring.ring == 0) {
    ring.ring = kernel::AllocateContiguousMemory(kRingSize, 0, 0xFFFFFFFF, 4096);
    ring.buffer_header = kernel::AllocateSystemMemory(20, 16);
    if (ring.ring == 0 || ring.buffer_header == 0) {
      LogPrint(kLogError, "d3d: no guest memory for the user vertex ring");
      return;
    }
    kernel::ZeroGuest(ring.buffer_header, 20);
    kernel::WriteGuestU32(ring.buffer_header, 1);
  }
  // The half holding the last byte written so far; an empty position counts as half 1, so the
  // first slot, in half 0, inserts a fence for half 1 and waits on fences[0], still its initial 0.
  const uint32_t previous_half = ring.position == 0 ? 1 : (ring.position - 1) >> kRingHalfShift;
  // A slot that would pass the ring's end starts again at offset 0.
  const uint32_t start = ring.position + slot <= kRingSize ? ring.position : 0;
  const uint32_t new_end = start + slot;
  const uint32_t new_half = (new_end - 1) >> kRingHalfShift;
  // When a slot ends in another half, a fence marks the end of use of the old half, then the fence
  // last inserted for the new half is waited on before it is overwritten. From position 0x1FFFC0
  // with slot 0x80, the previous half is 0 and the new end 0x200040 falls in half 1.
  if (previous_half != new_half) {
    ring.fences[previous_half] = backend->InsertFence();
    backend->BlockOnFence(ring.fences[new_half]);
  }
  kernel::CopyToGuest(ring.ring + start, data, copy);
  ring.position = new_end;
  // Word 4 of the buffer header receives the slot's physical address, so a stream bound to the
  // header reads this draw's vertices.
  kernel::WriteGuestU32(ring.buffer_header + 4, kernel::GetPhysicalAddress(ring.ring + start));

  DeviceState& state = GlobalDeviceState();
  const StreamBinding kept = state.streams[0];
  // Stream 0 is pointed at the ring with the caller's stride only for this draw, then restored to
  // the game's binding.
  state.streams[0] = {ring.buffer_header, stride};
  backend->Draw(state, primitive, 0, count, indices);
  state.streams[0] = kept;
}

}  // namespace gpu
