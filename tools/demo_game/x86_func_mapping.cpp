// The demo title's dispatch exports: every routine by guest address, the
// continuations, the code range and the entry point.
#include "x86_vorlix_shared.h"

using namespace demo;

extern "C" const X86FuncMapping X86FuncMappings[] = {
    {kEntry, 0, sub_00011000},
    {kFileWorker, 0, sub_00011100},
    {kFrameLoop, 0, sub_00011200},
    {kGuestAddRef, 0, sub_00483160},
    {kGuestRelease, 0, sub_00483560},
    {kGuestDeviceInitTail, 0, sub_00489D50},
    {0, 0, nullptr},
};
extern "C" const uint32_t X86Continuations[] = {0};
extern "C" const uint32_t X86CodeBase = kCodeBase;
extern "C" const uint32_t X86CodeEnd = kCodeEnd;
extern "C" const uint32_t X86EntryPoint = kEntry;
