#pragma once

namespace runtime {

// Names of the kernel's exports for ordinals 1 to 366.
constexpr int kKernelExportNameCount = 367;
extern const char* const kKernelExportNames[kKernelExportNameCount];

}  // namespace runtime
