// A game-code library that lacks X86EntryPoint: loading it must fail.

#include <cstdint>

#include "runtime/x86_abi.h"

extern "C" const X86FuncMapping X86FuncMappings[] = {{0, 0, nullptr}};
extern "C" const uint32_t X86Continuations[] = {0};
extern "C" const uint32_t X86CodeBase = 0x11000;
extern "C" const uint32_t X86CodeEnd = 0x12000;
