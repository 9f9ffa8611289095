#include "runtime/kernel_exports.h"

namespace runtime {

// Stand-in until the Rtl exports exist: they register here.
void RegisterRtlExports() {}

}  // namespace runtime
