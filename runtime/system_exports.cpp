/*
 * Fills the system family of the kernel export table. It hands out storage for the data exports,
 * then has each kernel export family register its handlers. RunRegistrars calls it once, before
 * the rtl and file registrars.
 */
#include "kernel/export_families.h"
#include "runtime/kernel_data.h"
#include "runtime/kernel_exports.h"

namespace runtime {

// Data exports first: their order fixes their guest addresses.
void RegisterSystemExports() {
  AllocateKernelDataExports();
  kernel::RegisterCriticalSectionExports();
  kernel::RegisterCryptoExports();
  kernel::RegisterMemoryExports();
  kernel::RegisterObjectExports();
  kernel::RegisterObjectServiceExports();
  kernel::RegisterThreadExports();
  kernel::RegisterTimeExports();
  kernel::RegisterRtlSystemExports();
  kernel::RegisterExceptionExports();
  kernel::RegisterDebugExports();
  kernel::RegisterHardwareExports();
}

}  // namespace runtime
