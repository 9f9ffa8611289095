/*
 * Tests the one-shot tool modes that print one JSON line and exit. In-process through RunToolMode,
 * it covers JSON escaping, GPU list formatting, the upload ring size rule, mode selection and
 * argument parsing, the pacing and compile-job reports, shortcut creation and settings saving. A
 * second group runs the built program as a headless child. It checks the exit code, that stdout is
 * exactly one line, and that the same line appears in the log under the mode's tag. It also checks
 * that a FIFO named like a disc image is refused instead of blocking.
 */
#include "app/tool_modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/settings.h"
#include "app/settings_file.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Puts the program name first, as in a real command line, so the mode arguments start at index 1.
std::vector<WideString> Args(std::initializer_list<const char16_t*> list) {
  std::vector<WideString> out{u"Zemtar"};
  for (const char16_t* a : list) out.push_back(a);
  return out;
}

// The name holds a quote, a backslash, a tab, a control byte and non-ASCII bytes to exercise
// escaping. The memory sizes are given in MB and stored in bytes.
GpuInfo Gpu(uint64_t dedicated_mb, bool uma) {
  GpuInfo g;
  g.key = "10DE:1C82:00001234:0";
  g.name = "GeForce \"GTX\"\\1050\t\x01 Ti \xC3\xA9";
  g.vendor_id = 0x10DE;
  g.device_id = 0x1C82;
  g.dedicated_video_memory = dedicated_mb << 20;
  g.shared_system_memory = 8192ull << 20;
  g.uma = uma;
  return g;
}

TEST(ToolModesTest, JsonEscapeKeepsOneValidLine) {
  EXPECT_EQ(JsonEscape("a\"b\\c\td\ne\rf\x01g\x7F\xC3\xA9"),
            "a\\\"b\\\\c\\td\\ne\\rf\\u0001g\x7F\xC3\xA9");
}

TEST(ToolModesTest, UploadRingSizes) {
  // With 16 GiB of RAM, a dedicated card with 8, 4 or 2 GiB gets 64, 32 or 16 MB. With only 8 GiB
  // of RAM, even the 8 GiB card gets 16. A UMA adapter gets 16 MB with 8 GiB of RAM and 32 MB with
  // 11 GiB, so system RAM sets its size.
  constexpr uint64_t kGiB = 1ull << 30;
  EXPECT_EQ(UploadRingMb(Gpu(8192, false), 16 * kGiB), 64u);
  EXPECT_EQ(UploadRingMb(Gpu(4096, false), 16 * kGiB), 32u);
  EXPECT_EQ(UploadRingMb(Gpu(2048, false), 16 * kGiB), 16u);
  EXPECT_EQ(UploadRingMb(Gpu(8192, false), 8 * kGiB), 16u);
  EXPECT_EQ(UploadRingMb(Gpu(128, true), 8 * kGiB), 16u);
  EXPECT_EQ(UploadRingMb(Gpu(128, true), 11 * kGiB), 32u);
}

TEST(ToolModesTest, GpuListLine) {
  // An empty list prints "[]". Each entry carries its index, the escaped name, the IDs both bare
  // and as 0x-prefixed hex, sizes in MB and the ring size. Here those are 64 and 32, matching
  // UploadRingMb with 16 GiB.
  EXPECT_EQ(GpuListLine({}, 1), "[]");
  EXPECT_EQ(GpuListLine({Gpu(8192, false), Gpu(128, true)}, 16ull << 30),
            "[{\"index\":0,\"key\":\"10DE:1C82:00001234:0\",\"name\":\"GeForce "
            "\\\"GTX\\\"\\\\1050\\t\\u0001 Ti \xC3\xA9\",\"vid\":\"10DE\",\"did\":\"1C82\","
            "\"vendor_id\":\"0x10DE\",\"device_id\":\"0x1C82\",\"dedicated_vram_mb\":8192,"
            "\"shared_mem_mb\":8192,\"uma\":false,\"software\":false,\"upload_ring_mb\":64},"
            "{\"index\":1,\"key\":\"10DE:1C82:00001234:0\",\"name\":\"GeForce "
            "\\\"GTX\\\"\\\\1050\\t\\u0001 Ti \xC3\xA9\",\"vid\":\"10DE\",\"did\":\"1C82\","
            "\"vendor_id\":\"0x10DE\",\"device_id\":\"0x1C82\",\"dedicated_vram_mb\":128,"
            "\"shared_mem_mb\":8192,\"uma\":true,\"software\":false,\"upload_ring_mb\":32}]");
}

TEST(ToolModesTest, ModeSelectionAndExitCodes) {
  GetSettings() = Settings{};
  // The first argument that names a mode wins.
  ToolModeResult r = RunToolMode(Args({u"--list-gpus", u"--validate-iso", u"/nothing.iso"}));
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.log_tag, "list_gpus");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.line.front(), '[');

  // "--list-gpus=1" does not select the GPU list, and with no other mode the result reports that
  // nothing ran.
  EXPECT_FALSE(RunToolMode(Args({u"--fullscreen", u"--list-gpus=1"})).ran);
}

TEST(ToolModesTest, ValidateIsoTakesTheNextArgumentWhateverItIs) {
  test_support::TempDir dir;
  // The argument after --validate-iso is taken as the path even when it looks like an option, and
  // a missing path fails the same way. Each failure prints valid false with a zero title id.
  for (const auto& args : {Args({u"--validate-iso", u"--fullscreen"}), Args({u"--validate-iso"}),
                           Args({u"--validate-iso=/no/such.iso"})}) {
    ToolModeResult r = RunToolMode(args);
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.log_tag, "validate_iso");
    EXPECT_EQ(r.line.rfind("{\"valid\":false,\"code\":\"", 0), 0u) << r.line;
    EXPECT_NE(r.line.find("\"title_id\":\"0x00000000\""), std::string::npos) << r.line;
  }
}

TEST(ToolModesTest, QueryPacingReportsTheOverriddenCap) {
  GetSettings() = Settings{};
  // With fps_cap 30, the pacing target is 1000 / 30 = 33.333 ms, printed with three decimals.
  GetSettings().fps_cap = 30;
  ToolModeResult r = RunToolMode(Args({u"--query-pacing"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.log_tag, "query_pacing");
  EXPECT_NE(r.line.find("\"fps_cap\":30,"), std::string::npos) << r.line;
  EXPECT_NE(r.line.find("\"pace_target_ms\":33.333}"), std::string::npos) << r.line;
  EXPECT_EQ(r.line.rfind("{\"hz\":", 0), 0u);
}

TEST(ToolModesTest, PacingLineFormat) {
  // A 120 Hz display with a 60 fps cap is an exact multiple, so sync_interval is 2 and vsync alone
  // paces at 16.667 ms.
  PacingPlan plan = ComputePacingPlan(120, 60, 0, true, 1);
  EXPECT_EQ(PacingLine(plan),
            "{\"hz\":120,\"refresh_hz\":120,\"fps_cap\":60,\"mode\":\"auto\",\"present_mode\":"
            "\"auto\",\"exact_multiple\":true,\"sync_interval\":2,\"allow_tearing\":false,"
            "\"vsync_paces\":true,\"vsync_pacing_active\":true,\"double_vblank_wait\":false,"
            "\"pace_target_ms\":16.667}");
}

TEST(ToolModesTest, QueryCompileJobsForASimulatedMachine) {
  // The environment override is cleared so that only the arguments decide the job count.
  test_support::ScopedEnv jobs_env("XBE_COMPILE_JOBS", std::nullopt);
  ToolModeResult r = RunToolMode(
      Args({u"--query-compile-jobs", u"--simulate-ram-mb", u"4096", u"--simulate-cpus=8"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.line,
            "{\"avail_ram_mb\":4096,\"total_ram_mb\":4096,\"logical_cpus\":8,\"job_memory_mb\":768,"
            "\"override_jobs\":0,\"cgroup_limited\":false,\"jobs\":4,\"slots\":4}");
  // The override of 100 is reported as given but limited to 64 jobs. The non-numeric CPU count "x"
  // does not stop the mode.
  r = RunToolMode(Args({u"--query-compile-jobs", u"--compile-jobs=100", u"--simulate-cpus", u"x"}));
  EXPECT_NE(r.line.find("\"override_jobs\":100,"), std::string::npos) << r.line;
  EXPECT_NE(r.line.find("\"jobs\":64,\"slots\":64}"), std::string::npos) << r.line;
}

TEST(ToolModesTest, CreateShortcutLeavesALeadingDashToTheOverrides) {
  test_support::TempDir dir;
  test_support::ScopedEnv home("HOME", dir.path().string());
  test_support::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  // "--fullscreen" is not taken as the target, so the shortcut goes to the Desktop directory under
  // HOME.
  ToolModeResult r = RunToolMode(Args({u"--create-shortcut", u"--fullscreen"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.line, "{\"ok\":true,\"path\":\"" +
                        JsonEscape((dir / "Desktop/Zemtar - The Quellmark.desktop").string()) +
                        "\",\"error\":\"\"}");

  test_support::WriteFile(dir / "file", "x");
  // The target is an existing regular file, so the directory cannot be made there. The mode exits
  // with 1 and an empty path.
  r = RunToolMode(Args({(u"--create-shortcut=" + Utf8ToWide((dir / "file").string())).c_str()}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.line.find("\"ok\":false,\"path\":\"\",\"error\":\"Target directory could not be created: "),
            std::string::npos)
      << r.line;
}

TEST(ToolModesTest, SaveSettingsExitPrintsNothing) {
  test_support::TempDir dir;
  test_support::ScopedEnv path("XBE_SETTINGS_PATH", (dir / "settings.toml").string());
  // This mode succeeds without printing a line but writes the settings file at the path from
  // XBE_SETTINGS_PATH.
  ToolModeResult r = RunToolMode(Args({u"--save-settings-exit"}));
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.line.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.toml"));
}

}  // namespace

namespace {

// Runs the program with its own executable directory, a headless window system and the software
// Vulkan driver, and reads the log it writes under that directory.
class ToolModesChildProcessTest : public ::testing::Test {
 protected:
  test_support::ChildResult Run(const std::vector<std::string>& args) {
    return test_support::RunChild(
        ZEMTAR_PROGRAM_PATH, args,
        {{"XBE_EXE_DIR", dir_.path().string()},
         {"XBE_HEADLESS", "1"},
         {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
        scratch_.path());
  }
  std::string Log() { return test_support::ReadFile(dir_ / "logs" / "zemtar.log"); }
  test_support::TempDir dir_, scratch_;
};

TEST_F(ToolModesChildProcessTest, EachModePrintsOneLineAndLogsIt) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* prefix;  // of the printed line
    const char* tag;
  };
  // The headless child reports a 60 Hz refresh, as the pacing prefix expects.
  const Case cases[] = {
      {{"--list-gpus"}, 0, "[{\"index\":0,", "list_gpus"},
      {{"--query-pacing", "--fps-cap", "30"}, 0, "{\"hz\":60,", "query_pacing"},
      {{"--query-compile-jobs", "--simulate-cpus", "8"}, 0, "{\"avail_ram_mb\":", "query_compile_jobs"},
      {{"--validate-iso", "/no/such.iso"}, 1, "{\"valid\":false,", "validate_iso"},
      {{"--create-shortcut", (dir_ / "shortcuts").string()}, 0, "{\"ok\":true,", "create_shortcut"},
  };
  for (const Case& c : cases) {
    test_support::ChildResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.tag << r.err;
    EXPECT_EQ(r.out.rfind(c.prefix, 0), 0u) << c.tag << ": " << r.out;
    ASSERT_FALSE(r.out.empty());
    // The only newline must be the last character, so the output is exactly one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << c.tag << ": one line";
    const std::string line = r.out.substr(0, r.out.size() - 1);
    // The log must hold the tag, a colon, a space and the printed line unchanged.
    EXPECT_NE(Log().find(std::string(c.tag) + ": " + line), std::string::npos) << c.tag;
  }
}

TEST_F(ToolModesChildProcessTest, SimulatedRefreshRateReachesThePacingReport) {
  test_support::ChildResult r = Run({"--query-pacing", "--simulate-refresh-hz", "240"});
  EXPECT_EQ(r.out.rfind("{\"hz\":240,\"refresh_hz\":240,", 0), 0u) << r.out;
  // With several values given, the last one, 144, is reported.
  r = Run({"--query-pacing", "--simulate-refresh-hz=-5", "--simulate-refresh-hz=0",
           "--simulate-refresh-hz=144"});
  EXPECT_EQ(r.out.rfind("{\"hz\":144,", 0), 0u) << r.out;
}

// A FIFO named like a disc image has no writer: opening it to read would
// wait for ever. The check and the search beside the program refuse it.
TEST_F(ToolModesChildProcessTest, AFifoNamedLikeADiscImageIsRefusedAtOnce) {
  const std::filesystem::path fifo = dir_ / "stuck.iso";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The time limit turns a blocking open into a timed_out result instead of a hung test.
  test_support::ChildResult r = test_support::RunChild(
      ZEMTAR_PROGRAM_PATH, {"--validate-iso", fifo.string()},
      {{"XBE_EXE_DIR", dir_.path().string()}, {"XBE_HEADLESS", "1"}}, scratch_.path(), std::chrono::seconds(30));
  EXPECT_FALSE(r.timed_out) << "--validate-iso waited on the FIFO";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\"code\":\"ERR_OPEN_FAILED\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not a regular file"), std::string::npos) << r.out;

  // A start without --iso finds it beside the program and skips it (a
  // warning, below what the log keeps) instead of waiting on it.
  r = test_support::RunChild(ZEMTAR_PROGRAM_PATH, {},
                             {{"XBE_EXE_DIR", dir_.path().string()},
                              {"XBE_HEADLESS", "1"},
                              {"XBE_AUTO_START", "1"},
                              {"SDL_AUDIODRIVER", "dummy"},
                              {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
                             scratch_.path(), std::chrono::seconds(60));
  EXPECT_FALSE(r.timed_out) << "the disc search waited on the FIFO";
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
