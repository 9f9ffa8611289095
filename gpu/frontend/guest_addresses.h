/*
 * Fixed guest addresses of the game's Direct3D device globals and of three guest routines, shared
 * by the host replacements so they can read and write the game's own device state in place. The
 * data addresses are grouped by the structure they belong to, and several are written as offsets
 * from kDeviceObject so related words stay tied together.
 */
#pragma once

#include <cstdint>

// Guest data and routines of the supported game build that the Direct3D
// replacements read, write and call.

namespace gpu::guest {

inline constexpr uint32_t kDevicePointer = 0x49A288;
inline constexpr uint32_t kDeviceObject = 0x49A290;  // +0 put, +4 limit
inline constexpr uint32_t kDeviceObjectSize = 0x24A0;
// The put word is the first word of the device object, so writing kPushPut moves the guest's push
// pointer directly; kPushLimit is the word after it.
inline constexpr uint32_t kPushPut = kDeviceObject;
inline constexpr uint32_t kPushLimit = kDeviceObject + 4;
// Eight bytes into the device object, just past the put and limit words.
inline constexpr uint32_t kDeviceFlags = 0x49A298;
// kDeviceObject + 0x1C.
inline constexpr uint32_t kBaseVertexIndex = 0x49A2AC;
inline constexpr uint32_t kIndexData = 0x499DE4;
inline constexpr uint32_t kIndexBuffer = 0x49AA30;
inline constexpr uint32_t kDirtyFlags = 0x499DE8;
// 4 x 32 words is 0x200 bytes, so this block ends exactly where kRenderStates begins.
inline constexpr uint32_t kTextureStageStates = 0x499DF0;  // 4 stages x 32 words
inline constexpr uint32_t kRenderStates = 0x499FF0;        // 0 to 165
// Ten 64-byte transforms span 640 bytes.
inline constexpr uint32_t kTransforms = 0x49AEF0;          // 0 to 9, 64 bytes each
inline constexpr uint32_t kDepthScale = 0x49ABD8;
inline constexpr uint32_t kUnitPairA = 0x49ABEC;
inline constexpr uint32_t kUnitPairB = 0x49ABFC;
inline constexpr uint32_t kViewport = 0x49B170;
inline constexpr uint32_t kTextures = 0x49B218;
inline constexpr uint32_t kPalettes = 0x49B228;
inline constexpr uint32_t kCurrentColour = 0x49BC94;
inline constexpr uint32_t kCurrentDepth = 0x49BC98;
inline constexpr uint32_t kSwapBackBuffer = 0x49BCA4;
inline constexpr uint32_t kSwapFrontBuffer = 0x49BCA8;
inline constexpr uint32_t kSwapDepth = 0x49BCB0;
inline constexpr uint32_t kVblankCallback = 0x49C048;
inline constexpr uint32_t kVblankEvent = 0x49C04C;
inline constexpr uint32_t kVideoFlags = 0x49C06C;
inline constexpr uint32_t kVblankCount = 0x49C078;
// The two ramps are 0x300 (768) bytes apart, the size SetGammaRamp copies, and kGammaPending
// follows ramp B at the same distance.
inline constexpr uint32_t kGammaRampA = 0x49C094;
inline constexpr uint32_t kGammaRampB = 0x49C394;
inline constexpr uint32_t kGammaPending = 0x49C694;
inline constexpr uint32_t kSwapCount = 0x49C708;
// Three words per stream make 12 bytes, so the 16 streams span 192 bytes.
inline constexpr uint32_t kStreams = 0x49C758;  // 16 x {stride, word, buffer}
inline constexpr uint32_t kRenderStateEncode = 0x507728;

inline constexpr uint32_t kGuestAddRef = 0x483160;
inline constexpr uint32_t kGuestRelease = 0x483560;
inline constexpr uint32_t kGuestDeviceInitTail = 0x489D50;

}  // namespace gpu::guest
