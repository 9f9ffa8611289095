#pragma once

#include <cstdint>
#include <string>

// What the machine is: for the system-information log and the tool modes.
namespace platform {

// False when the figure cannot be read.
bool TotalPhysicalMemory(uint64_t* bytes);
bool AvailablePhysicalMemory(uint64_t* bytes);
// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"; "unknown" when
// neither the release file nor the kernel can be read.
std::string OperatingSystemText();
// The 48 bytes of the processor's brand leaves, NUL-ended; empty when the
// processor has no brand leaves.
std::string RawCpuBrand();

}  // namespace platform
