#pragma once

#include <cstdint>
#include <string>

// Stand-in until the renderer and the upscaler manager land: the status
// record and its query, answering "no manager registered".
namespace gpu {

struct UpscalerStatus {
  uint32_t requested = 0;
  uint32_t active = 0;
  uint32_t render_w = 0;
  uint32_t render_h = 0;
  uint32_t display_w = 0;
  uint32_t display_h = 0;
  uint32_t bb_w = 0;
  uint32_t bb_h = 0;
  bool temporal_active = false;
  bool fallback = false;
  bool dlss_available = false;
  bool fsr3_available = false;
  bool xess_available = false;
  std::string active_label;
  std::string detail;
};

// All zero with empty texts while no upscaler manager is registered.
UpscalerStatus GetUpscalerStatus();

}  // namespace gpu
