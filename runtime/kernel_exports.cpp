/*
 * Holds the kernel export table and the bump allocator for the kernel data area. The three
 * registrars run once under std::call_once. That happens during static initialisation through
 * registered_at_start, or on the first lookup through Row if that comes earlier, so every lookup
 * sees a filled table. AllocKernelData is the only function that takes the mutex; lookups read
 * rows without it.
 */
#include "runtime/kernel_exports.h"

#include <mutex>

#include "runtime/kernel_export_names.h"

namespace runtime {
namespace {

struct KernelExportRow {
  const char* name;
  TranslatedFunction handler;
  uint32_t data_address;
};

// Constant-initialised, so registrars may run during static initialisation.
KernelExportRow kernel_export_table[kKernelExportCount];
std::mutex kernel_data_mutex;
// The next free byte of the kernel data area. It only moves forward, so no storage is handed out
// twice.
uint32_t kernel_data_cursor = kKernelDataBase;

// Rounds up to a multiple of 16: 4 becomes 16, 72 becomes 80, and 16 stays 16.
uint32_t AlignTo16(uint32_t value) { return (value + 15u) & ~15u; }

void RunRegistrars() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterSystemExports();
    RegisterRtlExports();
    RegisterFileExports();
  });
}

// The table is complete before the program's main function.
const bool registered_at_start = (RunRegistrars(), true);

const KernelExportRow* Row(uint32_t ordinal) {
  // The bounds check comes before RunRegistrars, so an out-of-range ordinal gives null without
  // touching the table.
  if (ordinal >= kKernelExportCount) return nullptr;
  RunRegistrars();
  return &kernel_export_table[ordinal];
}

}  // namespace

void RegisterKernelExport(uint32_t ordinal, const char* name, TranslatedFunction handler) {
  kernel_export_table[ordinal].name = name;
  kernel_export_table[ordinal].handler = handler;
}

uint32_t AllocKernelData(uint32_t ordinal, const char* name, uint32_t size) {
  std::lock_guard lock(kernel_data_mutex);
  KernelExportRow& row = kernel_export_table[ordinal];
  // Zero marks a row without storage; addresses start at kKernelDataBase, so a handed-out address
  // is never zero.
  if (row.data_address == 0) {
    uint32_t address = AlignTo16(kernel_data_cursor);
    kernel_data_cursor = address + AlignTo16(size);
    row.name = name;
    row.data_address = address;
  }
  return row.data_address;
}

uint32_t KernelDataAddress(uint32_t ordinal) {
  const KernelExportRow* row = Row(ordinal);
  return row == nullptr ? 0 : row->data_address;
}

bool IsKernelExportImplemented(uint32_t ordinal) {
  const KernelExportRow* row = Row(ordinal);
  // A row counts as implemented when it has either a handler or data storage; the name alone is
  // not enough.
  return row != nullptr && (row->handler != nullptr || row->data_address != 0);
}

const char* KernelExportName(uint32_t ordinal) {
  const KernelExportRow* row = Row(ordinal);
  if (row != nullptr && row->name != nullptr) return row->name;
  // Ordinal 0 and anything from 367 up have no kernel name, so they fall through to "?".
  if (ordinal >= 1 && ordinal < static_cast<uint32_t>(kKernelExportNameCount)) {
    return kKernelExportNames[ordinal];
  }
  return "?";
}

TranslatedFunction KernelExportHandler(uint32_t ordinal) {
  const KernelExportRow* row = Row(ordinal);
  return row == nullptr ? nullptr : row->handler;
}

}  // namespace runtime
