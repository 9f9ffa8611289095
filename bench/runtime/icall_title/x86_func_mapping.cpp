/*
 * Gives the runtime the title's routine table, each guest address paired with the translated
 * function for it and ended by an all-zero entry, plus the code range and entry point. The
 * addresses are the constants that the benchmark looks up and that the loops call.
 */
#include "x86_vorlix_shared.h"

using namespace icall_title;

// The sixteen many-site targets sit 0x10 apart from kManyTarget, the same addresses the benchmark
// writes into guest memory at kManyTable. Target 3, for example, is kManyTarget + 0x30, which is
// 0x11830 and maps to sub_00011830.
extern "C" const X86FuncMapping X86FuncMappings[] = {
    {kTarget, 0, sub_00011000},
    {kIndirectLoop, 0, sub_00011100},
    {kDirectLoop, 0, sub_00011200},
    {kImportedLoop, 0, sub_00011300},
    {kPointerLoop, 0, sub_00011400},
    {kManyIndirectLoop, 0, sub_00011500},
    {kManyDirectLoop, 0, sub_00011600},
    {kManyTarget + 0x00, 0, sub_00011800},
    {kManyTarget + 0x10, 0, sub_00011810},
    {kManyTarget + 0x20, 0, sub_00011820},
    {kManyTarget + 0x30, 0, sub_00011830},
    {kManyTarget + 0x40, 0, sub_00011840},
    {kManyTarget + 0x50, 0, sub_00011850},
    {kManyTarget + 0x60, 0, sub_00011860},
    {kManyTarget + 0x70, 0, sub_00011870},
    {kManyTarget + 0x80, 0, sub_00011880},
    {kManyTarget + 0x90, 0, sub_00011890},
    {kManyTarget + 0xA0, 0, sub_000118A0},
    {kManyTarget + 0xB0, 0, sub_000118B0},
    {kManyTarget + 0xC0, 0, sub_000118C0},
    {kManyTarget + 0xD0, 0, sub_000118D0},
    {kManyTarget + 0xE0, 0, sub_000118E0},
    {kManyTarget + 0xF0, 0, sub_000118F0},
    {0, 0, nullptr},
};
extern "C" const uint32_t X86Continuations[] = {0};
extern "C" const uint32_t X86CodeBase = kCodeBase;
extern "C" const uint32_t X86CodeEnd = kCodeEnd;
// Matches the entry = 0x11000 that the benchmark writes into the title's translator configuration.
extern "C" const uint32_t X86EntryPoint = kTarget;
