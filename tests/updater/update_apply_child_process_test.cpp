// A whole update against the local HTTPS release service: a child process
// checks, downloads, verifies and stages the release and starts the apply
// helper; after the child ends, the helper copies the new program over the
// program folder, keeps the user's files and starts the new program.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/wait_for.h"
#include "tests/support/zip_builder.h"
#include "tests/updater/updater_fixture.h"
#include "updater/sha256.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;
using test_support::ZipEntry;

class UpdateApplyChildProcessTest : public updater_test::UpdaterServerTest {};

TEST_F(UpdateApplyChildProcessTest, StagedReleaseReplacesTheProgramAndStartsIt) {
  const fs::path program = dir / "program";
  WriteFile(program / "Zemtar", "old program");
  WriteFile(program / "settings.toml", "mine");
  WriteFile(program / "hdd" / "E" / "save.bin", "save");
  // The new program notes that it ran; it is padded past the 4 KiB the
  // updater asks of a real program.
  const std::string new_program =
      "#!/bin/sh\n"
      "echo started > \"$TARGET_DIR/started.tmp\" && mv \"$TARGET_DIR/started.tmp\" \"$TARGET_DIR/started\"\n#" +
      std::string(5000, 'x') + "\n";
  const std::string zip = test_support::BuildZip({{ZipEntry::Type::kFile, "Zemtar-v2/Zemtar", new_program, ""},
                                                  {ZipEntry::Type::kFile, "Zemtar-v2/data/new.pak", "pak", ""},
                                                  {ZipEntry::Type::kFile, "Zemtar-v2/settings.toml", "theirs", ""}});
  // The archive is served the way the release service serves it: through a
  // redirect to the asset host, which the program's own rule must allow.
  server.Route("/assets1/Zemtar-linux64.zip",
               {302, "", {"Location: " + server.base_url() + "/redirect-host/Zemtar-linux64.zip"}, true, false});
  server.Route("/redirect-host/Zemtar-linux64.zip", {200, zip, {}, true, false});
  server.Route(Api("/releases/latest"),
               {200,
                "{\"tag_name\":\"v99.0.0\",\"name\":\"Zemtar 99\",\"body\":\"\",\"html_url\":\"" +
                    Web("/releases/tag/v99.0.0") + "\",\"assets\":[{\"name\":\"Zemtar-linux64.zip\",\"browser_download_url\":\"" +
                    server.base_url() + "/assets1/Zemtar-linux64.zip\",\"size\":" + std::to_string(zip.size()) +
                    ",\"digest\":\"sha256:" + zemtar::Sha256Hex(zip.data(), zip.size()) + "\"}]}",
                {},
                true,
                false});

  const test_support::ChildResult run =
      test_support::RunChild(UPDATE_APPLY_PROGRAM, {server.base_url(), server.ca_file().string()},
                             {{"XBE_EXE_DIR", program.string()}, {"no_proxy", "127.0.0.1"}}, dir.path(),
                             std::chrono::seconds(90));
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // The helper saw the child end at once; the copy takes a moment.
  ASSERT_TRUE(test_support::WaitFor([&] { return fs::exists(program / "started"); }, test_support::kHangLimit));
  EXPECT_EQ(ReadFile(program / "Zemtar"), new_program);
  EXPECT_EQ(ReadFile(program / "data" / "new.pak"), "pak");
  EXPECT_EQ(ReadFile(program / "settings.toml"), "mine");
  EXPECT_EQ(ReadFile(program / "hdd" / "E" / "save.bin"), "save");
  EXPECT_TRUE(test_support::WaitFor([&] { return !fs::exists(program / "update_staging"); }, test_support::kHangLimit));
}

}  // namespace
