/*
 * Exercises plugin discovery against temporary folders: the ELF image check, the signature check,
 * the probe over the plugins folder, the listing of store models under ProgramData, and the choice
 * and staging of the DLSS model. The built fake plugin is the known-good image, and copies of its
 * bytes with single fields altered produce each rejection reason. Environment variables are set
 * per test through ScopedEnv, so the code under test looks inside the temporary folder.
 */
#include "upscale/plugin_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace upscale {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// Reads the whole fake plugin as bytes; an unreadable file gives an empty vector, which the size
// check in the first test catches.
std::vector<char> FakePlugin() {
  std::ifstream file(ZEMTAR_FAKE_PLUGIN_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a nested path can be written in one call; an existing file
// is overwritten.
void Write(const fs::path& path, const std::vector<char>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
}

TEST(PluginProbeTest, ImageCheckReasons) {
  TempDir dir;
  const std::vector<char> good = FakePlugin();
  // The edits below touch bytes up to 19, and 64 bytes covers an ELF64 header.
  ASSERT_GT(good.size(), 64u);
  // Each copy changes one ELF header field. Byte 4 is the class (1 means 32-bit), bytes 18-19 the
  // little-endian machine number, and byte 16 the object type (2 marks an executable rather than a
  // shared object).
  std::vector<char> elf32 = good;
  elf32[4] = 1;
  std::vector<char> arm = good;
  arm[18] = static_cast<char>(183);  // AArch64
  arm[19] = 0;
  std::vector<char> executable = good;
  executable[16] = 2;
  // Appending the marker text anywhere in the file is enough to trigger the watermark rejection.
  std::vector<char> watermarked = good;
  const std::string mark = "built for testing: DO NOT DISTRIBUTE";
  watermarked.insert(watermarked.end(), mark.begin(), mark.end());
  // Only the two-byte MZ signature is set. It is refused for lacking ELF magic, with the same
  // reason as a file cut to 40 bytes.
  std::vector<char> pe(512, 0);
  pe[0] = 'M';
  pe[1] = 'Z';

  struct Case {
    const char* name;
    std::vector<char> bytes;
    bool ok;
    const char* reason;
  };
  const Case cases[] = {
      {"fake plugin", good, true, ""},
      {"too short", std::vector<char>(good.begin(), good.begin() + 40), false,
       "not an ELF image (missing ELF magic)"},
      {"Windows DLL", pe, false, "not an ELF image (missing ELF magic)"},
      {"32-bit", elf32, false, "not an x86-64 ELF64 shared object"},
      {"other machine", arm, false, "not an x86-64 ELF64 shared object"},
      {"executable", executable, false, "not an x86-64 ELF64 shared object"},
      {"development build", watermarked, false,
       "watermarked /dev/ DLL rejected (DO NOT DISTRIBUTE)"},
  };
  // Each case runs twice, with and without a reason string. A null reason pointer gives the same
  // verdict, and success leaves the reason empty.
  for (const Case& c : cases) {
    const fs::path path = dir / (std::string(c.name) + ".so");
    Write(path, c.bytes);
    std::string reason;
    EXPECT_EQ(CheckPluginImage(path, &reason), c.ok) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(CheckPluginImage(path, nullptr), c.ok) << c.name;
  }
  std::string reason;
  // A path that does not exist is reported as unreadable rather than as a bad image.
  EXPECT_FALSE(CheckPluginImage(dir / "missing.so", &reason));
  EXPECT_EQ(reason, "unreadable file");
}

// With no test hook installed, VerifyPluginSignature refuses the file, both with a named signer
// and with an empty one and a null reason.
TEST(PluginProbeTest, SignaturesCannotBeVerifiedSoStoreFilesAreUntrusted) {
  TempDir dir;
  Write(dir / "model.dll", FakePlugin());
  std::string reason;
  EXPECT_FALSE(VerifyPluginSignature(dir / "model.dll", "NVIDIA", &reason));
  EXPECT_EQ(reason, "Authenticode signer could not be matched");
  EXPECT_FALSE(VerifyPluginSignature(dir / "model.dll", "", nullptr));
}

TEST(PluginProbeTest, ProbeReadsThePluginsFolder) {
  TempDir dir;
  ScopedEnv exe_dir("XBE_EXE_DIR", dir.path().string());
  ScopedEnv program_data("ProgramData", (dir / "programdata").string());
  // Clears the DLSS disable variable, so a value set outside the test cannot change the results.
  ScopedEnv disable("XBE_DISABLE_PLUGINS_DLSS", std::nullopt);

  // With no plugins folder at all, all three backends report not ready with their missing-file
  // texts.
  PluginProbeResult empty = ProbeUpscalerPlugins();
  EXPECT_FALSE(empty.dlss_ready || empty.fsr3_ready || empty.xess_ready);
  EXPECT_EQ(empty.dlss_status, "Requires NVIDIA RTX GPU & Driver");
  EXPECT_EQ(empty.fsr3_status, "Missing plugins/amd_fidelityfx_{loader,upscaler}_dx12.so");
  EXPECT_EQ(empty.xess_status, "Missing plugins/libxess.so");

  const std::vector<char> plugin = FakePlugin();
  Write(dir / "plugins" / kXessPluginName, plugin);
  // Only the loader half is written, so FSR 3.1 stays not ready and its loader path stays empty
  // rather than half filled.
  Write(dir / "plugins" / kFsr3LoaderName, plugin);  // the upscaler half is missing
  Write(dir / "plugins" / kDlssPluginName, plugin);
  PluginProbeResult probe = ProbeUpscalerPlugins();
  EXPECT_TRUE(probe.xess_ready);
  EXPECT_EQ(probe.xess_path, dir / "plugins" / kXessPluginName);
  EXPECT_EQ(probe.xess_status, "[Ready] plugins/libxess.so (all SM6.4+ DX12 GPUs)");
  EXPECT_FALSE(probe.fsr3_ready);
  EXPECT_TRUE(probe.fsr3_loader_path.empty());
  // The model passes, but without the NVIDIA driver's NGX core DLSS is not ready.
  EXPECT_TRUE(probe.dlss_plugin);
  EXPECT_FALSE(probe.nvidia_present);
  EXPECT_FALSE(probe.dlss_ready);
  EXPECT_EQ(probe.dlss_status, "Requires NVIDIA RTX GPU & Driver");

  Write(dir / "plugins" / kFsr3UpscalerName, plugin);
  probe = ProbeUpscalerPlugins();
  EXPECT_TRUE(probe.fsr3_ready);
  EXPECT_EQ(probe.fsr3_status, "[Ready] FidelityFX API DX12 (all DX12 GPUs)");

  {
    // A disable value of "0" keeps the DLSS plugin; "1" drops it.
    ScopedEnv off("XBE_DISABLE_PLUGINS_DLSS", "0");
    EXPECT_TRUE(ProbeUpscalerPlugins().dlss_plugin);
  }
  {
    ScopedEnv on("XBE_DISABLE_PLUGINS_DLSS", "1");
    EXPECT_FALSE(ProbeUpscalerPlugins().dlss_plugin);
  }

  // A folder or a symbolic link under a plugin's name is not a plugin.
  fs::remove(dir / "plugins" / kXessPluginName);
  // The link points at a valid plugin file, so the refusal comes from the entry being a link, not
  // from its content.
  fs::create_symlink(dir / "plugins" / kFsr3LoaderName, dir / "plugins" / kXessPluginName);
  EXPECT_FALSE(ProbeUpscalerPlugins().xess_ready);
  fs::remove(dir / "plugins" / kXessPluginName);
  fs::create_directory(dir / "plugins" / kXessPluginName);
  EXPECT_FALSE(ProbeUpscalerPlugins().xess_ready);
}

// Store models are listed newest version first and, within a version, largest first. Only .dll (in
// any letter case) and .bin files of at least 1 MiB inside a version's files folder count. That
// skips small.dll (900 KiB) and notes.txt, and folder 11, which has no files folder, adds nothing.
// Versions compare numerically, so 9 sorts after 310.1.0.
TEST(PluginProbeTest, StoreModelsNewestVersionAndLargestFirst) {
  TempDir dir;
  ScopedEnv program_data("ProgramData", dir.path().string());
  const fs::path versions = dir / "NVIDIA" / "NGX" / "models" / "dlss" / "versions";
  auto make = [&](const std::string& version, const std::string& name, size_t size) {
    Write(versions / version / "files" / name, std::vector<char>(size, 'x'));
  };
  make("310.1.0", "a.dll", 2 << 20);
  make("310.2.0", "small.dll", 900 << 10);  // below 1 MiB
  make("310.2.0", "b.bin", 3 << 20);
  make("310.2.0", "c.DLL", 5 << 20);
  make("310.2.0", "notes.txt", 4 << 20);
  make("9", "d.dll", 1 << 20);
  fs::create_directories(versions / "11");  // no files folder

  const std::vector<fs::path> expected = {
      versions / "310.2.0" / "files" / "c.DLL", versions / "310.2.0" / "files" / "b.bin",
      versions / "310.1.0" / "files" / "a.dll", versions / "9" / "files" / "d.dll"};
  EXPECT_EQ(FindProgramDataNgxModels(), expected);

  // A ProgramData folder that does not exist gives an empty list rather than an error.
  ScopedEnv elsewhere("ProgramData", (dir / "none").string());
  EXPECT_TRUE(FindProgramDataNgxModels().empty());
}

// The store model is never verified here, so only the plugins folder can supply a model.
// from_programdata always ends false, and one message covers a disabled, a watermarked and an
// absent plugin.
TEST(PluginProbeTest, DlssModelSelection) {
  TempDir dir;
  ScopedEnv exe_dir("XBE_EXE_DIR", dir.path().string());
  ScopedEnv program_data("ProgramData", (dir / "programdata").string());
  // A store model, which cannot be verified here and so is never staged.
  Write(dir / "programdata" / "NVIDIA" / "NGX" / "models" / "dlss" / "versions" / "310" /
            "files" / "nvngx_dlss.dll",
        std::vector<char>(2 << 20, 'x'));
  const fs::path plugin = dir / "plugins" / kDlssPluginName;
  std::vector<char> watermarked = FakePlugin();
  const std::string mark = "DO NOT DISTRIBUTE";
  watermarked.insert(watermarked.end(), mark.begin(), mark.end());

  struct Case {
    const char* name;
    std::vector<char> plugin;  // empty: none
    std::optional<std::string> disable;
    bool found;
  };
  const Case cases[] = {
      {"retail plugin", FakePlugin(), std::nullopt, true},
      {"disable flag 0 keeps it", FakePlugin(), "0", true},
      {"disable flag 1", FakePlugin(), "1", false},
      {"development build", watermarked, std::nullopt, false},
      {"no plugin", {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Each case starts from no plugin; removing a file that is not there just returns false.
    fs::remove(plugin);
    if (!c.plugin.empty()) Write(plugin, c.plugin);
    ScopedEnv disable("XBE_DISABLE_PLUGINS_DLSS", c.disable);
    // Seeded true, so the test sees SelectDlssModel clear it.
    bool from_programdata = true;
    std::string message;
    const fs::path model = SelectDlssModel(&from_programdata, &message);
    EXPECT_FALSE(from_programdata) << c.name;
    if (c.found) {
      EXPECT_EQ(model, plugin) << c.name;
      EXPECT_EQ(message, "plugins/nvngx_dlss.so") << c.name;
    } else {
      EXPECT_TRUE(model.empty()) << c.name;
      EXPECT_EQ(message, "missing plugins/nvngx_dlss.so and no signed ProgramData NGX model")
          << c.name;
    }
  }
  // Since no store model passed, nothing was staged into the cache.
  EXPECT_FALSE(fs::exists(dir / "cache" / "ngx" / kDlssPluginName));
}

// Stands in for the vendor's signature: files whose name says "signed".
bool SignedByName(const fs::path& path, const std::string& expected) {
  const std::string name = path.filename().string();
  // Accepts a file only when the expected signer string matches and the name is signed.dll or the
  // DLSS plugin name.
  return expected == "NVIDIA" && (name == "signed.dll" || name == kDlssPluginName);
}

// FindNgxCore searches the LD_LIBRARY_PATH entries, the first being a folder that does not exist.
// The largest store file is refused by the hook, so the next one, signed.dll, is copied to
// cache/ngx under the plugin name. Its 2 MiB size confirms which file was copied, and no .tmp file
// is left beside it.
TEST(PluginProbeTest, NgxCoreAndSignedStoreModelAreStagedIntoTheCache) {
  TempDir dir;
  ScopedEnv exe_dir("XBE_EXE_DIR", dir.path().string());
  ScopedEnv program_data("ProgramData", (dir / "programdata").string());
  const fs::path driver = dir / "driver";
  ScopedEnv library_path("LD_LIBRARY_PATH", (dir / "empty").string() + ":" + driver.string());
  EXPECT_TRUE(FindNgxCore().empty());
  Write(driver / kNgxCoreName, FakePlugin());
  EXPECT_EQ(FindNgxCore(), driver / kNgxCoreName);

  std::vector<char> model = FakePlugin();
  const fs::path files = dir / "programdata" / "NVIDIA" / "NGX" / "models" / "dlss" / "versions" / "310" / "files";
  model.resize(3 << 20);
  Write(files / "unsigned.dll", model);  // the largest: tried first, refused
  model.resize(2 << 20);
  Write(files / "signed.dll", model);
  SetSignatureCheckForTest(SignedByName);

  bool from_programdata = false;
  std::string message;
  const fs::path staged = dir / "cache" / "ngx" / kDlssPluginName;
  EXPECT_EQ(SelectDlssModel(&from_programdata, &message), staged);
  EXPECT_TRUE(from_programdata);
  EXPECT_EQ(message, "ProgramData NGX fallback -> cache/ngx/nvngx_dlss.so");
  EXPECT_EQ(fs::file_size(staged), 2u << 20);
  EXPECT_FALSE(fs::exists(dir / "cache" / "ngx" / "nvngx_dlss.so.tmp"));

  // The staged copy still matches: it is not copied again.
  fs::last_write_time(staged, fs::last_write_time(staged) - std::chrono::hours(1));
  // The staged copy was back-dated by an hour; finding the same time afterwards shows a matching
  // copy is reused and not written again.
  const fs::file_time_type stamped = fs::last_write_time(staged);
  EXPECT_EQ(SelectDlssModel(&from_programdata, &message), staged);
  EXPECT_EQ(fs::last_write_time(staged), stamped);

  // The probe names the store file, and copies nothing.
  const PluginProbeResult probe = ProbeUpscalerPlugins();
  // ProbeUpscalerPlugins reports the store file's own path, not the cached copy.
  EXPECT_EQ(probe.ngx_core_path, driver / kNgxCoreName);
  EXPECT_TRUE(probe.dlss_from_programdata);
  EXPECT_EQ(probe.dlss_model_path, files / "signed.dll");

  // Without the test's check nothing is trusted, the staged copy included.
  SetSignatureCheckForTest(nullptr);
  // With the hook cleared, the signature check refuses every file, so even the copy already staged
  // is not returned.
  EXPECT_TRUE(SelectDlssModel(&from_programdata, &message).empty());
  EXPECT_FALSE(from_programdata);
}

}  // namespace
}  // namespace upscale
