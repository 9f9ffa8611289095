// Vertex and pixel shader objects, program memory and shader constants.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/device_state.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/shader_module.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/stdcall.h"

using runtime::StdcallArg;
using runtime::StdcallReturn;
using namespace gpu;

namespace {

// Caps the declaration scan, so a list without the 0xFFFFFFFF terminator stops after 1024 tokens.
constexpr uint32_t kMaxDeclarationTokens = 1024;
constexpr uint32_t kMoreData = 0x88760867;

// Each counter limits its warning to the first eight occurrences.
std::atomic<uint32_t> unknown_set_lines{0};
std::atomic<uint32_t> unknown_load_lines{0};
std::atomic<uint32_t> select_lines{0};

DeviceState& State() { return GlobalDeviceState(); }

// Every attribute starts with no stream, offset 0 and type 0, so only the attributes that a
// declaration or layout later fills take part.
std::shared_ptr<VertexShader> NewVertexShader() {
  auto shader = std::make_shared<VertexShader>();
  for (VertexAttribute& a : shader->attributes) a = {0xFFFFFFFF, 0, 0};
  return shader;
}

// Copies `registers` float4s from guest memory into the vertex constants
// from `first`, none past 191.
void SetVertexConstants(uint32_t first, uint32_t address, uint32_t registers) {
  // n is clamped so that first + n never exceeds 192. For example, first 190 with 4 registers
  // copies 2 registers (32 bytes). The copy goes through a local buffer, so a failed guest read
  // leaves the constants unchanged.
  if (first >= 192) return;
  const uint32_t n = std::min(registers, 192 - first);
  float values[192][4];
  if (n != 0 && kernel::CopyFromGuest(values, address, 16ull * n)) {
    std::memcpy(State().vertex_constants[first], values, 16ull * n);
  }
}

// Slots are four words each, and n is clamped to the words left after the slot. For example, slot
// 130 leaves 24 words, so a 40-word program is cut to 24. A slot of 136 or above writes nothing.
void CopyIntoProgramMemory(const uint32_t* words, uint32_t count, uint32_t slot) {
  if (slot >= kProgramSlots) return;
  const uint32_t n = std::min(kProgramSlots * 4 - 4 * slot, count);
  std::copy(words, words + n, ProgramMemory() + 4 * slot);
}

}  // namespace

extern "C" {

// Builds a vertex shader from a guest token list and a guest program, where the header's low 16
// bits hold the type and its high 16 bits the instruction count at four words each. It stores the
// shader in VertexShaders and writes the new handle to the third argument. If the program copy
// fails, the program is left empty.
void sub_004807B0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t declaration = StdcallArg(ctx, 1);
  const uint32_t program = StdcallArg(ctx, 2);
  const uint32_t out = StdcallArg(ctx, 3);
  std::shared_ptr<VertexShader> shader = NewVertexShader();
  if (declaration != 0) {
    // Stops at the terminator (which is kept in the list), at the first token outside guest
    // memory, or at the cap.
    for (uint32_t i = 0; i < kMaxDeclarationTokens && kernel::IsGuestRange(declaration + 4 * i, 4); ++i) {
      const uint32_t token = kernel::ReadGuestU32(declaration + 4 * i);
      shader->declaration.push_back(token);
      if (token == 0xFFFFFFFF) break;
    }
  }
  if (program != 0) {
    const uint32_t header = kernel::ReadGuestU32(program);
    shader->program_type = header & 0xFFFF;
    shader->program.resize(size_t{header >> 16} * 4);
    if (!kernel::CopyFromGuest(shader->program.data(), program + 4, shader->program.size() * 4)) {
      shader->program.clear();
    }
  }
  ParseVertexDeclaration(*shader);
  // The handle is a fresh 16-byte guest allocation with bit 0 set. sub_004812F0 looks up only
  // handles that have this bit, and deletion clears it before freeing.
  shader->handle = kernel::AllocateSystemMemory(16, 16) | 1;
  VertexShaders()[shader->handle] = shader;
  kernel::WriteGuestU32(out, shader->handle);
  LogPrint(0, "d3d: vertex shader %08X, %zu decl tokens, %zu instructions, type %X", shader->handle,
           shader->declaration.size(), shader->program.size() / 4, shader->program_type);
  StdcallReturn(ctx, 4, 0);
}

void sub_004811E0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t handle = StdcallArg(ctx, 1);
  // Only handles present in the map free memory; an unknown handle changes nothing.
  if (VertexShaders().erase(handle) != 0) kernel::FreeSystemMemory(handle & ~1u);
  StdcallReturn(ctx, 1, 0);
}

// The guest size word is read as the buffer capacity and is always overwritten with the needed
// byte count, which is the program bytes plus the 4-byte header. For example, 12 words need 52
// bytes. A capacity that is too small returns kMoreData when a buffer is given and 0 for a
// size-only query. An unknown handle or an empty program reports size 0.
void sub_00481770(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t buffer = StdcallArg(ctx, 2);
  const uint32_t size_address = StdcallArg(ctx, 3);
  auto found = VertexShaders().find(StdcallArg(ctx, 1));
  if (found == VertexShaders().end() || found->second->program.empty()) {
    kernel::WriteGuestU32(size_address, 0);
    return StdcallReturn(ctx, 3, 0);
  }
  const VertexShader& shader = *found->second;
  const uint32_t needed = static_cast<uint32_t>(shader.program.size() * 4 + 4);
  const uint32_t old = kernel::ReadGuestU32(size_address);
  kernel::WriteGuestU32(size_address, needed);
  if (old < needed) return StdcallReturn(ctx, 3, buffer != 0 ? kMoreData : 0);
  if (buffer != 0) {
    // Rebuilds the header in the form the create call parsed: the instruction count in the high 16
    // bits and the type in the low 16 bits.
    kernel::WriteGuestU32(buffer, static_cast<uint32_t>(shader.program.size() / 4) << 16 | shader.program_type);
    kernel::CopyToGuest(buffer + 4, shader.program.data(), shader.program.size() * 4);
  }
  StdcallReturn(ctx, 3, 0);
}

void sub_004812F0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t handle = StdcallArg(ctx, 1);
  DeviceState& state = State();
  // The raw handle is always recorded, but only an odd handle found in the map binds a shader
  // object. Any other handle leaves vertex_shader empty.
  state.vertex_shader_handle = handle;
  state.vertex_shader.reset();
  if (handle & 1) {
    auto found = VertexShaders().find(handle);
    if (found != VertexShaders().end()) {
      state.vertex_shader = found->second;
      for (const VertexConstant& c : found->second->constants) {
        // Loads the declaration's constants into the device constants on every bind; registers
        // above 191 are skipped.
        if (c.reg <= 191) std::memcpy(state.vertex_constants[c.reg], c.value, 16);
      }
    } else if (unknown_set_lines.fetch_add(1) < 8) {
      LogPrint(1, "d3d: SetVertexShader with unknown handle %08X", handle);
    }
  }
  StdcallReturn(ctx, 1, 0);
}

void sub_00480970(X86Context& ctx, unsigned char*) {
  // In these calls the first register comes in ecx and the guest address in edx, with no stack
  // arguments popped.
  SetVertexConstants(ctx.ecx, ctx.edx, 1);
  StdcallReturn(ctx, 0, 0);
}

void sub_00480910(X86Context& ctx, unsigned char*) {
  SetVertexConstants(ctx.ecx, ctx.edx, 1);
  StdcallReturn(ctx, 0, 0);
}

void sub_004809C0(X86Context& ctx, unsigned char*) {
  SetVertexConstants(ctx.ecx, ctx.edx, 4);
  StdcallReturn(ctx, 0, 0);
}

void sub_00480A70(X86Context& ctx, unsigned char*) {
  const uint32_t count = StdcallArg(ctx, 1);
  // The stack argument is divided by four to get registers, so 10 sets 2 registers and values
  // below 4 set none.
  if (count > 3) SetVertexConstants(ctx.ecx, ctx.edx, count / 4);
  StdcallReturn(ctx, 1, 0);
}

void sub_00480EC0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t handle = StdcallArg(ctx, 1);
  auto found = VertexShaders().find(handle);
  if (found == VertexShaders().end()) {
    if (unknown_load_lines.fetch_add(1) < 8) LogPrint(1, "d3d: LoadVertexShader with unknown handle %08X", handle);
  } else {
    const std::vector<uint32_t>& program = found->second->program;
    // Copies a created shader's program into program memory at the slot given by the second
    // argument.
    CopyIntoProgramMemory(program.data(), static_cast<uint32_t>(program.size()), StdcallArg(ctx, 2));
  }
  StdcallReturn(ctx, 2, 0);
}

void sub_00480F20(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t program = StdcallArg(ctx, 1);
  const uint32_t slot = StdcallArg(ctx, 2);
  const uint32_t instructions = kernel::ReadGuestU32(program) >> 16;
  if (instructions > 0 && slot < kProgramSlots) {
    // Only the words that fit are read. For example, slot 134 with 5 instructions reads min(8, 20)
    // = 8 words. Nothing is written when the header count is 0 or the guest copy fails.
    const uint32_t n = std::min(kProgramSlots * 4 - 4 * slot, 4 * instructions);
    std::vector<uint32_t> words(n);
    if (kernel::CopyFromGuest(words.data(), program + 4, 4ull * n)) CopyIntoProgramMemory(words.data(), n, slot);
  }
  StdcallReturn(ctx, 2, 0);
}

void sub_00480F90(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t handle = StdcallArg(ctx, 1);
  const uint32_t slot = StdcallArg(ctx, 2);
  DeviceState& state = State();
  // Handle 0 borrows the bound shader's layout, so it needs a bound shader with an odd handle;
  // otherwise it logs and leaves the state unchanged.
  if (handle == 0 && (!state.vertex_shader || !(state.vertex_shader_handle & 1))) {
    if (select_lines.fetch_add(1) < 8) {
      LogPrint(1, "d3d: SelectVertexShader at slot %u without a bound vertex shader", slot);
    }
    return StdcallReturn(ctx, 2, 0);
  }
  std::shared_ptr<VertexShader> shader = NewVertexShader();
  shader->program_type = 0x2078;
  // Takes four-word instructions from the slot onward until an instruction whose fourth word has
  // bit 0 set, or until program memory ends.
  for (uint32_t s = slot; s < kProgramSlots; ++s) {
    const uint32_t* instruction = ProgramMemory() + 4 * s;
    shader->program.insert(shader->program.end(), instruction, instruction + 4);
    if (instruction[3] & 1) break;
  }
  auto copy_layout = [&](const VertexShader& from) {
    std::copy(std::begin(from.attributes), std::end(from.attributes), shader->attributes);
    std::copy(std::begin(from.strides), std::end(from.strides), shader->strides);
  };
  if (handle != 0) {
    auto found = VertexShaders().find(handle);
    if (found != VertexShaders().end()) {
      copy_layout(*found->second);
    } else {
      // For a handle not in the map, reads 16 records at 16-byte spacing from offset 20 of the
      // guest object: stream, offset and format. Records with format 0x02 or a stream of 16 or
      // more are skipped. Each stream's stride grows to the end of its furthest attribute.
      const uint32_t object = handle & ~1u;
      for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t stream = kernel::ReadGuestU32(object + 20 + 16 * k);
        const uint32_t offset = kernel::ReadGuestU32(object + 24 + 16 * k);
        const uint32_t format = kernel::ReadGuestU32(object + 28 + 16 * k);
        if (format != 0x02 && stream < 16) {
          shader->attributes[k] = {stream, offset, format};
          shader->strides[stream] = std::max(shader->strides[stream], offset + AttributeFormatBytes(format));
        }
      }
    }
  } else {
    copy_layout(*state.vertex_shader);
  }
  // Shaders with equal program, attributes and strides share one cached object, the first one
  // built, so repeated selection binds the same pointer.
  std::shared_ptr<VertexShader>& entry = ProgramShaderCache()[ProgramShaderKey(*shader)];
  if (!entry) entry = shader;
  state.vertex_shader = entry;
  // With handle 0 the recorded handle keeps its earlier value.
  if (handle != 0) state.vertex_shader_handle = handle;
  StdcallReturn(ctx, 2, 0);
}

void sub_00481080(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  DeviceState& state = State();
  // Bit 0x10 of the argument sets the flag. The depth scale and viewport constants are then
  // recomputed, and the viewport is written back to guest memory.
  ViewportConstantsOff() = (StdcallArg(ctx, 1) & 0x10) != 0;
  state.z_scale = DepthZScale(state);
  UpdateViewportConstants(state);
  kernel::WriteGuest(guest::kViewport, state.viewport);
  StdcallReturn(ctx, 1, 0);
}

void sub_004819E0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  auto shader = std::make_shared<PixelShader>();
  // Copies the guest's 240-byte definition. The handle is a fresh 16-byte allocation used without
  // setting bit 0.
  kernel::CopyFromGuest(&shader->def, StdcallArg(ctx, 1), sizeof shader->def);
  shader->handle = kernel::AllocateSystemMemory(16, 16);
  PixelShaders()[shader->handle] = shader;
  kernel::WriteGuestU32(StdcallArg(ctx, 2), shader->handle);
  StdcallReturn(ctx, 2, 0);
}

void sub_00481A30(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t handle = StdcallArg(ctx, 1);
  if (PixelShaders().erase(handle) != 0) kernel::FreeSystemMemory(handle);
  StdcallReturn(ctx, 1, 0);
}

void sub_00481E90(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t handle = StdcallArg(ctx, 1);
  DeviceState& state = State();
  state.pixel_shader.reset();
  // Handle 0 only unbinds and leaves the combiner registers as they were.
  if (handle != 0) {
    std::shared_ptr<PixelShader> shader;
    if (auto found = PixelShaders().find(handle); found != PixelShaders().end()) {
      shader = found->second;
    } else {
      PixelShaderDef def{};
      // A handle that sub_004819E0 did not create is read as a guest object whose word at offset 8
      // points to the definition. The cached object for that handle is replaced only when the
      // bytes differ, so an unchanged definition keeps the same pointer.
      kernel::CopyFromGuest(&def, kernel::ReadGuestU32(handle + 8), sizeof def);
      std::shared_ptr<PixelShader>& entry = GuestPixelShaderCache()[handle];
      if (!entry || std::memcmp(&entry->def, &def, sizeof def) != 0) {
        entry = std::make_shared<PixelShader>();
        entry->handle = handle;
        entry->def = def;
      }
      shader = entry;
    }
    state.pixel_shader = shader;
    ApplyPixelShaderDefinition(shader->def);
  }
  StdcallReturn(ctx, 1, 0);
}

void sub_00482090(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t first = StdcallArg(ctx, 1);
  const uint32_t address = StdcallArg(ctx, 2);
  const uint32_t count = StdcallArg(ctx, 3);
  DeviceState& state = State();
  // At most 16 registers are stored; for example, first 14 with count 4 stores 2 registers.
  if (first < 16 && count > 0) {
    const uint32_t n = std::min(count, 16 - first);
    float values[16][4];
    if (kernel::CopyFromGuest(values, address, 16ull * n)) std::memcpy(state.pixel_constants[first], values, 16ull * n);
  }
  // Gets the unclamped range and limits itself to constants below 8.
  PackCombinerConstants(first, count);
  // Marks every method dirty by setting all bits of both mask words.
  GlobalDirtyMask().words[0].store(~uint64_t{0});
  GlobalDirtyMask().words[1].store(~uint64_t{0});
  StdcallReturn(ctx, 3, 0);
}

}  // extern "C"
