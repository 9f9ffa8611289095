/*
 * Builds dump file names and per-level DDS row pitches, and reads the hash back out of a
 * replacement file's name by scanning its underscore-separated tokens.
 */
#include "gpu/d3d12/texture_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace gpu::texturedumper {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

DdsRows DdsPitch(uint32_t dxgi_format, uint32_t width, uint32_t height) {
  // Rounds up to whole 4x4 blocks, at least one each way: a 6 x 2 level is 2 x 1 blocks, so BC1
  // gives pitch 16 and one row.
  const uint32_t blocks_wide = std::max<uint32_t>(1, (width + 3) / 4);
  const uint32_t blocks_high = std::max<uint32_t>(1, (height + 3) / 4);
  switch (dxgi_format) {
    case 87:  // B8G8R8A8_UNORM
    case 28:  // R8G8B8A8_UNORM
      return {width * 4, height};
    case 71:  // BC1
      return {blocks_wide * 8, blocks_high};
    case 74:  // BC2
    case 77:  // BC3
    case 98:  // BC7
      return {blocks_wide * 16, blocks_high};
    default: return {};
  }
}

std::string DumpFileName(uint32_t width, uint32_t height, uint64_t hash, const char* format_name, bool dds) {
  char name[96];
  std::snprintf(name, sizeof name, "%ux%u_%016llx_%s.%s", width, height, static_cast<unsigned long long>(hash),
                format_name, dds ? "dds" : "png");
  return name;
}

uint64_t ReplacementHash(std::string_view file_name) {
  // Only the last path component is searched, so hex-looking directory names are ignored.
  const size_t slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view extension = file_name.substr(dot);
  if (!EqualsIgnoringCase(extension, ".dds") && !EqualsIgnoringCase(extension, ".png")) return 0;
  std::string_view stem = file_name.substr(0, dot);
  // Scans tokens left to right; for a name made by DumpFileName the size token fails the 16-digit
  // test and the second token, the hash, is returned.
  while (true) {
    const size_t underscore = stem.find('_');
    const std::string_view token = stem.substr(0, underscore);
    if (token.size() == 16 && std::all_of(token.begin(), token.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
      // Sixteen hex digits always fit in 64 bits, so stoull cannot throw here.
      return std::stoull(std::string(token), nullptr, 16);
    }
    if (underscore == std::string_view::npos) return 0;
    stem.remove_prefix(underscore + 1);
  }
}

}  // namespace gpu::texturedumper
