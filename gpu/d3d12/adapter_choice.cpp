/*
 * Pure rules for choosing the GPU: the adapter id text, the adapter order, matching the
 * gpu_adapter setting, and the upload ring size from memory sizes.
 */
#include "gpu/d3d12/adapter_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace gpu {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

}  // namespace

std::string AdapterIdText(uint32_t vendor_id, uint32_t device_id, uint32_t subsystem_id, uint32_t n) {
  char text[48];
  // For example vendor 0x1234, device 0x5678, subsystem 0x9 and n 1 give "1234:5678:00000009:1".
  std::snprintf(text, sizeof text, "%04X:%04X:%08X:%u", vendor_id, device_id, subsystem_id, n);
  return text;
}

void SortAdapters(std::vector<AdapterEntry>& adapters) {
  std::stable_sort(adapters.begin(), adapters.end(), [](const AdapterEntry& a, const AdapterEntry& b) {
    // Hardware sorts before software; the stable sort keeps enumeration order among adapters with
    // equal dedicated memory.
    if (a.software != b.software) return !a.software;
    return a.dedicated_video_memory > b.dedicated_video_memory;
  });
}

int FindRequestedAdapter(const std::vector<AdapterEntry>& adapters, std::string_view setting) {
  const std::string wanted = Lower(setting);
  if (wanted.empty() || wanted == "auto") return -1;
  for (size_t i = 0; i < adapters.size(); ++i) {
    // An exact id match is looked for across all adapters before any name substring; software
    // adapters never match.
    if (!adapters[i].software && Lower(adapters[i].id_text) == wanted) return static_cast<int>(i);
  }
  for (size_t i = 0; i < adapters.size(); ++i) {
    if (!adapters[i].software && Lower(adapters[i].name).find(wanted) != std::string::npos) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

uint64_t UploadRingBytes(bool uma, uint64_t total_memory, uint64_t dedicated_video_memory) {
  // For example, UMA with 16 GiB of RAM gets 32 MiB; 8 GiB of dedicated memory with 32 GiB of RAM
  // gets 64 MiB; 4 GiB with 16 GiB gets 32 MiB; 2 GiB gets 16 MiB.
  if (uma) return total_memory >= 11 * kGiB ? 32 * kMiB : 16 * kMiB;
  if (dedicated_video_memory < 3 * kGiB || total_memory <= 8 * kGiB + kGiB / 2) return 16 * kMiB;
  if (dedicated_video_memory >= 6 * kGiB) return 64 * kMiB;
  return 32 * kMiB;
}

}  // namespace gpu
