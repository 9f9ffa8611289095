#pragma once

#include <filesystem>
#include <string>

namespace upscale {

// What the plugin folder and the driver offer for the vendor temporal
// upscalers. A copyable value: the launcher and the overlay keep a copy.
struct PluginProbeResult {
  bool dlss_plugin = false;          // plugins/nvngx_dlss.dll passed the image check
  bool dlss_from_programdata = false;  // a signed model from the driver's store
  bool nvidia_present = false;       // an NGX core and an NVIDIA adapter exist
  bool dlss_ready = false;
  bool fsr3_ready = false;
  bool xess_ready = false;
  std::filesystem::path dlss_model_path;
  std::filesystem::path ngx_core_path;
  std::filesystem::path fsr3_loader_path;
  std::filesystem::path fsr3_upscaler_path;
  std::filesystem::path xess_path;
  std::string dlss_status;
  std::string fsr3_status;
  std::string xess_status;
};

}  // namespace upscale
