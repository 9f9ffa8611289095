// The Xc exports: SHA-1, HMAC-SHA1 and RC4 on guest buffers; the block
// cipher, key table, modular exponentiation and parity exports do no
// cryptography.
#include <cstring>

#include "kernel/export_families.h"
#include "kernel/guest_access.h"
#include "kernel/xc_crypto.h"
#include "runtime/kernel_exports.h"
#include "runtime/stdcall.h"

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

// The guest's buffers may sit at any alignment: the records are copied in
// and out rather than used in place.
template <typename T>
bool Load(uint32_t address, T& out) {
  // Reports whether the whole record could be read; callers skip their work when it could not.
  return CopyFromGuest(&out, address, sizeof(T));
}

void XcSHAInit(X86Context& ctx, unsigned char*) {
  Sha1Context c;
  Sha1Init(c);
  // The whole 96-byte context, block and count included, lives in guest memory between calls.
  CopyToGuest(StdcallArg(ctx, 1), &c, sizeof(c));
  StdcallReturn(ctx, 1, 0);
}

void XcSHAUpdate(X86Context& ctx, unsigned char*) {
  // The arguments are the context, the input address and the length.
  const uint32_t context = StdcallArg(ctx, 1);
  const uint32_t length = StdcallArg(ctx, 3);
  const unsigned char* input = GuestRange(StdcallArg(ctx, 2), length);
  Sha1Context c;
  // If the input range or the context cannot be read, the guest context is left untouched and 0 is
  // still returned.
  if (input != nullptr && Load(context, c)) {
    Sha1Update(c, input, length);
    CopyToGuest(context, &c, sizeof(c));
  }
  StdcallReturn(ctx, 3, 0);
}

void XcSHAFinal(X86Context& ctx, unsigned char*) {
  const uint32_t context = StdcallArg(ctx, 1);
  Sha1Context c;
  if (Load(context, c)) {
    uint8_t digest[20];
    Sha1Final(c, digest);
    // The padded context is written back as well, and the digest goes to the second argument.
    CopyToGuest(context, &c, sizeof(c));
    CopyToGuest(StdcallArg(ctx, 2), digest, sizeof(digest));
  }
  StdcallReturn(ctx, 2, 0);
}

void XcHMAC(X86Context& ctx, unsigned char*) {
  const uint32_t key_length = StdcallArg(ctx, 2);
  const uint32_t length1 = StdcallArg(ctx, 4);
  const uint32_t length2 = StdcallArg(ctx, 6);
  const unsigned char* key = GuestRange(StdcallArg(ctx, 1), key_length);
  const uint32_t data1 = StdcallArg(ctx, 3), data2 = StdcallArg(ctx, 5);
  // A zero or unreadable data address becomes null, which HmacSha1 skips.
  const unsigned char* part1 = data1 != 0 ? GuestRange(data1, length1) : nullptr;
  const unsigned char* part2 = data2 != 0 ? GuestRange(data2, length2) : nullptr;
  // Without a readable key, no digest is written.
  if (key != nullptr) {
    uint8_t digest[20];
    HmacSha1(key, key_length, part1, length1, part2, length2, digest);
    CopyToGuest(StdcallArg(ctx, 7), digest, sizeof(digest));
  }
  StdcallReturn(ctx, 7, 0);
}

void XcRC4Key(X86Context& ctx, unsigned char*) {
  const uint32_t key_length = StdcallArg(ctx, 2);
  // The key is the third argument and its length the second. An unreadable key range is treated as
  // an empty key, which leaves the identity permutation.
  const unsigned char* key = GuestRange(StdcallArg(ctx, 3), key_length);
  Rc4State state;
  Rc4Key(state, key, key != nullptr ? key_length : 0);
  CopyToGuest(StdcallArg(ctx, 1), &state, sizeof(state));
  StdcallReturn(ctx, 3, 0);
}

void XcRC4Crypt(X86Context& ctx, unsigned char*) {
  const uint32_t address = StdcallArg(ctx, 1);
  const uint32_t length = StdcallArg(ctx, 2);
  // The data at the third argument is changed in place; the state at the first argument carries
  // the keystream across calls.
  unsigned char* data = GuestRange(StdcallArg(ctx, 3), length);
  Rc4State state;
  if (data != nullptr && Load(address, state)) {
    Rc4Crypt(state, data, length);
    CopyToGuest(address, &state, sizeof(state));
  }
  StdcallReturn(ctx, 3, 0);
}

void XcBlockCryptCBC(X86Context& ctx, unsigned char*) {
  const uint32_t length = StdcallArg(ctx, 2);
  const uint32_t output = StdcallArg(ctx, 3), input = StdcallArg(ctx, 4);
  unsigned char* to = GuestRange(output, length);
  const unsigned char* from = GuestRange(input, length);
  // Copies the input to the output unchanged. memmove copes with overlapping ranges, and equal
  // addresses need no copy.
  if (output != input && to != nullptr && from != nullptr) std::memmove(to, from, length);
  StdcallReturn(ctx, 7, 0);
}

template <int kArgs, uint32_t kResult>
void Fixed(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, kArgs, kResult);
}

}  // namespace

void RegisterCryptoExports() {
  using runtime::RegisterKernelExport;
  RegisterKernelExport(335, "XcSHAInit", XcSHAInit);
  RegisterKernelExport(336, "XcSHAUpdate", XcSHAUpdate);
  RegisterKernelExport(337, "XcSHAFinal", XcSHAFinal);
  RegisterKernelExport(340, "XcHMAC", XcHMAC);
  RegisterKernelExport(338, "XcRC4Key", XcRC4Key);
  RegisterKernelExport(339, "XcRC4Crypt", XcRC4Crypt);
  // Exports bound to Fixed return their constant without reading or writing guest memory.
  RegisterKernelExport(346, "XcDESKeyParity", Fixed<2, 0>);
  RegisterKernelExport(347, "XcKeyTable", Fixed<3, 0>);
  RegisterKernelExport(349, "XcBlockCryptCBC", XcBlockCryptCBC);
  RegisterKernelExport(345, "XcModExp", Fixed<5, 0>);
  // No signature can be checked without the console's keys.
  RegisterKernelExport(344, "XcVerifyPKCS1Signature", Fixed<3, 1>);
}

}  // namespace kernel
