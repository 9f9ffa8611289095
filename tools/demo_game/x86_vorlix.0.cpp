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

uint32_t F(float f) { return __builtin_bit_cast(uint32_t, f); }

// A rectangle as a four-vertex strip of pre-transformed vertices, wound
// clockwise so the default culling keeps it: {x, y, z, rhw, diffuse} and,
// when `textured`, {u, v}.
void PutQuad(unsigned char* mem, uint32_t at, float x1, float y1, float x2, float y2, uint32_t diffuse,
             bool textured) {
  const float corners[4][4] = {{x1, y1, 0, 0}, {x2, y1, 1, 0}, {x1, y2, 0, 1}, {x2, y2, 1, 1}};
  const uint32_t stride = textured ? 28 : 20;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t v = at + i * stride;
    M32(mem, v + 0) = F(corners[i][0]);
    M32(mem, v + 4) = F(corners[i][1]);
    M32(mem, v + 8) = F(kZ);
    M32(mem, v + 12) = F(1.0f);
    M32(mem, v + 16) = diffuse;
    if (textured) {
      M32(mem, v + 20) = F(corners[i][2]);
      M32(mem, v + 24) = F(corners[i][3]);
    }
  }
}

constexpr uint32_t kFvfXyzrhwDiffuse = 0x004 | 0x040;
constexpr uint32_t kFvfXyzrhwDiffuseTex1 = kFvfXyzrhwDiffuse | 0x100;
constexpr uint32_t kTriangleStrip = 6;
constexpr uint32_t kClearTargetAndDepth = 0xF0 | 0x01;  // colour channels and depth
constexpr uint32_t kSwapPresent = 0;
constexpr uint32_t kGamepadDeviceType = 0x004CA8CC;
constexpr uint8_t kAnalogPressed = 0x20;

// Texture-stage states and their values, as the guest numbers them.
enum StageState : uint32_t {
  kAddressU = 0, kAddressV = 1, kMagFilter = 3, kMinFilter = 4, kMipFilter = 5,
  kColorOp = 12, kColorArg1 = 14, kColorArg2 = 15, kAlphaOp = 16, kAlphaArg1 = 17,
};
constexpr uint32_t kOpDisable = 1, kOpSelectArg1 = 2, kOpModulate = 4;
constexpr uint32_t kArgDiffuse = 0, kArgTexture = 2;
constexpr uint32_t kFilterPoint = 1, kAddressClamp = 3;

// An 8x8 swizzled A8R8G8B8 2D texture with one level.
constexpr uint32_t kTextureFormat = (3u << 24) | (3u << 20) | (1u << 16) | (0x06u << 8) | (2u << 4) | 1u;
constexpr uint32_t kResourceTexture = 4;

// Xbox ADPCM, mono.
constexpr uint16_t kFormatXboxAdpcm = 0x69;
constexpr uint32_t kPlayLooping = 1;

constexpr uint32_t kAfInet = 2, kSockDgram = 2, kIpProtoUdp = 17;
constexpr uint32_t kSolSocket = 0xFFFF, kSoBroadcast = 0x20;
constexpr uint32_t kBroadcastEvery = 60;  // frames
constexpr uint32_t kConstantC0Register = 96;

}  // namespace

namespace {

void SetStage(X86Context& ctx, unsigned char* mem, uint32_t at, uint32_t stage, uint32_t state, uint32_t value) {
  CallRoutine(ctx, mem, at, sub_0047A8B0, {stage, state, value});
}

// sockaddr_in: family, port (network order), address.
void PutAddress(unsigned char* mem, uint32_t at, uint32_t ipv4, uint16_t port) {
  for (uint32_t i = 0; i < 16; i += 4) M32(mem, at + i) = 0;
  mem[at] = kAfInet;
  mem[at + 2] = static_cast<unsigned char>(port >> 8);
  mem[at + 3] = static_cast<unsigned char>(port);
  M32(mem, at + 4) = ipv4;
}

// The sound: the disc's looping tone at full volume.
void StartSound(X86Context& ctx, unsigned char* mem, uint32_t base) {
  if (M32(mem, kResults + kToneRead) != kToneBytes) return;
  CallRoutine(ctx, mem, base + 0x00, sub_004A5275, {0, kSoundDevice, 0});
  *reinterpret_cast<uint16_t*>(mem + kSoundFormat) = kFormatXboxAdpcm;
  *reinterpret_cast<uint16_t*>(mem + kSoundFormat + 2) = 1;
  M32(mem, kSoundFormat + 4) = kToneRate;
  M32(mem, kSoundFormat + 8) = kToneRate / 64 * 36;
  *reinterpret_cast<uint16_t*>(mem + kSoundFormat + 12) = 36;
  *reinterpret_cast<uint16_t*>(mem + kSoundFormat + 14) = 4;
  M32(mem, kSoundDescription + 0) = 24;
  M32(mem, kSoundDescription + 4) = 0;
  M32(mem, kSoundDescription + 8) = kToneBytes;
  M32(mem, kSoundDescription + 12) = kSoundFormat;
  M32(mem, kSoundDescription + 16) = 0;
  M32(mem, kSoundDescription + 20) = 0;
  CallRoutine(ctx, mem, base + 0x10, sub_004A52BC, {kSoundDescription, kSoundBuffer});
  const uint32_t buffer = M32(mem, kSoundBuffer);
  CallRoutine(ctx, mem, base + 0x20, sub_004A4449, {buffer, kTone, kToneBytes});
  CallRoutine(ctx, mem, base + 0x30, sub_004A1C3E, {buffer, 0, 0, kPlayLooping});
}

// One NV2A vertex-program instruction: the MAC unit's `op` on operand A
// (input register v`input`, or constant `constant` when `from_constant`),
// written whole to output register `out`.
void PutMacToOutput(unsigned char* mem, uint32_t at, uint32_t op, bool from_constant, uint32_t input,
                    uint32_t constant, uint32_t out, bool end) {
  constexpr uint32_t kIdentitySwizzle = (0u << 6) | (1u << 4) | (2u << 2) | 3u;
  const uint32_t source = from_constant ? 3 : 2;
  M32(mem, at + 0) = 0;
  M32(mem, at + 4) = op << 21 | constant << 13 | input << 9 | kIdentitySwizzle;
  M32(mem, at + 8) = source << 26 | kIdentitySwizzle << 17 | kIdentitySwizzle << 2;
  M32(mem, at + 12) = 0xFu << 12 | 1u << 11 | out << 3 | (end ? 1u : 0u);
}

// The program quad: a vertex program that passes the position through and
// takes its colour from c0, and a pixel shader whose final combiner passes
// the diffuse colour through.
void CreateShaders(X86Context& ctx, unsigned char* mem, uint32_t base) {
  constexpr uint32_t kMacMov = 1, kOutPosition = 0, kOutDiffuse = 3;
  constexpr uint32_t kConstantC0 = 96;  // the program's view of c0
  M32(mem, kVertexProgram) = (2u << 16) | 0x2078;
  PutMacToOutput(mem, kVertexProgram + 4, kMacMov, false, 0, 0, kOutPosition, false);
  PutMacToOutput(mem, kVertexProgram + 20, kMacMov, true, 0, kConstantC0, kOutDiffuse, true);
  M32(mem, kVertexDeclaration + 0) = 0x20000000;  // stream 0
  M32(mem, kVertexDeclaration + 4) = 0x40420000;  // v0: four floats
  M32(mem, kVertexDeclaration + 8) = 0xFFFFFFFF;
  CallRoutine(ctx, mem, base + 0x00, sub_004807B0, {kVertexDeclaration, kVertexProgram, kVertexShader, 0});

  for (uint32_t i = 0; i < 240; i += 4) M32(mem, kPixelShaderDef + i) = 0;
  constexpr uint32_t kRegisterDiffuse = 4, kAlphaChannel = 0x10;
  M32(mem, kPixelShaderDef + 32) = kRegisterDiffuse;                         // final A, B, C 0; D = v0
  M32(mem, kPixelShaderDef + 36) = (kRegisterDiffuse | kAlphaChannel) << 8;  // final G = v0.a
  M32(mem, kPixelShaderDef + 212) = 1;                                       // one stage, writing nothing
  CallRoutine(ctx, mem, base + 0x10, sub_004819E0, {kPixelShaderDef, kPixelShader});

  const float c0[4] = {0.125f, 0.75f, 0.25f, 1.0f};
  for (uint32_t i = 0; i < 4; ++i) M32(mem, kVertexConstant + 4 * i) = F(c0[i]);
  const float corners[4][2] = {{290, 400}, {350, 400}, {290, 460}, {350, 460}};
  for (uint32_t i = 0; i < 4; ++i) {
    M32(mem, kQuad3 + 16 * i + 0) = F(corners[i][0]);
    M32(mem, kQuad3 + 16 * i + 4) = F(corners[i][1]);
    M32(mem, kQuad3 + 16 * i + 8) = F(kZ);
    M32(mem, kQuad3 + 16 * i + 12) = F(1.0f);
  }
}

// System link: one datagram socket on the system-link port, allowed to
// broadcast, named by 8 random bytes so that the instance knows its own
// broadcasts.
void StartSystemLink(X86Context& ctx, unsigned char* mem, uint32_t base) {
  CallRoutine(ctx, mem, base + 0x00, sub_FFFF0015, {0});
  CallRoutine(ctx, mem, base + 0x10, sub_FFFF000C, {0x0202, kSocketData});
  CallRoutine(ctx, mem, base + 0x20, sub_FFFF0013, {kNonce, 8});
  CallRoutine(ctx, mem, base + 0x30, sub_FFFF0030, {kAfInet, kSockDgram, kIpProtoUdp});
  M32(mem, kSocket) = ctx.eax;
  M32(mem, kSocketOption) = 1;
  CallRoutine(ctx, mem, base + 0x38, sub_FFFF002E, {M32(mem, kSocket), kSolSocket, kSoBroadcast, kSocketOption, 4});
  PutAddress(mem, kBindAddress, 0, kSystemLinkPort);
  CallRoutine(ctx, mem, base + 0x40, sub_FFFF001B, {M32(mem, kSocket), kBindAddress, 16});
  PutAddress(mem, kBroadcastAddress, 0xFFFFFFFF, kSystemLinkPort);
}

// Every second a broadcast of the nonce and the frame counter; every frame
// the datagrams that wait, a peer's one turning the link quad green.
void RunSystemLink(X86Context& ctx, unsigned char* mem, uint32_t base, uint32_t frame) {
  const uint32_t socket = M32(mem, kSocket);
  if (socket == 0xFFFFFFFF) return;
  if (frame % kBroadcastEvery == 0) {
    M32(mem, kMessage) = M32(mem, kNonce);
    M32(mem, kMessage + 4) = M32(mem, kNonce + 4);
    M32(mem, kMessage + 8) = frame;
    CallRoutine(ctx, mem, base + 0x00, sub_FFFF002D, {socket, kMessage, 12, 0, kBroadcastAddress, 16});
  }
  for (;;) {
    M32(mem, kSocketSet) = 1;
    M32(mem, kSocketSet + 4) = socket;
    M32(mem, kTimeValue) = 0;
    M32(mem, kTimeValue + 4) = 0;
    CallRoutine(ctx, mem, base + 0x10, sub_FFFF002B, {0, kSocketSet, 0, 0, kTimeValue});
    if (ctx.eax != 1) return;
    M32(mem, kFromLength) = 16;
    CallRoutine(ctx, mem, base + 0x20, sub_FFFF002A, {socket, kReceived, 64, 0, kFromAddress, kFromLength});
    if (ctx.eax != 12) continue;
    if (M32(mem, kReceived) != M32(mem, kNonce) || M32(mem, kReceived + 4) != M32(mem, kNonce + 4))
      M32(mem, kLinked) = 1;
  }
}

}  // namespace

// The frame loop: a device at 640x480, the sound and the system link, then
// each frame a clear, the quads and a present. Port 0's A button turns the
// first quad green for good; a peer's datagram turns the link quad green.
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

  M32(mem, kTextureHeader + 0) = (kResourceTexture << 16) | 1;
  CallImport(ctx, mem, base + 0x36, kMmGetPhysicalAddress, {M32(mem, kTexelMemory)});
  M32(mem, kTextureHeader + 4) = ctx.eax;
  M32(mem, kTextureHeader + 8) = 0;
  M32(mem, kTextureHeader + 12) = kTextureFormat;
  M32(mem, kTextureHeader + 16) = 0;
  M32(mem, kTextureHeader + 20) = 0;
  PutQuad(mem, kQuad2, 360, 120, 600, 360, 0xFFFFFFFF, true);

  CreateShaders(ctx, mem, base + 0x38);
  StartSound(ctx, mem, base + 0x40);
  StartSystemLink(ctx, mem, base + 0x80);

  M32(mem, kPressedOnce) = 0;
  M32(mem, kLinked) = 0;
  for (uint32_t frame = 0;; ++frame) {
    M32(mem, kFrameCount) = frame;
    CallRoutine(ctx, mem, base + 0x100, sub_004CBA23, {M32(mem, kPadHandle), kPadRecord});
    if (ctx.eax == 0 && mem[kPadRecord + 6] >= kAnalogPressed) M32(mem, kPressedOnce) = 1;
    RunSystemLink(ctx, mem, base + 0x110, frame);

    CallRoutine(ctx, mem, base + 0x140, sub_0047FE50,
                {0, 0, kClearTargetAndDepth, 0xFF102030, F(1.0f), 0});

    // Untextured quads: the diffuse colour as it comes.
    CallRoutine(ctx, mem, base + 0x150, sub_0047EAA0, {0, 0});
    SetStage(ctx, mem, base + 0x154, 0, kColorOp, kOpSelectArg1);
    SetStage(ctx, mem, base + 0x158, 0, kColorArg1, kArgDiffuse);
    SetStage(ctx, mem, base + 0x15C, 0, kAlphaOp, kOpSelectArg1);
    SetStage(ctx, mem, base + 0x160, 0, kAlphaArg1, kArgDiffuse);
    SetStage(ctx, mem, base + 0x164, 1, kColorOp, kOpDisable);
    SetStage(ctx, mem, base + 0x168, 1, kAlphaOp, kOpDisable);
    CallRoutine(ctx, mem, base + 0x170, sub_004812F0, {kFvfXyzrhwDiffuse});
    PutQuad(mem, kQuad1, 40, 120, 280, 360, M32(mem, kPressedOnce) ? 0xFF10E040 : 0xFFE04010, false);
    CallRoutine(ctx, mem, base + 0x180, sub_00482650, {kTriangleStrip, 4, kQuad1, 20});
    PutQuad(mem, kQuad4, 600, 20, 630, 50, M32(mem, kLinked) ? 0xFF00FF00 : 0xFFFF0000, false);
    CallRoutine(ctx, mem, base + 0x190, sub_00482650, {kTriangleStrip, 4, kQuad4, 20});

    // The checker texture, point sampled, modulated by white.
    CallRoutine(ctx, mem, base + 0x1A0, sub_0047EAA0, {0, kTextureHeader});
    SetStage(ctx, mem, base + 0x1A4, 0, kColorOp, kOpModulate);
    SetStage(ctx, mem, base + 0x1A8, 0, kColorArg1, kArgTexture);
    SetStage(ctx, mem, base + 0x1AC, 0, kColorArg2, kArgDiffuse);
    SetStage(ctx, mem, base + 0x1B0, 0, kAlphaArg1, kArgTexture);
    SetStage(ctx, mem, base + 0x1B4, 0, kMagFilter, kFilterPoint);
    SetStage(ctx, mem, base + 0x1B8, 0, kMinFilter, kFilterPoint);
    SetStage(ctx, mem, base + 0x1BC, 0, kMipFilter, 0);
    SetStage(ctx, mem, base + 0x1C0, 0, kAddressU, kAddressClamp);
    SetStage(ctx, mem, base + 0x1C4, 0, kAddressV, kAddressClamp);
    CallRoutine(ctx, mem, base + 0x1D0, sub_004812F0, {kFvfXyzrhwDiffuseTex1});
    CallRoutine(ctx, mem, base + 0x1E0, sub_00482650, {kTriangleStrip, 4, kQuad2, 28});

    // The program quad; the constant travels in registers, as the library's
    // inline setter passes it.
    CallRoutine(ctx, mem, base + 0x1E4, sub_004812F0, {M32(mem, kVertexShader)});
    CallRoutine(ctx, mem, base + 0x1E8, sub_00481E90, {M32(mem, kPixelShader)});
    ctx.ecx = kConstantC0Register;
    ctx.edx = kVertexConstant;
    Push(ctx, mem, base + 0x1EC);
    sub_00480970(ctx, mem);
    CallRoutine(ctx, mem, base + 0x1F0, sub_00482650, {kTriangleStrip, 4, kQuad3, 16});
    CallRoutine(ctx, mem, base + 0x1F4, sub_00481E90, {0});

    CallRoutine(ctx, mem, base + 0x1F8, sub_0047C310, {kSwapPresent});
  }
}
