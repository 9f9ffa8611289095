#include "runtime/kernel_exports.h"

namespace runtime {

// Stand-in until the guest file system registers its exports; the file
// system replaces this file with its own registrar.
void RegisterFileExports() {}

}  // namespace runtime
