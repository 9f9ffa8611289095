/*
 * Decides which vendor upscaler libraries may be loaded and builds a status line for each.
 * ProbeUpscalerPlugins first looks for the NGX core in the loader's folders and for a hardware
 * adapter with kNvidiaVendorId. It then checks each library in the executable's plugins folder
 * with CheckPluginImage, which reads the whole file and accepts only an x86-64 ELF64 shared object
 * without the watermark text. When the kDlssPluginName library is refused or disabled, models from
 * the driver's store are tried newest first. A store model is accepted only through
 * VerifyPluginSignature, which is false unless SetSignatureCheckForTest installed a check.
 */
#include "upscale/plugin_probe.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/command_line.h"
#include "app/gpu_enumeration.h"
#include "platform/hostfile/regular_file.h"

namespace upscale {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kNvidiaVendorId = 0x10DE;
// Store files smaller than this many bytes are skipped, but only when their size could be read.
constexpr uint64_t kMinModelSize = 1048576;
constexpr char kWatermark[] = "DO NOT DISTRIBUTE";

// Stays null until SetSignatureCheckForTest stores a function. It is atomic so a test can swap the
// hook while another thread is probing.
std::atomic<SignatureCheck> signature_check{nullptr};

// Lets callers pass a null reason when they only need the yes/no answer.
void SetReason(std::string* reason, const char* text) {
  if (reason) *reason = text;
}

// Set means present, non-empty and not exactly "0". So "" and "0" are off, while "00" or "false"
// both count as on.
bool EnvFlagSet(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// Little-endian 16-bit read: bytes {0x03, 0x00} give 3. The caller must keep at + 1 in range,
// which CheckPluginImage does by first requiring 64 bytes.
uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                               (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// Yes/no form of the image check. A missing file, a link or a folder fails before any bytes are
// read.
bool PluginPasses(const fs::path& path) {
  return ExistsAsRegularFile(path) && CheckPluginImage(path, nullptr);
}

// Uses the ProgramData environment variable as the store root, or the fixed default path when that
// variable is unset or empty.
fs::path ProgramDataRoot() {
  const char* root = std::getenv("ProgramData");
  return root && root[0] != '\0' ? fs::path(root) : fs::path("C:\\ProgramData");
}

}  // namespace

// Each byte goes through unsigned char first, so bytes above 127 never reach tolower as negative
// values.
std::string LowerCaseString(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// symlink_status does not follow links, so a link is refused even when it points at a file. Any
// other existing non-directory, special files included, is accepted. A status error counts as
// absent.
bool ExistsAsRegularFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return false;
  return !fs::is_directory(status) && !fs::is_symlink(status);
}

// A link to a folder reports as a link here, not as a directory, so it is not accepted.
bool ExistsAsFolder(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::is_directory(status);
}

bool CheckPluginImage(const fs::path& path, std::string* reason) {
  std::vector<uint8_t> bytes;
  // The whole file is read into memory, because the watermark scan below needs every byte.
  const platform::FileReadResult read = platform::ReadRegularFile(path.string(), bytes);
  if (read != platform::FileReadResult::kOk) {
    SetReason(reason, read == platform::FileReadResult::kNotRegular ? "not a regular file" : "unreadable file");
    return false;
  }
  // ELF64 header: magic, class 2 (64-bit), data 1 (little-endian), e_type at
  // 16 (3 = shared object), e_machine at 18 (62 = x86-64).
  if (bytes.size() < 64 || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) {
    SetReason(reason, "not an ELF image (missing ELF magic)");
    return false;
  }
  // Offsets 4 and 5 are the class and data bytes; ReadU16 reads e_type and e_machine, as described
  // above.
  if (bytes[4] != 2 || bytes[5] != 1 || ReadU16(bytes, 16) != 3 || ReadU16(bytes, 18) != 62) {
    SetReason(reason, "not an x86-64 ELF64 shared object");
    return false;
  }
  const char* begin = reinterpret_cast<const char*>(bytes.data());
  const char* end = begin + bytes.size();
  // The scan covers the whole image, so the watermark found at any offset causes a refusal.
  if (std::search(begin, end, kWatermark, kWatermark + std::strlen(kWatermark)) != end) {
    SetReason(reason, "watermarked /dev/ DLL rejected (DO NOT DISTRIBUTE)");
    return false;
  }
  return true;
}

bool VerifyPluginSignature(const fs::path& path, const std::string& expected,
                           std::string* reason) {
  // The image check runs first, so reason names a structural failure before any signature question
  // is asked.
  if (!CheckPluginImage(path, reason)) return false;
  // A hook that returns false falls through to the same refusal as having no hook.
  if (const SignatureCheck check = signature_check.load()) {
    if (check(path, expected)) return true;
  }
  // No code-signing verification exists for these files here; a file whose
  // signer cannot be established is not trusted.
  SetReason(reason, "Authenticode signer could not be matched");
  return false;
}

void SetSignatureCheckForTest(SignatureCheck check) { signature_check.store(check); }

fs::path FindNgxCore() {
  // No registry names the core here: look where the loader would.
  std::vector<fs::path> folders;
  // Splits the list on ':' and drops empty entries. For "a::b" the pieces are "a", then an empty
  // run that is skipped, then "b". An empty variable adds no folders.
  if (const char* paths = std::getenv("LD_LIBRARY_PATH")) {
    std::string list = paths;
    size_t start = 0;
    while (start <= list.size()) {
      const size_t end = std::min(list.find(':', start), list.size());
      if (end > start) folders.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  // The fixed folders are appended after the environment folders, and the first folder holding the
  // core wins.
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu/nvidia/current", "/usr/lib64",
                             "/usr/lib", "/lib/x86_64-linux-gnu", "/lib64"}) {
    folders.emplace_back(folder);
  }
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / kNgxCoreName;
    // The driver's own packages install it through a symbolic link.
    std::error_code error;
    // is_regular_file follows links, so a link to a regular file is accepted here, unlike with
    // ExistsAsRegularFile. Errors count as not found.
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return {};
}

std::vector<fs::path> FindProgramDataNgxModels() {
  std::vector<fs::path> result;
  const fs::path versions = ProgramDataRoot() / "NVIDIA" / "NGX" / "models" / "dlss" / "versions";
  if (!ExistsAsFolder(versions)) return result;

  struct Version {
    unsigned long long number;
    std::string name;
    fs::path path;
  };
  std::vector<Version> entries;
  std::error_code error;
  // This overload reports failure through error; a failed iterator is the end iterator, so the
  // loop simply runs zero times.
  for (const fs::directory_entry& entry : fs::directory_iterator(versions, error)) {
    const std::string name = entry.path().filename().string();
    // strtoull stops at the first non-digit, so "310.2.0" gives 310, and a name that does not
    // start with a digit gives 0.
    entries.push_back({std::strtoull(name.c_str(), nullptr, 10), name, entry.path()});
  }
  // Sorts by number descending, then by name descending. "310.1.0" and "310.2.0" both parse to
  // 310, so the name decides and "310.2.0" comes first.
  std::sort(entries.begin(), entries.end(), [](const Version& a, const Version& b) {
    if (a.number != b.number) return a.number > b.number;
    return a.name > b.name;
  });

  for (const Version& version : entries) {
    const fs::path files = version.path / "files";
    if (!ExistsAsFolder(files)) continue;
    std::vector<std::pair<uint64_t, fs::path>> models;
    for (const fs::directory_entry& entry : fs::directory_iterator(files, error)) {
      if (!ExistsAsRegularFile(entry.path())) continue;
      const std::string extension = LowerCaseString(entry.path().extension().string());
      if (extension != ".dll" && extension != ".bin") continue;
      std::error_code size_error;
      const uintmax_t size = fs::file_size(entry.path(), size_error);
      // A file whose size cannot be read is kept and given UINT64_MAX, which sorts it ahead of
      // every measured file.
      if (!size_error && size < kMinModelSize) continue;
      models.emplace_back(size_error ? UINT64_MAX : size, entry.path());
    }
    // stable_sort keeps directory order among files of equal size.
    std::stable_sort(models.begin(), models.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Every model of a newer version comes before any model of an older one.
    for (auto& model : models) result.push_back(std::move(model.second));
  }
  return result;
}

PluginProbeResult ProbeUpscalerPlugins() {
  PluginProbeResult result;
  const fs::path plugins = ExeDirectory() / "plugins";

  result.ngx_core_path = FindNgxCore();
  // nvidia_present needs both a core library and at least one non-software adapter with the vendor
  // id.
  if (!result.ngx_core_path.empty()) {
    for (const GpuInfo& gpu : EnumerateGpus()) {
      if (gpu.vendor_id == kNvidiaVendorId && !gpu.software) result.nvidia_present = true;
    }
  }

  const fs::path dlss = plugins / kDlssPluginName;
  // When the environment flag is set, the plugin is skipped and only store models are considered.
  if (!EnvFlagSet("XBE_DISABLE_PLUGINS_DLSS") && PluginPasses(dlss)) {
    result.dlss_plugin = true;
    result.dlss_model_path = dlss;
  } else {
    // The first store model that passes VerifyPluginSignature is used, and the rest are not
    // checked.
    for (const fs::path& candidate : FindProgramDataNgxModels()) {
      if (VerifyPluginSignature(candidate, "NVIDIA", nullptr)) {
        result.dlss_from_programdata = true;
        result.dlss_model_path = candidate;
        break;
      }
    }
  }
  // Ready needs the vendor's hardware and driver as well as a model from either source.
  result.dlss_ready =
      result.nvidia_present && (result.dlss_plugin || result.dlss_from_programdata);
  if (result.dlss_ready) {
    result.dlss_status = result.dlss_plugin
                             ? "[Ready] Retail plugins/nvngx_dlss.so + NVIDIA NGX Driver"
                             : "[Ready] Signed ProgramData NGX Model + NVIDIA Driver";
  } else {
    result.dlss_status = result.nvidia_present ? "Missing plugins/nvngx_dlss.so"
                                               : "Requires NVIDIA RTX GPU & Driver";
  }

  const fs::path loader = plugins / kFsr3LoaderName;
  const fs::path upscaler = plugins / kFsr3UpscalerName;
  // Both files must pass; otherwise neither path is recorded and fsr3_ready stays false.
  if (PluginPasses(loader) && PluginPasses(upscaler)) {
    result.fsr3_ready = true;
    result.fsr3_loader_path = loader;
    result.fsr3_upscaler_path = upscaler;
  }
  const fs::path xess = plugins / kXessPluginName;
  if (PluginPasses(xess)) {
    result.xess_ready = true;
    result.xess_path = xess;
  }
  result.fsr3_status = result.fsr3_ready
                           ? "[Ready] FidelityFX API DX12 (all DX12 GPUs)"
                           : "Missing plugins/amd_fidelityfx_{loader,upscaler}_dx12.so";
  result.xess_status = result.xess_ready ? "[Ready] plugins/libxess.so (all SM6.4+ DX12 GPUs)"
                                         : "Missing plugins/libxess.so";
  return result;
}

}  // namespace upscale
