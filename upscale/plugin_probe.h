#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Which vendor upscaler libraries dropped into the `plugins` folder may be
// loaded. Every library must be an x86-64 ELF shared object without the
// "DO NOT DISTRIBUTE" watermark of vendor development builds. DLSS models
// from the driver's store must also carry a vendor signature this platform
// can verify; none can be verified here, so none is trusted.
namespace upscale {

// File names inside `plugins`.
inline constexpr char kDlssPluginName[] = "nvngx_dlss.so";
inline constexpr char kFsr3LoaderName[] = "amd_fidelityfx_loader_dx12.so";
inline constexpr char kFsr3UpscalerName[] = "amd_fidelityfx_upscaler_dx12.so";
inline constexpr char kXessPluginName[] = "libxess.so";
// The NGX core library the NVIDIA driver installs.
inline constexpr char kNgxCoreName[] = "libnvidia-ngx.so.1";

// A copyable value: the launcher and the overlay keep a copy.
struct PluginProbeResult {
  bool dlss_plugin = false;            // plugins/nvngx_dlss.so passed the image check
  bool dlss_from_programdata = false;  // a signed model from the driver's store
  bool nvidia_present = false;         // an NGX core and an NVIDIA adapter exist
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

// The whole probe; reads files only.
PluginProbeResult ProbeUpscalerPlugins();

// The image check; `reason` (optional) says why a file was refused.
bool CheckPluginImage(const std::filesystem::path& path, std::string* reason);

// Image check plus the vendor signature whose signer contains `expected`.
// No signature can be verified on this platform: always false once the
// image passes, unless a test installed its own check.
bool VerifyPluginSignature(const std::filesystem::path& path, const std::string& expected,
                           std::string* reason);
using SignatureCheck = bool (*)(const std::filesystem::path& path, const std::string& expected);
// Tests only; null restores the program's answer.
void SetSignatureCheckForTest(SignatureCheck check);

// The NGX core where the dynamic loader would find the driver's library:
// the folders of LD_LIBRARY_PATH, then the system library folders the
// driver packages install into. Empty when none.
std::filesystem::path FindNgxCore();

// Candidate DLSS models of the driver's store, newest version first and the
// largest file first within a version.
std::vector<std::filesystem::path> FindProgramDataNgxModels();

// Regular file: not a directory and not a symbolic link. Folder: a
// directory that is not a symbolic link.
bool ExistsAsRegularFile(const std::filesystem::path& path);
bool ExistsAsFolder(const std::filesystem::path& path);

std::string LowerCaseString(std::string text);

// The DLSS model whose folder the DLSS back end hands NGX: the plugin when
// it passes the image check, else a verified store model staged into
// cache/ngx (copied through a ".tmp" file). Empty when none; `message` says
// where the model came from or what is missing.
std::filesystem::path SelectDlssModel(bool* from_programdata, std::string* message);

}  // namespace upscale
