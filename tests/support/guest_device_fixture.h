#pragma once

// A guest Direct3D device made the way the game makes it: guest memory, the
// game's reference-count routines, present parameters in guest memory, and
// the D3D8 replacements calling the real Direct3D 12 renderer (on lavapipe)
// behind the recording back end. Tests drive the replacements and read the
// pixels back into guest memory through them.
//
// The renderer runs without a game window (off-screen swap chain), with the
// shader cache off and the program folder in a temporary folder.
//
// Link: zemtar_gpu_replacements zemtar_gpu_renderer zemtar_test_support.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "base/command_line.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/device_state.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/graphics_session.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/dispatch.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// The game's add-reference and release routines: the low 16 bits of `common`.
inline void GuestDeviceAddRef(X86Context& ctx, unsigned char*) {
  const uint32_t r = kernel::ReadGuestU32(ctx.esp + 4);
  kernel::WriteGuestU32(r, kernel::ReadGuestU32(r) + 1);
  ctx.esp += 8;
}
inline void GuestDeviceRelease(X86Context& ctx, unsigned char*) {
  const uint32_t r = kernel::ReadGuestU32(ctx.esp + 4);
  kernel::WriteGuestU32(r, kernel::ReadGuestU32(r) - 1);
  ctx.esp += 8;
}
inline void GuestDeviceInitTail(X86Context& ctx, unsigned char*) { ctx.esp += 4; }

inline const X86FuncMapping kGuestDeviceRoutines[] = {
    {0x483160, 0, GuestDeviceAddRef},
    {0x483560, 0, GuestDeviceRelease},
    {0x489D50, 0, GuestDeviceInitTail},
    {0, 0, nullptr},
};
inline const uint32_t kGuestDeviceNoContinuations[] = {0};

// The renderer the last device creation made (owned by the recording back end).
inline gpu::D3D12Backend*& CreatedRenderer() {
  static gpu::D3D12Backend* renderer = nullptr;
  return renderer;
}

inline std::unique_ptr<gpu::Backend> MakeRealRenderer() {
  std::unique_ptr<gpu::Backend> renderer = gpu::CreateD3D12Backend();
  CreatedRenderer() = dynamic_cast<gpu::D3D12Backend*>(renderer.get());
  return renderer;
}

class GuestDeviceTest : public GuestTest {
 protected:
  void SetUp() override {
    // Mesa's software Vulkan driver unless the caller chose one.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    SetRawCommandLine(u"Zemtar --no-shader-cache");
    GuestTest::SetUp();
    ASSERT_TRUE(kernel::CommitGuestRange(0x480000, 0x90000));
    runtime::InstallGameCodeExports({kGuestDeviceRoutines, kGuestDeviceNoContinuations, 0x480000, 0x490000, 0x480000});
    runtime::BuildDispatchTable();
    gpu::ActiveBackend().reset();
    gpu::ForgetGuestAllocationsForTest();
    gpu::ResetDeviceState(gpu::GlobalDeviceState(), gpu::GlobalDirtyMask());
    gpu::SwapChain() = gpu::SwapChainState{};
    // The vertical-blank thread would outlive the test's guest memory.
    gpu::SwapChain().vblank_started = true;
    gpu::SetRendererFactory(MakeRealRenderer);
    CreatedRenderer() = nullptr;
    cursor = kernel::AllocateSystemMemory(0x400000, 4096);
    ASSERT_NE(cursor, 0u);
  }
  void TearDown() override {
    if (gpu::ActiveBackend()) gpu::ActiveBackend()->Flush();
    gpu::ActiveBackend().reset();
    CreatedRenderer() = nullptr;
    gpu::ForgetGuestAllocationsForTest();
    SetRawCommandLine(u"");
  }

  // Calls a replacement with stdcall arguments; checks that it popped them.
  uint32_t Call(void (*routine)(X86Context&, unsigned char*), std::initializer_list<uint32_t> args) {
    ctx.esp = stack_top - 0x100;
    PushCall(0x4000, args);
    const uint32_t esp = ctx.esp;
    routine(ctx, mem());
    EXPECT_EQ(ctx.esp, esp + 4 + 4 * static_cast<uint32_t>(args.size()));
    return ctx.eax;
  }

  // Guest memory from the fixture's 4 MiB, 64-byte aligned, zeroed.
  uint32_t Alloc(uint32_t size) {
    const uint32_t at = cursor;
    cursor += (size + 63) & ~63u;
    kernel::ZeroGuest(at, size);
    return at;
  }

  // A guest texture or surface header over fresh memory.
  uint32_t Resource(uint32_t type, uint32_t bytes, uint32_t format, uint32_t size) {
    const uint32_t header = Alloc(24);
    const uint32_t data = bytes != 0 ? Alloc(bytes) : 0;
    kernel::WriteGuest(header, gpu::GuestResourceHeader{(type << 16) | 1, data, 0, format, size, 0});
    return header;
  }
  // A linear X8R8G8B8 surface of w x h (rows padded to 64 bytes).
  uint32_t LinearSurface(uint32_t width, uint32_t height) {
    const uint32_t pitch = (width * 4 + 63) & ~63u;
    return Resource(gpu::kResourceSurface, pitch * height, 0x1E00,
                    (width - 1) | ((height - 1) << 12) | ((pitch / 64 - 1) << 24));
  }

  // Present parameters: w x h, X8R8G8B8, `buffers` back buffers, D24S8 depth.
  uint32_t Parameters(uint32_t width, uint32_t height, uint32_t buffers = 1) {
    const uint32_t p = Alloc(64);
    kernel::WriteGuestU32(p + 0, width);
    kernel::WriteGuestU32(p + 4, height);
    kernel::WriteGuestU32(p + 8, 0x07);
    kernel::WriteGuestU32(p + 12, buffers);
    kernel::WriteGuestU32(p + 20, 1);  // discard
    kernel::WriteGuestU32(p + 32, 1);
    kernel::WriteGuestU32(p + 36, 0x2A);
    return p;
  }

  // The game's CreateDevice; true when the renderer started.
  bool CreateDevice(uint32_t width = 640, uint32_t height = 480) {
    const uint32_t out = Alloc(4);
    Call(sub_00484020, {0, 1, 0, 0x40, Parameters(width, height), out});
    return kernel::ReadGuestU32(out) == gpu::guest::kDeviceObject && CreatedRenderer() != nullptr;
  }

  uint32_t BackBuffer() const { return gpu::SwapChain().surfaces[gpu::kSurfaceBack0]; }
  static uint32_t Data(uint32_t surface) { return kernel::PhysicalToVirtual(kernel::ReadGuestU32(surface + 4)); }
  // The surface words the renderer keys its targets by.
  static gpu::SurfaceDesc DescOf(uint32_t surface) {
    return gpu::SurfaceDesc{surface, kernel::ReadGuestU32(surface + 4), kernel::ReadGuestU32(surface + 12),
                            kernel::ReadGuestU32(surface + 16)};
  }

  // The game's Clear: rects are {x1, y1, x2, y2} in guest memory.
  void Clear(uint32_t flags, uint32_t colour, float z = 1.0f, uint32_t stencil = 0, uint32_t count = 0,
             uint32_t rects = 0) {
    Call(sub_0047FE50, {count, rects, flags, colour, std::bit_cast<uint32_t>(z), stencil});
  }
  // The game's SetRenderTarget: `surface` with no depth, and a full viewport.
  void Target(uint32_t surface) { Call(sub_0047D920, {surface, 0}); }
  // A new linear w x h surface made the render target and cleared to `colour`.
  uint32_t ClearedTarget(uint32_t width, uint32_t height, uint32_t colour) {
    const uint32_t surface = LinearSurface(width, height);
    Target(surface);
    Clear(0xF0, colour);
    return surface;
  }
  // Everything recorded so far replayed by the renderer and finished on the GPU.
  void Drain() {
    std::lock_guard lock(gpu::DeviceMutex());
    gpu::ActiveBackend()->Flush();
  }
  // The game waiting for a surface: a drawn surface is read back into guest memory.
  void BlockOn(uint32_t resource) { Call(sub_00484C20, {resource}); }
  // Pixel (x, y) of a linear 32-bit surface in guest memory.
  static uint32_t Pixel(uint32_t surface, uint32_t x, uint32_t y) {
    const uint32_t size = kernel::ReadGuestU32(surface + 16);
    const uint32_t pitch = ((size >> 24) + 1) * 64;
    return kernel::ReadGuestU32(Data(surface) + y * pitch + x * 4);
  }
  // A list of 32-bit values in guest memory.
  uint32_t List(std::initializer_list<int32_t> values) {
    const uint32_t at = Alloc(static_cast<uint32_t>(values.size() * 4));
    uint32_t i = 0;
    for (int32_t v : values) kernel::WriteGuestU32(at + 4 * i++, static_cast<uint32_t>(v));
    return at;
  }

  uint32_t cursor = 0;
  TempDir program_dir;
  ScopedEnv exe_dir{"XBE_EXE_DIR", program_dir.path().string()};
};

// The same with the device already made: 640 x 480, one back buffer.
class CreatedDeviceTest : public GuestDeviceTest {
 protected:
  void SetUp() override {
    GuestDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(CreateDevice(640, 480));
  }
};

}  // namespace test_support
