#pragma once

#include <cstdint>
#include <optional>

// Fixed answers of the console's hardware-facing kernel exports: English, an
// output shape that follows the host window, no network link, no devices.

namespace kernel {

// The video flags of the non-volatile settings: 0x80000, plus 0x10000 for a
// widescreen (3:2 or wider) output.
uint32_t VideoFlags(bool widescreen);

// Test hook: answers the widescreen question instead of the output size;
// nullopt asks the output size again.
void SetWidescreenOutputForTest(std::optional<bool> widescreen);

}  // namespace kernel
