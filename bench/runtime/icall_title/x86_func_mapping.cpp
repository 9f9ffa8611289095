#include "x86_vorlix_shared.h"

using namespace icall_title;

extern "C" const X86FuncMapping X86FuncMappings[] = {
    {kTarget, 0, sub_00011000},
    {kIndirectLoop, 0, sub_00011100},
    {kDirectLoop, 0, sub_00011200},
    {kImportedLoop, 0, sub_00011300},
    {kPointerLoop, 0, sub_00011400},
    {0, 0, nullptr},
};
extern "C" const uint32_t X86Continuations[] = {0};
extern "C" const uint32_t X86CodeBase = kCodeBase;
extern "C" const uint32_t X86CodeEnd = kCodeEnd;
extern "C" const uint32_t X86EntryPoint = kTarget;
