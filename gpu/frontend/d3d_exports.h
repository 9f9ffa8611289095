#pragma once

#include "runtime/x86_abi.h"

// The Direct3D 8 replacements the program exports to the game-code library,
// each named for the guest address of the routine it replaces. Nothing in
// the program calls them; the game's translated code does.

extern "C" {

// Device creation and reset.
void sub_00484020(X86Context& ctx, unsigned char* mem);  // create device
void sub_0047D870(X86Context& ctx, unsigned char* mem);  // reset

// Push buffer.
void sub_00484BA0(X86Context& ctx, unsigned char* mem);  // MakeSpace
void sub_00484A60(X86Context& ctx, unsigned char* mem);  // MakeRequestedSpace
void sub_00484690(X86Context& ctx, unsigned char* mem);  // begin push
void sub_004846B0(X86Context& ctx, unsigned char* mem);  // end push
void sub_0048E2E0(X86Context& ctx, unsigned char* mem);  // RunPushBuffer

// State setters.
void sub_0047E420(X86Context& ctx, unsigned char* mem);  // viewport
void sub_0047F520(X86Context& ctx, unsigned char* mem);  // scissors
void sub_0047F9D0(X86Context& ctx, unsigned char* mem);  // screen-space offset
void sub_004798B0(X86Context& ctx, unsigned char* mem);  // raw method write
void sub_004798E0(X86Context& ctx, unsigned char* mem);  // render state
void sub_0047A6A0(X86Context& ctx, unsigned char* mem);  // texture-stage state 28
void sub_0047A7B0(X86Context& ctx, unsigned char* mem);  // texture-stage states 22 to 27
void sub_0047A820(X86Context& ctx, unsigned char* mem);  // texture-stage state 29
void sub_0047A860(X86Context& ctx, unsigned char* mem);  // texture-stage state 30
void sub_0047A8B0(X86Context& ctx, unsigned char* mem);  // texture-stage state
void sub_0047CA10(X86Context& ctx, unsigned char* mem);  // transform
void sub_0047CC00(X86Context& ctx, unsigned char* mem);  // material
void sub_0047E650(X86Context& ctx, unsigned char* mem);  // light
void sub_0047E910(X86Context& ctx, unsigned char* mem);  // enable light
void sub_0047EAA0(X86Context& ctx, unsigned char* mem);  // texture
void sub_0047EC80(X86Context& ctx, unsigned char* mem);  // palette
void sub_0047CD30(X86Context& ctx, unsigned char* mem);  // re-point a stage's texture
void sub_00480D90(X86Context& ctx, unsigned char* mem);  // stream source
void sub_0047ED10(X86Context& ctx, unsigned char* mem);  // indices

// Deferred render states 136 to 165 (149 goes through sub_004798E0).
void sub_00479880(X86Context& ctx, unsigned char* mem);
void sub_0047A650(X86Context& ctx, unsigned char* mem);
void sub_0047A1B0(X86Context& ctx, unsigned char* mem);
void sub_0047A520(X86Context& ctx, unsigned char* mem);
void sub_0047A570(X86Context& ctx, unsigned char* mem);
void sub_0047A5D0(X86Context& ctx, unsigned char* mem);
void sub_0047A2B0(X86Context& ctx, unsigned char* mem);
void sub_0047B1D0(X86Context& ctx, unsigned char* mem);
void sub_0047B260(X86Context& ctx, unsigned char* mem);
void sub_0047B300(X86Context& ctx, unsigned char* mem);
void sub_0047A270(X86Context& ctx, unsigned char* mem);
void sub_0047A200(X86Context& ctx, unsigned char* mem);
void sub_0047A2F0(X86Context& ctx, unsigned char* mem);
void sub_0047A4C0(X86Context& ctx, unsigned char* mem);
void sub_0047A130(X86Context& ctx, unsigned char* mem);
void sub_0047B540(X86Context& ctx, unsigned char* mem);
void sub_0047B5C0(X86Context& ctx, unsigned char* mem);
void sub_0047B4E0(X86Context& ctx, unsigned char* mem);
void sub_0047B510(X86Context& ctx, unsigned char* mem);
void sub_0047A170(X86Context& ctx, unsigned char* mem);
void sub_0047A350(X86Context& ctx, unsigned char* mem);
void sub_0047B610(X86Context& ctx, unsigned char* mem);
void sub_0047A3C0(X86Context& ctx, unsigned char* mem);
void sub_0047B370(X86Context& ctx, unsigned char* mem);
void sub_0047B3A0(X86Context& ctx, unsigned char* mem);
void sub_0047B410(X86Context& ctx, unsigned char* mem);
void sub_0047B480(X86Context& ctx, unsigned char* mem);
void sub_0047B4A0(X86Context& ctx, unsigned char* mem);
void sub_0047B4C0(X86Context& ctx, unsigned char* mem);

// Draws and immediate mode.
void sub_00482900(X86Context& ctx, unsigned char* mem);  // draw vertices
void sub_004829A0(X86Context& ctx, unsigned char* mem);  // draw indexed vertices
void sub_00482650(X86Context& ctx, unsigned char* mem);  // draw from a user pointer
void sub_004827C0(X86Context& ctx, unsigned char* mem);  // draw indexed from user pointers
void sub_00482E70(X86Context& ctx, unsigned char* mem);  // begin
void sub_00482EB0(X86Context& ctx, unsigned char* mem);  // end

}  // extern "C"

// Vertical blank.
extern "C" void sub_0047CEC0(X86Context& ctx, unsigned char* mem);  // wait for vertical blank
extern "C" void sub_FFFFFE07(X86Context& ctx, unsigned char* mem);  // raster status

// Frame swap and display.
extern "C" {
void sub_0047C310(X86Context& ctx, unsigned char* mem);  // swap
void sub_0047D920(X86Context& ctx, unsigned char* mem);  // set render target
void sub_0047DBA0(X86Context& ctx, unsigned char* mem);  // set render target, second form
void sub_0047DCC0(X86Context& ctx, unsigned char* mem);  // get back buffer
void sub_0047E3E0(X86Context& ctx, unsigned char* mem);  // get render target
void sub_0047E400(X86Context& ctx, unsigned char* mem);  // get depth surface
void sub_0047FE50(X86Context& ctx, unsigned char* mem);  // Clear
void sub_0047E0B0(X86Context& ctx, unsigned char* mem);  // CopyRects
void sub_0047C400(X86Context& ctx, unsigned char* mem);  // back-buffer scale
void sub_0047C8F0(X86Context& ctx, unsigned char* mem);  // gamma ramp
void sub_0047CFA0(X86Context& ctx, unsigned char* mem);  // tile query
void sub_0047F8A0(X86Context& ctx, unsigned char* mem);  // PersistDisplay
}

// Resource waits, locks, fences and no-ops.
extern "C" {
void sub_00484C20(X86Context& ctx, unsigned char* mem);  // block on resource
void sub_00489470(X86Context& ctx, unsigned char* mem);  // lock a surface or texture level
void sub_004833A0(X86Context& ctx, unsigned char* mem);  // wait for a resource and its parent
void sub_00484CA0(X86Context& ctx, unsigned char* mem);  // wait for a resource
void sub_004832C0(X86Context& ctx, unsigned char* mem);  // is the resource busy
void sub_0047CDF0(X86Context& ctx, unsigned char* mem);  // block on fence
void sub_0047D1C0(X86Context& ctx, unsigned char* mem);  // insert fence
void sub_00484830(X86Context& ctx, unsigned char* mem);  // insert fence, second form
void sub_00484600(X86Context& ctx, unsigned char* mem);  // is the fence pending
void sub_00484C00(X86Context& ctx, unsigned char* mem);  // kick off the push buffer
void sub_0047CDA0(X86Context& ctx, unsigned char* mem);
void sub_00484710(X86Context& ctx, unsigned char* mem);
void sub_0047EFD0(X86Context& ctx, unsigned char* mem);
void sub_0047D050(X86Context& ctx, unsigned char* mem);
void sub_0047D0A0(X86Context& ctx, unsigned char* mem);
void sub_FFFF0004(X86Context& ctx, unsigned char* mem);
void sub_004848F0(X86Context& ctx, unsigned char* mem);
void sub_0047F300(X86Context& ctx, unsigned char* mem);
}

// Vertex and pixel shader objects.
extern "C" {
void sub_004807B0(X86Context& ctx, unsigned char* mem);  // create vertex shader
void sub_004811E0(X86Context& ctx, unsigned char* mem);  // delete vertex shader
void sub_00481770(X86Context& ctx, unsigned char* mem);  // get vertex shader program
void sub_004812F0(X86Context& ctx, unsigned char* mem);  // set vertex shader
void sub_00480970(X86Context& ctx, unsigned char* mem);  // one vertex constant
void sub_00480910(X86Context& ctx, unsigned char* mem);  // one vertex constant
void sub_004809C0(X86Context& ctx, unsigned char* mem);  // four vertex constants
void sub_00480A70(X86Context& ctx, unsigned char* mem);  // n vertex constants
void sub_00480EC0(X86Context& ctx, unsigned char* mem);  // load vertex shader into program memory
void sub_00480F20(X86Context& ctx, unsigned char* mem);  // load a raw program
void sub_00480F90(X86Context& ctx, unsigned char* mem);  // select from program memory
void sub_00481080(X86Context& ctx, unsigned char* mem);  // shader constant mode
void sub_004819E0(X86Context& ctx, unsigned char* mem);  // create pixel shader
void sub_00481A30(X86Context& ctx, unsigned char* mem);  // delete pixel shader
void sub_00481E90(X86Context& ctx, unsigned char* mem);  // set pixel shader
void sub_00482090(X86Context& ctx, unsigned char* mem);  // pixel shader constants
}
