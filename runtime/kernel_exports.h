#pragma once

#include <cstdint>

#include "runtime/x86_abi.h"

// The kernel export table: one row per ordinal (0 to 399) with the export's
// name, its handler (function exports) or its guest storage (data exports).
// The three registrars fill it before the first lookup; it is read without
// locks afterwards.

namespace runtime {

constexpr uint32_t kKernelExportCount = 400;
constexpr uint32_t kKernelDataBase = 0x80001000;

// Stores name and handler in the row. Registrars only.
void RegisterKernelExport(uint32_t ordinal, const char* name, TranslatedFunction handler);
// Hands out `size` bytes of the kernel data area to a data export, once per
// ordinal; a repeated call returns the first address.
uint32_t AllocKernelData(uint32_t ordinal, const char* name, uint32_t size);

// 0 for ordinals above 399 and rows without data.
uint32_t KernelDataAddress(uint32_t ordinal);
bool IsKernelExportImplemented(uint32_t ordinal);
// The registered name, else the kernel's name of the ordinal, else "?".
const char* KernelExportName(uint32_t ordinal);
// The row's handler; null when none.
TranslatedFunction KernelExportHandler(uint32_t ordinal);

// The registrars. Each family of exports adds its registrations to one of
// these (see docs/guest_runtime.md).
void RegisterSystemExports();
void RegisterRtlExports();
void RegisterFileExports();

}  // namespace runtime
