// Resource waits, locks and fences: the game asks whether the GPU is done
// with its memory; the recorded work is waited for and drawn surfaces are
// read back into guest memory.

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "base/log.h"
#include "app/telemetry.h"
#include "gpu/d3d12/texture_format.h"
#include "gpu/d3d12/write_versions.h"
#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/device_state.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "platform/thread/thread.h"
#include "runtime/dispatch.h"
#include "runtime/stdcall.h"

using runtime::StdcallArg;
using runtime::StdcallReturn;
using namespace gpu;

namespace {

// A resource the renderer can read back in one piece: a decodable 2D
// texture or surface of one level whose format is neither compressed, depth,
// palettised nor packed YUV. {data address, bytes}, bytes 0 when it is not.
struct PlainSurface {
  // Host replacements for guest Direct3D routines, exported under the guest routine addresses,
  // that wait on resources, fences and flushes. Each reads its stdcall arguments, holds
  // DeviceMutex while it talks to ActiveBackend, and returns through StdcallReturn, popping that
  // routine's argument count. The waits on a resource end with StampCpuWrite, so the renderer
  // rechecks memory the game may now write. DescribePlainSurface decides which waited resources
  // are also read back. The routines at the end return fixed values without touching the backend.
  uint32_t data = 0;
  uint32_t bytes = 0;
};

PlainSurface DescribePlainSurface(uint32_t resource) {
  TextureDesc desc;
  if (!DecodeTextureDesc(resource, desc)) return {};
  if (desc.cube || desc.depth != 1 || desc.levels != 1) return {};
  const FormatInfo& info = GetFormatInfo(desc.format);
  if (info.compressed || info.depth) return {};
  if (desc.format == kFmtP8 || desc.format == kFmtYuy2 || desc.format == kFmtUyvy) return {};
  return {desc.address, TextureByteSize(desc)};
}

// The game is about to write the resource's memory: the renderer must look at
// it again before it uses its copy.
void StampCpuWrite(uint32_t resource) {
  // The 24-byte check keeps a null or unmapped resource from being marked; it runs whether or not
  // a backend exists.
  if (resource != 0 && kernel::IsGuestRangeCommitted(resource, 24)) MarkWritten(resource);
}

// Takes DeviceMutex, reporting the time it took to the telemetry.
std::unique_lock<std::recursive_mutex> LockTimed() {
  // With telemetry off the lock is taken without timing it.
  if (!PerfTelemetryEnabled()) return std::unique_lock(DeviceMutex());
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(DeviceMutex());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The wait is counted as the title thread's when no title thread is known yet or the caller is
  // that thread.
  PerfAddD3dLockWait(ms, TitleThreadId() == 0 || TitleThreadId() == platform::CurrentThreadId());
  return lock;
}

bool PerfFlag() {
  // The environment is read once and the result cached for the process.
  static const bool set = std::getenv("XBE_PERF") != nullptr;
  return set;
}

void LogSurfaceWait(const X86Context& ctx, uint32_t data) {
  // Each surface data address is logged at most once; insert reports false for an address already
  // seen.
  static std::unordered_set<uint32_t> logged;
  if (!PerfFlag() || !logged.insert(data).second) return;
  uint32_t found[4] = {};
  int n = 0;
  // Scans the first 32 stack words from esp and keeps up to four that are guest code addresses;
  // unfilled slots log as 0.
  for (uint32_t i = 0; i < 32 && n < 4; ++i) {
    const uint32_t word = kernel::ReadGuestU32(ctx.esp + 4 * i);
    if (runtime::IsGuestCodeAddress(word)) found[n++] = word;
  }
  LogPrint(1, "d3d: BlockOnResource on surface %08X, stack %08X %08X %08X %08X", data, found[0], found[1], found[2],
           found[3]);
}

// For a surface, the resource at offset 20 is waited for too when it is nonzero.
void BlockOn(uint32_t resource, bool with_parent) {
  Backend& backend = *ActiveBackend();
  backend.BlockOnResource(resource);
  if (with_parent && ResourceType(kernel::ReadGuestU32(resource)) == kResourceSurface) {
    if (const uint32_t parent = kernel::ReadGuestU32(resource + 20); parent != 0) backend.BlockOnResource(parent);
  }
}

// Bits 19 to 22 of the common word; for example, 0x00180000 gives 3.
uint32_t UseCount(uint32_t common) { return (common >> 19) & 0xF; }

}  // namespace

extern "C" {

// Waits for the resource, and for its parent if it is a surface, then reads a plain texture or
// surface back into guest memory; it always returns 0 and pops one argument.
void sub_00484C20(X86Context& ctx, unsigned char*) {
  const uint32_t r = StdcallArg(ctx, 1);
  if (r != 0 && ActiveBackend() && kernel::IsGuestRangeCommitted(r, 24)) {
    // The timed lock is held across the wait and the read-back, so no other device call runs
    // between them.
    auto lock = LockTimed();
    const uint32_t type = ResourceType(kernel::ReadGuestU32(r));
    ActiveBackend()->BlockOnResource(r);
    if (type == kResourceTexture || type == kResourceSurface) {
      if (type == kResourceSurface) {
        if (const uint32_t parent = kernel::ReadGuestU32(r + 20); parent != 0) ActiveBackend()->BlockOnResource(parent);
      }
      // Textures and surfaces that are not plain are only waited for, not read back.
      if (const PlainSurface plain = DescribePlainSurface(r); plain.bytes != 0) {
        LogSurfaceWait(ctx, plain.data);
        ActiveBackend()->ReadBack(plain.data, plain.bytes);
      }
    }
  }
  // Runs even for a null or unmapped resource; StampCpuWrite makes its own checks.
  StampCpuWrite(r);
  StdcallReturn(ctx, 1, 0);
}

// Stamps the resource first. With flag 0x20 in argument 6, the backend also locks a plain surface.
// Then the game's own translated routine of the same name runs and does the return itself, so this
// function calls no StdcallReturn.
void sub_00489470(X86Context& ctx, unsigned char* mem) {
  const uint32_t r = StdcallArg(ctx, 1);
  const uint32_t flags = StdcallArg(ctx, 6);
  StampCpuWrite(r);
  // Without flag 0x20 no lock is taken; DeviceMutex is held only around the LockSurface call.
  if (r != 0 && (flags & 0x20) && ActiveBackend()) {
    if (const PlainSurface plain = DescribePlainSurface(r); plain.bytes != 0) {
      auto lock = LockTimed();
      ActiveBackend()->LockSurface(plain.data, plain.bytes);
    }
  }
  // The game routine is looked up by name on every call.
  const TranslatedFunction game = runtime::FindGameCodeExport("sub_00489470");
  if (game == nullptr) {
    LogPrint(kLogError, "d3d: the game code has no sub_00489470");
    x86_trap(ctx, runtime::StdcallReturnAddress(ctx), "missing game routine");
  }
  game(ctx, mem);
}

// Same waits as sub_00484C20, but with an untimed lock and no read-back.
void sub_004833A0(X86Context& ctx, unsigned char*) {
  const uint32_t r = StdcallArg(ctx, 1);
  if (r != 0 && ActiveBackend() && kernel::IsGuestRangeCommitted(r, 24)) {
    std::lock_guard lock(DeviceMutex());
    BlockOn(r, true);
  }
  StampCpuWrite(r);
  StdcallReturn(ctx, 1, 0);
}

void sub_00484CA0(X86Context& ctx, unsigned char*) {
  const uint32_t r = StdcallArg(ctx, 1);
  if (r != 0 && ActiveBackend()) {
    std::lock_guard lock(DeviceMutex());
    // Only the resource itself is waited for, never a parent surface.
    ActiveBackend()->BlockOnResource(r);
  }
  StampCpuWrite(r);
  StdcallReturn(ctx, 1, 0);
}

// Returns 1 when the resource's own use count is nonzero, or when it is a surface whose parent's
// use count is nonzero. Otherwise it returns whatever the backend reports. A null or unmapped
// resource returns 0.
void sub_004832C0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t r = StdcallArg(ctx, 1);
  uint32_t busy = 0;
  if (r != 0 && kernel::IsGuestRangeCommitted(r, 24)) {
    const GuestResourceHeader header = kernel::ReadGuest<GuestResourceHeader>(r);
    // The guest's use counts are checked before the backend, so the backend is only asked when the
    // guest shows no use.
    if (UseCount(header.common) != 0) {
      busy = 1;
    } else if (ResourceType(header.common) == kResourceSurface && header.parent != 0 &&
               UseCount(kernel::ReadGuestU32(header.parent)) != 0) {
      busy = 1;
    } else if (ActiveBackend()) {
      busy = ActiveBackend()->IsResourceBusy(r) ? 1 : 0;
    }
  }
  StdcallReturn(ctx, 1, busy);
}

void sub_0047CDF0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  // Waits until the fence given in argument 1 has passed; without a backend it returns at once.
  if (ActiveBackend()) ActiveBackend()->BlockOnFence(StdcallArg(ctx, 1));
  StdcallReturn(ctx, 1, 0);
}

void sub_0047D1C0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  // Returns a new fence, or 0 without a backend; this one pops no arguments while sub_00484830
  // pops one.
  StdcallReturn(ctx, 0, ActiveBackend() ? ActiveBackend()->InsertFence() : 0);
}

void sub_00484830(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  StdcallReturn(ctx, 1, ActiveBackend() ? ActiveBackend()->InsertFence() : 0);
}

void sub_00484600(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  // Returns 1 only when a backend exists and reports the fence as still pending.
  const bool pending = ActiveBackend() && ActiveBackend()->IsFencePending(StdcallArg(ctx, 1));
  StdcallReturn(ctx, 1, pending ? 1 : 0);
}

void sub_00484C00(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  if (ActiveBackend()) ActiveBackend()->Flush();
  StdcallReturn(ctx, 0, 0);
}

// The stubs below differ only in their fixed result and the number of arguments popped (0, 1 or
// 2); only sub_0047CDA0 returns 1.
void sub_0047CDA0(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, 1); }
void sub_00484710(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, 0); }
void sub_0047EFD0(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, 0); }
void sub_0047D050(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }
void sub_0047D0A0(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }
void sub_FFFF0004(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }
void sub_004848F0(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 2, 0); }
void sub_0047F300(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 2, 0); }

}  // extern "C"
