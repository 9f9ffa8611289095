/*
 * Registers the memory, string and number Rtl export families twice, once with the kSystem
 * registrar from the kernel side and once with kRtl from the runtime side; each family's rows
 * carry their own registrar tag.
 */
#include "kernel/export_families.h"
#include "kernel/export_rows.h"
#include "runtime/kernel_exports.h"

namespace kernel {

void RegisterRtlSystemExports() {
  RegisterRtlMemoryExports(ExportRegistrar::kSystem);
  RegisterRtlStringExports(ExportRegistrar::kSystem);
  RegisterRtlNumberExports(ExportRegistrar::kSystem);
}

}  // namespace kernel

namespace runtime {

void RegisterRtlExports() {
  kernel::RegisterRtlMemoryExports(kernel::ExportRegistrar::kRtl);
  kernel::RegisterRtlStringExports(kernel::ExportRegistrar::kRtl);
  kernel::RegisterRtlNumberExports(kernel::ExportRegistrar::kRtl);
}

}  // namespace runtime
