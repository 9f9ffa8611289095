// The guest's scatter/gather socket calls, the overlapped-result query and
// cancel. Completion routines are never called.

#include "net/overlapped.h"
#include "net/replacements.h"
#include "runtime/stdcall.h"

namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

// A failure of -1 reaches the guest as 0xFFFFFFFF.
uint32_t AsResult(int result) { return static_cast<uint32_t>(result); }

}  // namespace

extern "C" {

void sub_FFFF0009(X86Context& ctx, unsigned char*) {
  // Arguments 1 to 8 are passed on in order: handle, descriptors, count, bytes out, flags, source
  // address, source length and overlapped record.
  int result = net::ReceiveGuestBuffers(StdcallArg(ctx, 1), StdcallArg(ctx, 2), StdcallArg(ctx, 3), StdcallArg(ctx, 4),
                                        StdcallArg(ctx, 5), StdcallArg(ctx, 6), StdcallArg(ctx, 7), StdcallArg(ctx, 8));
  StdcallReturn(ctx, 9, AsResult(result));
}

void sub_FFFF0008(X86Context& ctx, unsigned char*) {
  int result = net::ReceiveGuestBuffers(StdcallArg(ctx, 1), StdcallArg(ctx, 2), StdcallArg(ctx, 3), StdcallArg(ctx, 4),
                                        StdcallArg(ctx, 5), 0, 0, StdcallArg(ctx, 6));
  StdcallReturn(ctx, 7, AsResult(result));
}

void sub_FFFF000B(X86Context& ctx, unsigned char*) {
  // Arguments 5 and 7 are not read; 6 is the destination address and 8 is the overlapped record.
  int result = net::SendGuestBuffers(StdcallArg(ctx, 1), StdcallArg(ctx, 2), StdcallArg(ctx, 3), StdcallArg(ctx, 4),
                                     StdcallArg(ctx, 6), StdcallArg(ctx, 8));
  StdcallReturn(ctx, 9, AsResult(result));
}

void sub_FFFF000A(X86Context& ctx, unsigned char*) {
  // A destination of 0 selects the connected send; argument 5 is not read.
  int result = net::SendGuestBuffers(StdcallArg(ctx, 1), StdcallArg(ctx, 2), StdcallArg(ctx, 3), StdcallArg(ctx, 4), 0,
                                     StdcallArg(ctx, 6));
  StdcallReturn(ctx, 7, AsResult(result));
}

void sub_FFFF0007(X86Context& ctx, unsigned char*) {
  // Argument 1 is not read; 2 is the record, 3 bytes out, 4 the wait flag, 5 flags out.
  uint32_t result =
      net::QueryOverlappedResult(StdcallArg(ctx, 2), StdcallArg(ctx, 3), StdcallArg(ctx, 4) != 0, StdcallArg(ctx, 5));
  StdcallReturn(ctx, 5, result);
}

void sub_FFFF0005(X86Context& ctx, unsigned char*) {
  net::CancelPendingReceives(StdcallArg(ctx, 1));
  // Returns 0 whether or not anything was pending.
  StdcallReturn(ctx, 1, 0);
}

}  // extern "C"
