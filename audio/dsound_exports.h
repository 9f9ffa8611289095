/*
 * Declares the C-linkage replacements in three groups: device, listener and effects routines, then
 * buffer routines, then stream routines. Each takes the guest CPU context and a byte pointer named
 * mem and returns void, so any result goes back through the context.
 */
#pragma once

#include "runtime/x86_abi.h"

// The DirectSound replacements the program exports to the game-code library,
// each named for the guest address of the routine it replaces. Nothing in the
// program calls them; the game's translated code does.

extern "C" {

// Device, listener and effects.
void sub_004A5275(X86Context& ctx, unsigned char* mem);  // create device
// Returns 0 and takes one argument.
void sub_0049F781(X86Context& ctx, unsigned char* mem);
// Returns 0 and takes no arguments.
void sub_0049F809(X86Context& ctx, unsigned char* mem);
void sub_0049F7F9(X86Context& ctx, unsigned char* mem);  // sample clock
void sub_004A19D0(X86Context& ctx, unsigned char* mem);  // speaker configuration
void sub_004A19B4(X86Context& ctx, unsigned char* mem);  // capabilities
void sub_004A1A3A(X86Context& ctx, unsigned char* mem);  // write effect data
// Returns 0 and takes two arguments.
void sub_004A1A7C(X86Context& ctx, unsigned char* mem);
void sub_004A1A98(X86Context& ctx, unsigned char* mem);  // mix-bin headroom
// This routine and the next four return 0 without other work.
void sub_004A494A(X86Context& ctx, unsigned char* mem);
void sub_004A4FB3(X86Context& ctx, unsigned char* mem);
void sub_004A5056(X86Context& ctx, unsigned char* mem);
void sub_004A4F8F(X86Context& ctx, unsigned char* mem);
void sub_004A507A(X86Context& ctx, unsigned char* mem);
void sub_004A50AF(X86Context& ctx, unsigned char* mem);  // reverb parameters
void sub_004A5021(X86Context& ctx, unsigned char* mem);  // listener position
void sub_004A4F6F(X86Context& ctx, unsigned char* mem);  // listener record
void sub_004A4FD7(X86Context& ctx, unsigned char* mem);  // listener orientation
void sub_004A1EB4(X86Context& ctx, unsigned char* mem);  // do-work
void sub_004A1AF4(X86Context& ctx, unsigned char* mem);  // synchronised start
void sub_004A1EDD(X86Context& ctx, unsigned char* mem);  // effects image by name
void sub_004A19EC(X86Context& ctx, unsigned char* mem);  // effects image from memory
void sub_004A1A13(X86Context& ctx, unsigned char* mem);  // read effect data
// Returns 0 and takes one argument.
void sub_004A1A64(X86Context& ctx, unsigned char* mem);
void sub_004A1AD4(X86Context& ctx, unsigned char* mem);  // zero a 64-byte record

// Buffers.
void sub_004A52BC(X86Context& ctx, unsigned char* mem);
void sub_004A4F27(X86Context& ctx, unsigned char* mem);
void sub_0049F7A1(X86Context& ctx, unsigned char* mem);
void sub_0049F7B7(X86Context& ctx, unsigned char* mem);
void sub_0049F797(X86Context& ctx, unsigned char* mem);
void sub_004A4449(X86Context& ctx, unsigned char* mem);
void sub_004A1C3E(X86Context& ctx, unsigned char* mem);
void sub_004A1C86(X86Context& ctx, unsigned char* mem);
void sub_004A1C9E(X86Context& ctx, unsigned char* mem);
void sub_004A1CC2(X86Context& ctx, unsigned char* mem);
void sub_004A1BCE(X86Context& ctx, unsigned char* mem);
void sub_004A3CA0(X86Context& ctx, unsigned char* mem);
void sub_004A1D02(X86Context& ctx, unsigned char* mem);
void sub_004A1D22(X86Context& ctx, unsigned char* mem);
void sub_004A1D3E(X86Context& ctx, unsigned char* mem);
void sub_004A1D5E(X86Context& ctx, unsigned char* mem);
void sub_004A1D7A(X86Context& ctx, unsigned char* mem);
void sub_004A1B7A(X86Context& ctx, unsigned char* mem);
void sub_004A3A31(X86Context& ctx, unsigned char* mem);
void sub_004A1BEA(X86Context& ctx, unsigned char* mem);
void sub_004A1C06(X86Context& ctx, unsigned char* mem);
void sub_004A1C22(X86Context& ctx, unsigned char* mem);
void sub_004A3A69(X86Context& ctx, unsigned char* mem);
void sub_004A3B1E(X86Context& ctx, unsigned char* mem);
void sub_004A3B42(X86Context& ctx, unsigned char* mem);
void sub_004A3B86(X86Context& ctx, unsigned char* mem);
void sub_004A3BBB(X86Context& ctx, unsigned char* mem);
void sub_004A3C80(X86Context& ctx, unsigned char* mem);
void sub_004A3B66(X86Context& ctx, unsigned char* mem);
void sub_004A3C14(X86Context& ctx, unsigned char* mem);
void sub_004A3A85(X86Context& ctx, unsigned char* mem);
void sub_004A3C5C(X86Context& ctx, unsigned char* mem);
void sub_004A3A4D(X86Context& ctx, unsigned char* mem);
void sub_004A1DCA(X86Context& ctx, unsigned char* mem);
void sub_004A1DE6(X86Context& ctx, unsigned char* mem);
void sub_004A1E02(X86Context& ctx, unsigned char* mem);
void sub_004A1B96(X86Context& ctx, unsigned char* mem);
void sub_004A1BB2(X86Context& ctx, unsigned char* mem);
void sub_004A1DAA(X86Context& ctx, unsigned char* mem);
void sub_004A442D(X86Context& ctx, unsigned char* mem);
void sub_004A1E2D(X86Context& ctx, unsigned char* mem);

// Streams.
void sub_004A5313(X86Context& ctx, unsigned char* mem);
// Second stream creator: description and out are arguments 2 and 3 of four.
void sub_004A4F4B(X86Context& ctx, unsigned char* mem);
// Adds a reference and returns the new count.
void sub_004A0A5C(X86Context& ctx, unsigned char* mem);
// Drops a reference. At zero the stream is flushed, its voice erased and its object freed.
void sub_004A0AA3(X86Context& ctx, unsigned char* mem);
// Flushes the stream, then reads the new format.
void sub_004A43DB(X86Context& ctx, unsigned char* mem);
// Writes a four-word stream info record.
void sub_004A0AF1(X86Context& ctx, unsigned char* mem);
// Writes 1 while the packet queue has room, else 0.
void sub_004A0BF0(X86Context& ctx, unsigned char* mem);
// Queues a packet.
void sub_004A0C41(X86Context& ctx, unsigned char* mem);
// Marks a stream discontinuity.
void sub_004A0B58(X86Context& ctx, unsigned char* mem);
// Flushes the stream unconditionally.
void sub_004A0BA5(X86Context& ctx, unsigned char* mem);
// Flushes only when its flags argument is 0 or the stream is running.
void sub_004A0D62(X86Context& ctx, unsigned char* mem);
// Pause-mode setter; it and the next pass different argument positions and counts.
void sub_004A0CB8(X86Context& ctx, unsigned char* mem);
void sub_004A0D09(X86Context& ctx, unsigned char* mem);
// This routine and the eleven that follow forward to the shared voice setters with the stream
// kind: volume, frequency, pitch, headroom, mix-bin volumes, mix bins, maximum and minimum
// distance, position, properties, 3D block and its use flag.
void sub_004A16A6(X86Context& ctx, unsigned char* mem);
void sub_004A342C(X86Context& ctx, unsigned char* mem);
void sub_004A1654(X86Context& ctx, unsigned char* mem);
void sub_004A17EE(X86Context& ctx, unsigned char* mem);
void sub_004A1840(X86Context& ctx, unsigned char* mem);
void sub_004A34D0(X86Context& ctx, unsigned char* mem);
void sub_004A3693(X86Context& ctx, unsigned char* mem);
void sub_004A36ED(X86Context& ctx, unsigned char* mem);
void sub_004A379D(X86Context& ctx, unsigned char* mem);
void sub_004A1892(X86Context& ctx, unsigned char* mem);
void sub_004A18E4(X86Context& ctx, unsigned char* mem);
void sub_004A1936(X86Context& ctx, unsigned char* mem);
// These six only run the shared voice checks.
void sub_004A179C(X86Context& ctx, unsigned char* mem);
void sub_004A347E(X86Context& ctx, unsigned char* mem);
void sub_004A16F8(X86Context& ctx, unsigned char* mem);
void sub_004A3808(X86Context& ctx, unsigned char* mem);
void sub_004A3927(X86Context& ctx, unsigned char* mem);
void sub_004A39DB(X86Context& ctx, unsigned char* mem);
}
