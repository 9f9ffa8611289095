/*
 * Reads machine facts for the logs. Total memory comes from sysinfo and available memory from the
 * MemAvailable line of /proc/meminfo. The OS text joins the os-release pretty name with the uname
 * kernel. The raw CPU brand comes from the CPUID extended leaves.
 */
#include "platform/sysinfo/machine_info.h"

#include <cpuid.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstring>
#include <fstream>

namespace platform {

bool TotalPhysicalMemory(uint64_t* bytes) {
  struct sysinfo info{};
  if (sysinfo(&info) != 0) return false;
  *bytes = uint64_t(info.totalram) * info.mem_unit;
  return true;
}

bool AvailablePhysicalMemory(uint64_t* bytes) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  // Each line is read as a key, a number and a unit; the search stops at the first read that
  // fails.
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") {
      *bytes = kib * 1024;
      return true;
    }
  }
  return false;
}

std::string OperatingSystemText() {
  std::string name;
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // If PRETTY_NAME appears more than once, the last one wins.
    name = line.substr(12);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
  }
  struct utsname uts{};
  std::string kernel;
  if (uname(&uts) == 0) kernel = std::string(uts.sysname) + " " + uts.release;
  if (name.empty() && kernel.empty()) return "unknown";
  if (name.empty()) return kernel;
  if (kernel.empty()) return name;
  return name + ", " + kernel;
}

std::string RawCpuBrand() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0x80000000, eax, ebx, ecx, edx);
  // Leaf 0x80000000 reports the highest extended leaf, and the brand needs leaves up to
  // 0x80000004.
  if (eax < 0x80000004) return {};
  char brand[49] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    __cpuid(0x80000002 + leaf, eax, ebx, ecx, edx);
    const unsigned regs[4] = {eax, ebx, ecx, edx};
    std::memcpy(brand + leaf * 16, regs, 16);
  }
  return brand;
}

}  // namespace platform
