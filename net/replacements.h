#pragma once

#include "runtime/x86_abi.h"

// Replacements of the guest's network library, exported to the game-code
// library under its pseudo-addresses 0xFFFF0005-0xFFFF001D and
// 0xFFFF0025-0xFFFF0030. Arguments are stdcall words on the guest stack;
// socket calls return -1 with the error in the thread's last error.

extern "C" {

// Start-up, addresses, keys and names.
void sub_FFFF0015(X86Context& ctx, unsigned char* mem);  // network start-up
void sub_FFFF000C(X86Context& ctx, unsigned char* mem);  // socket-library start-up
void sub_FFFF0010(X86Context& ctx, unsigned char* mem);  // link status
void sub_FFFF0006(X86Context& ctx, unsigned char* mem);  // last error
void sub_FFFF0013(X86Context& ctx, unsigned char* mem);  // random bytes
void sub_FFFF000D(X86Context& ctx, unsigned char* mem);  // key creation
void sub_FFFF0014(X86Context& ctx, unsigned char* mem);  // key registration
void sub_FFFF0011(X86Context& ctx, unsigned char* mem);  // own address
void sub_FFFF0017(X86Context& ctx, unsigned char* mem);  // address record -> IPv4
void sub_FFFF0012(X86Context& ctx, unsigned char* mem);  // IPv4 -> address record
void sub_FFFF000E(X86Context& ctx, unsigned char* mem);  // DNS lookup
void sub_FFFF000F(X86Context& ctx, unsigned char* mem);  // DNS release
void sub_FFFF0016(X86Context& ctx, unsigned char* mem);  // no effect (one argument)
void sub_FFFF0018(X86Context& ctx, unsigned char* mem);  // no effect (none)
void sub_FFFF0019(X86Context& ctx, unsigned char* mem);  // no effect (one argument)

// Sockets.
void sub_FFFF0030(X86Context& ctx, unsigned char* mem);  // socket
void sub_FFFF001C(X86Context& ctx, unsigned char* mem);  // closesocket
void sub_FFFF002F(X86Context& ctx, unsigned char* mem);  // shutdown
void sub_FFFF0027(X86Context& ctx, unsigned char* mem);  // ioctlsocket
void sub_FFFF002E(X86Context& ctx, unsigned char* mem);  // setsockopt
void sub_FFFF0026(X86Context& ctx, unsigned char* mem);  // getsockopt
void sub_FFFF0025(X86Context& ctx, unsigned char* mem);  // getsockname
void sub_FFFF001B(X86Context& ctx, unsigned char* mem);  // bind
void sub_FFFF001D(X86Context& ctx, unsigned char* mem);  // connect
void sub_FFFF0028(X86Context& ctx, unsigned char* mem);  // listen
void sub_FFFF001A(X86Context& ctx, unsigned char* mem);  // accept
void sub_FFFF002B(X86Context& ctx, unsigned char* mem);  // select
void sub_FFFF0029(X86Context& ctx, unsigned char* mem);  // recv
void sub_FFFF002C(X86Context& ctx, unsigned char* mem);  // send
void sub_FFFF002A(X86Context& ctx, unsigned char* mem);  // recvfrom
void sub_FFFF002D(X86Context& ctx, unsigned char* mem);  // sendto

// Overlapped scatter/gather.
void sub_FFFF0009(X86Context& ctx, unsigned char* mem);  // scatter receive-from
void sub_FFFF0008(X86Context& ctx, unsigned char* mem);  // scatter receive
void sub_FFFF000B(X86Context& ctx, unsigned char* mem);  // gather send-to
void sub_FFFF000A(X86Context& ctx, unsigned char* mem);  // gather send
void sub_FFFF0007(X86Context& ctx, unsigned char* mem);  // overlapped result
void sub_FFFF0005(X86Context& ctx, unsigned char* mem);  // cancel
}
