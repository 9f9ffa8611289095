#pragma once

#include <cstdint>
#include <string>

// The upscaler's status record and the process-wide query the overlay, the
// settings pages and the telemetry use.
namespace gpu {

class Upscaler;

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

// Stores the renderer's one upscaler (null to clear). The object must
// outlive its registration.
void SetUpscalerManager(Upscaler* upscaler);
Upscaler* GetUpscalerManager();

// A copy of the registered upscaler's status; all zero with empty texts
// while none is registered. Callable from any thread.
UpscalerStatus GetUpscalerStatus();

}  // namespace gpu
