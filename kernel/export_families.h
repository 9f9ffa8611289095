#pragma once

// Each family of kernel exports registers its handlers through one function,
// called by the registrar it belongs to (runtime/kernel_exports.h).

namespace kernel {

enum class ExportRegistrar;

void RegisterCriticalSectionExports();
void RegisterCryptoExports();
void RegisterMemoryExports();
void RegisterObjectExports();
void RegisterObjectServiceExports();
void RegisterThreadExports();

void RegisterTimeExports();

// The Rtl families: most rows go to the Rtl registrar, some to the system one.
void RegisterRtlMemoryExports(ExportRegistrar registrar);
void RegisterRtlStringExports(ExportRegistrar registrar);
void RegisterRtlNumberExports(ExportRegistrar registrar);
// The system registrar's share of the Rtl families.
void RegisterRtlSystemExports();

void RegisterExceptionExports();
void RegisterDebugExports();
// The hardware-facing stubs and the guest's request to leave.
void RegisterHardwareExports();

}  // namespace kernel
