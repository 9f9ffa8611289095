// The demo title's entry routine: kernel objects, a second guest thread and
// its wait, a timed delay, then the frame loop; back to the dashboard if the
// loop ever ends.
#include "x86_vorlix_shared.h"

using namespace demo;

namespace {

uint32_t& M32(unsigned char* mem, uint32_t address) { return *reinterpret_cast<uint32_t*>(mem + address); }

void Push(X86Context& ctx, unsigned char* mem, uint32_t value) {
  ctx.esp -= 4;
  M32(mem, ctx.esp) = value;
}

// `push args (last first); call [import slot]`, as translated.
template <int N>
void CallImport(X86Context& ctx, unsigned char* mem, uint32_t return_address, Import import,
                const uint32_t (&args)[N]) {
  for (int i = N - 1; i >= 0; --i) Push(ctx, mem, args[i]);
  Push(ctx, mem, return_address);
  x86_icall(ctx, mem, M32(mem, kThunkTable + 4 * import));
}

// `push args (last first); call sub_...`: a direct call into a routine of a
// system library the game linked in.
template <int N>
void CallRoutine(X86Context& ctx, unsigned char* mem, uint32_t return_address,
                 void (*routine)(X86Context&, unsigned char*), const uint32_t (&args)[N]) {
  for (int i = N - 1; i >= 0; --i) Push(ctx, mem, args[i]);
  Push(ctx, mem, return_address);
  routine(ctx, mem);
}

// DbgPrint is cdecl: the caller pops the format and the arguments.
template <int N>
void Print(X86Context& ctx, unsigned char* mem, uint32_t return_address, const uint32_t (&args)[N]) {
  CallImport(ctx, mem, return_address, kDbgPrint, args);
  ctx.esp += 4 * N;
}

}  // namespace

void sub_00011000(X86Context& ctx, unsigned char* mem) {
  Print(ctx, mem, kEntry + 0x10, {kTextBoot});
  CallImport(ctx, mem, kEntry + 0x20, kKeQuerySystemTime, {kSystemTime});
  CallImport(ctx, mem, kEntry + 0x30, kKeInitializeEvent, {kEvent, 1, 0});

  Print(ctx, mem, kEntry + 0x40, {kTextStarting});
  CallImport(ctx, mem, kEntry + 0x50, kPsCreateSystemThreadEx,
             {kThreadHandle, 0, 0, 0, 0, kFileWorker, kEvent, 0, 0, 0});
  M32(mem, kTimeout) = static_cast<uint32_t>(-300'000'000);  // 30 s, relative
  M32(mem, kTimeout + 4) = 0xFFFFFFFF;
  CallImport(ctx, mem, kEntry + 0x60, kKeWaitForSingleObject, {kEvent, 0, 0, 0, kTimeout});
  M32(mem, kResults + kEventWait) = ctx.eax;
  CallImport(ctx, mem, kEntry + 0x70, kNtWaitForSingleObject, {M32(mem, kThreadHandle), 0, kTimeout});
  M32(mem, kResults + kThreadWait) = ctx.eax;
  CallImport(ctx, mem, kEntry + 0x80, kNtClose, {M32(mem, kThreadHandle)});
  Print(ctx, mem, kEntry + 0x90,
        {kTextWorkerDone, M32(mem, kResults + kEventWait), M32(mem, kResults + kThreadWait)});

  M32(mem, kInterval) = static_cast<uint32_t>(-10'000);  // 1 ms
  M32(mem, kInterval + 4) = 0xFFFFFFFF;
  CallImport(ctx, mem, kEntry + 0xA0, kKeDelayExecutionThread, {0, 0, kInterval});

  Push(ctx, mem, kEntry + 0xA8);
  sub_00011200(ctx, mem);

  Print(ctx, mem, kEntry + 0xB0, {kTextLeaving});
  CallImport(ctx, mem, kEntry + 0xC0, kHalReturnToFirmware, {0});
}

namespace {

constexpr float kZ = 0.5f;

void PutVertex(unsigned char* mem, uint32_t at, float x, float y, uint32_t diffuse) {
  const float words[4] = {x, y, kZ, 1.0f};
  __builtin_memcpy(mem + at, words, sizeof words);
  M32(mem, at + 16) = diffuse;
}

// A rectangle as a four-vertex strip of pre-transformed, coloured vertices,
// wound clockwise so the default culling keeps it.
void PutQuad(unsigned char* mem, uint32_t at, float x1, float y1, float x2, float y2, uint32_t diffuse) {
  PutVertex(mem, at + 0, x1, y1, diffuse);
  PutVertex(mem, at + 20, x2, y1, diffuse);
  PutVertex(mem, at + 40, x1, y2, diffuse);
  PutVertex(mem, at + 60, x2, y2, diffuse);
}

constexpr uint32_t kFvfXyzrhwDiffuse = 0x004 | 0x040;
constexpr uint32_t kTriangleStrip = 6;
constexpr uint32_t kClearTargetAndDepth = 0x1 | 0x2;
constexpr uint32_t kSwapPresent = 0;
constexpr uint32_t kGamepadDeviceType = 0x004CA8CC;
constexpr uint8_t kAnalogPressed = 0x20;

}  // namespace

// The frame loop: a device at 640x480, then each frame a clear, the quads
// and a present; port 0's A button turns the first quad green for good.
void sub_00011200(X86Context& ctx, unsigned char* mem) {
  const uint32_t base = kFrameLoop;
  const uint32_t out_esp = ctx.esp + 4;

  CallRoutine(ctx, mem, base + 0x10, sub_004CA9D8, {0, 0});
  CallRoutine(ctx, mem, base + 0x20, sub_004CB7E9, {kGamepadDeviceType, 0, 0, 0});
  M32(mem, kPadHandle) = ctx.eax;

  const uint32_t p = kPresentParameters;
  for (uint32_t i = 0; i < 64; i += 4) M32(mem, p + i) = 0;
  M32(mem, p + 0) = 640;
  M32(mem, p + 4) = 480;
  M32(mem, p + 8) = 0x06;   // A8R8G8B8
  M32(mem, p + 12) = 1;     // one back buffer
  M32(mem, p + 20) = 1;     // discard
  M32(mem, p + 32) = 1;     // automatic depth buffer
  M32(mem, p + 36) = 0x2A;  // D24S8
  CallRoutine(ctx, mem, base + 0x30, sub_00484020, {0, 1, 0, 0x40, p, kDeviceOut});
  if (ctx.eax != 0) {
    Print(ctx, mem, base + 0x34, {kTextFailed, ctx.eax});
    ctx.esp = out_esp;
    return;
  }

  M32(mem, kPressedOnce) = 0;
  for (uint32_t frame = 0;; ++frame) {
    M32(mem, kFrameCount) = frame;
    CallRoutine(ctx, mem, base + 0x40, sub_004CBA23, {M32(mem, kPadHandle), kPadRecord});
    if (ctx.eax == 0 && mem[kPadRecord + 6] >= kAnalogPressed) M32(mem, kPressedOnce) = 1;

    CallRoutine(ctx, mem, base + 0x50, sub_0047FE50,
                {0, 0, kClearTargetAndDepth, 0xFF102030, __builtin_bit_cast(uint32_t, 1.0f), 0});

    CallRoutine(ctx, mem, base + 0x60, sub_004812F0, {kFvfXyzrhwDiffuse});
    PutQuad(mem, kQuad1, 40, 120, 280, 360, M32(mem, kPressedOnce) ? 0xFF10E040 : 0xFFE04010);
    CallRoutine(ctx, mem, base + 0x70, sub_00482650, {kTriangleStrip, 4, kQuad1, 20});

    CallRoutine(ctx, mem, base + 0xF0, sub_0047C310, {kSwapPresent});
  }
}
