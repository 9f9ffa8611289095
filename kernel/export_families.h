#pragma once

// Each family of kernel exports registers its handlers through one function,
// called by the registrar it belongs to (runtime/kernel_exports.h).

namespace kernel {

void RegisterObjectExports();
void RegisterThreadExports();
void RegisterTimeExports();

}  // namespace kernel
