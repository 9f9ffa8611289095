#pragma once

#include <cstdint>

// The kernel's data exports: their storage in the kernel data area (fixed
// addresses from 0x80001000, handed out in one order at start-up), their
// values at boot and the clock thread that keeps the time-keeping ones current.

namespace runtime {

// Allocates the 31 data exports in their fixed order. Part of
// RegisterSystemExports.
void AllocateKernelDataExports();

// Writes the boot values and starts the clock thread; once, at boot. False
// when the clock thread could not be started.
bool InitKernelData();
// Writes the boot values only (tests).
void WriteKernelDataValues();

// The clock thread's body; never returns.
[[noreturn]] void RunKernelClock();

// The guest address of the LaunchDataPage export's storage.
uint32_t LaunchDataPageAddress();

}  // namespace runtime
