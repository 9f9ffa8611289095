#pragma once

#include <cstddef>

namespace test_support {

// Anonymous executable mappings of this process: code a driver compiled at
// run time. A count that grows frame after frame means the driver compiles
// (and keeps) a new copy of a shader each time it is bound.
size_t CompiledCodeMappings();

}  // namespace test_support
