#pragma once

#include "runtime/x86_abi.h"

// The sound middleware's own lock (a counter and a busy wait) and its idle
// thread's polling, replaced at fixed points of the translated code: a
// recursive host lock that really excludes other threads, and a short sleep
// instead of a spin.

bool Hook_AdxLock(X86Context& ctx, unsigned char* mem);
bool Hook_AdxUnlock(X86Context& ctx, unsigned char* mem);
void Hook_AdxMwidleBorderWait(X86Context& ctx, unsigned char* mem);
void Hook_AdxSpinYield(X86Context& ctx, unsigned char* mem);

// The calling thread's lock depth.
int32_t AdxLockDepth();
