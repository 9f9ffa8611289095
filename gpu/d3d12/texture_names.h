#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Names and pitches shared by the texture dumper and replacement packs.

namespace gpu::texturedumper {

struct DdsRows {
  uint32_t pitch = 0;  // bytes per row; for block formats, per row of 4x4 blocks
  uint32_t rows = 0;
};

// Row pitch and row count of one level in a DXGI format; {0, 0} for formats
// packs do not support.
DdsRows DdsPitch(uint32_t dxgi_format, uint32_t width, uint32_t height);

// "%ux%u_%016llx_%s.%s": guest size, hash, guest format name, "dds" or "png".
std::string DumpFileName(uint32_t width, uint32_t height, uint64_t hash, const char* format_name, bool dds);

// The hash a replacement file's name carries: the first "_"-separated token
// of its stem that is exactly 16 hex digits; 0 when there is none, the
// extension is not .dds or .png, or the token reads as 0.
uint64_t ReplacementHash(std::string_view file_name);

}  // namespace gpu::texturedumper
