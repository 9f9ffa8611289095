#include <cmath>

#include "kernel/guest_access.h"
#include "kernel/replacements.h"

// The game's x87 maths routines, computed in double precision by the host C
// library; the guest's precision and rounding controls are not applied.

namespace {

double& St0(X86Context& ctx) { return ctx.x87[ctx.x87_top & 7]; }

void Unary(X86Context& ctx, double (*f)(double)) {
  St0(ctx) = f(St0(ctx));
  ctx.esp += 4;
}

}  // namespace

extern "C" {

void sub_FFFF0022(X86Context& ctx, unsigned char*) { Unary(ctx, std::sin); }
void sub_FFFF001F(X86Context& ctx, unsigned char*) { Unary(ctx, std::cos); }
void sub_FFFF0024(X86Context& ctx, unsigned char*) { Unary(ctx, std::tan); }
void sub_004434ED(X86Context& ctx, unsigned char*) { Unary(ctx, std::asin); }
void sub_004434D0(X86Context& ctx, unsigned char*) { Unary(ctx, std::asin); }
void sub_0037DA8D(X86Context& ctx, unsigned char*) { Unary(ctx, std::acos); }
void sub_0037DA70(X86Context& ctx, unsigned char*) { Unary(ctx, std::acos); }
void sub_FFFF001E(X86Context& ctx, unsigned char*) { Unary(ctx, std::atan); }
void sub_FFFF0023(X86Context& ctx, unsigned char*) { Unary(ctx, std::sqrt); }
void sub_FFFF0020(X86Context& ctx, unsigned char*) { Unary(ctx, std::log); }
void sub_FFFF0021(X86Context& ctx, unsigned char*) { Unary(ctx, std::log10); }

// x and y stay on the stack for the caller to pop; the result replaces ST(0).
void sub_0037E048(X86Context& ctx, unsigned char*) {
  double x = kernel::ReadGuest<double>(ctx.esp + 4);
  double y = kernel::ReadGuest<double>(ctx.esp + 12);
  St0(ctx) = std::pow(x, y);
  ctx.esp += 4;
}
}
