// The callee, in a partition of its own as translated routines are.
#include "x86_vorlix_shared.h"

void sub_00011000(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 1; }
