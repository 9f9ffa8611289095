#pragma once

#include <cstdint>
#include <span>

#include "runtime/kernel_exports.h"

// A family's kernel exports as data: one row per export and the registrar
// that adds it to the table. Most families belong wholly to one registrar;
// the Rtl families are split between the system and the Rtl registrars.

namespace kernel {

enum class ExportRegistrar { kSystem, kRtl };

struct KernelExportRow {
  uint32_t ordinal;
  const char* name;
  TranslatedFunction handler;
  ExportRegistrar registrar = ExportRegistrar::kSystem;
};

inline void RegisterExportRows(std::span<const KernelExportRow> rows, ExportRegistrar registrar) {
  for (const KernelExportRow& row : rows) {
    if (row.registrar == registrar) runtime::RegisterKernelExport(row.ordinal, row.name, row.handler);
  }
}

}  // namespace kernel
