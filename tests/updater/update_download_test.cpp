/*
 * Tests staging of an update. A fixture plants an "update available" status that points at an
 * archive served by the local HTTPS server; StartStagingDownload then runs the worker, and the
 * test checks the final status and the staging folder. Other tests call the parts directly: staged
 * file naming, finding the payload folder, and the executable-size rule. Failures must name their
 * cause and leave no staging folder. Refused starts must change nothing beyond the status. Cancel
 * must stop the worker and remove the staging folder.
 */
#include "updater/update_download.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/zip_builder.h"
#include "tests/updater/updater_fixture.h"
#include "updater/sha256.h"

namespace {

namespace fs = std::filesystem;
using test_support::HttpsTestServer;
using test_support::ZipEntry;
using zemtar::UpdateState;

// Fake executable of the given total size: 10 bytes of shebang followed by padding. The default of
// 5000 clears the more-than-4096-bytes rule; size must be at least 10.
std::string Exe(size_t size = 5000) { return "#!/bin/sh\n" + std::string(size - 10, '#'); }

// The program folder is dir/program, so staging is expected under it.
class UpdateDownloadTest : public updater_test::UpdaterServerTest {
 protected:
  // Puts an "update available" record with the given archive in place.
  void Offer(const std::string& archive, const std::string& url_tail = "/assets1/Zemtar-win64.zip",
             const std::string& digest_override = "", uint64_t size = 0, bool route = true) {
    // Passing route=false lets a test install its own route (redirect, slow or cut-off response)
    // or no route at all, which yields a 404.
    if (route) server.Route(url_tail, {200, archive, {}, true, false});
    // Written under status_mutex because the worker thread reads and writes the same status.
    std::lock_guard<std::mutex> lock(zemtar::Updater().status_mutex);
    zemtar::UpdateStatusSnapshot& s = zemtar::Updater().status;
    s.state = UpdateState::UpdateAvailable;
    s.latest_tag = "v2.0.0";
    s.asset_name = "Zemtar-win64.zip";
    s.asset_url = server.base_url() + url_tail;
    // The digest is computed from the archive unless a test passes its own to force a mismatch. A
    // size of 0 leaves the size unknown, so the download has to fill it in.
    s.asset_sha256 = digest_override.empty() ? zemtar::Sha256Hex(archive.data(), archive.size()) : digest_override;
    s.asset_size = size;
    s.self_update_possible = true;
  }

  // Starting must succeed; the helper then waits for the worker and returns the final status,
  // whether that is success or an error.
  zemtar::UpdateStatusSnapshot Stage() {
    EXPECT_TRUE(zemtar::StartStagingDownload());
    WaitForWorker();
    return zemtar::GetUpdateStatusSnapshot();
  }

  fs::path Staging() const { return dir / "program" / "update_staging"; }
};

// Staged names keep letters, digits, dot, plus, minus and underscore from the last path part,
// split on both slash kinds. Every other byte becomes an underscore, so the two-byte UTF-8
// character gives two. Leading dots are dropped, and an empty result falls back to a fixed name.
TEST(StagedArchiveNameTest, KeepsASafeFileName) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"dir/sub\\Zemtar (win64) v2.zip", "Zemtar__win64__v2.zip"},
      {"...", "Zemtar-Vorlix-update.zip"},
      {"", "Zemtar-Vorlix-update.zip"},
      {"../../.hidden.zip", "hidden.zip"},
      {"a+b-c_d.zip", "a+b-c_d.zip"},
      {"caf\xC3\xA9.zip", "caf__.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(zemtar::MakeStagedArchiveName(c.name), c.expected) << c.name;
}

// One archive covers everything staging must drop: user files (settings, hdd, disc image,
// recording), a .so file, the compiler work folder, and symlinks that leave the payload folder,
// even when their target is still inside the unpacked tree. A symlink to a file within the payload
// stays.
TEST_F(UpdateDownloadTest, StagesAVerifiedArchiveWithoutTheUsersFiles) {
  std::string zip = test_support::BuildZip({
      {ZipEntry::Type::kFile, "Zemtar-v2/Zemtar", Exe(), ""},
      {ZipEntry::Type::kFile, "Zemtar-v2/data/new.pak", "pak", ""},
      {ZipEntry::Type::kFile, "Zemtar-v2/settings.toml", "evil = 1", ""},
      {ZipEntry::Type::kFile, "Zemtar-v2/hdd/save.bin", "x", ""},
      {ZipEntry::Type::kFile, "Zemtar-v2/game.ISO", "x", ""},
      {ZipEntry::Type::kFile, "Zemtar-v2/run.rec", "x", ""},
      {ZipEntry::Type::kFile, "Zemtar-v2/Zemtar.so", "x", ""},
      {ZipEntry::Type::kFile, "Zemtar-v2/compiler/work/Zemtar/built.txt", "x", ""},
      {ZipEntry::Type::kFile, "Zemtar-v2/compiler/xbe_vorlix", "tool", ""},
      {ZipEntry::Type::kSymlink, "Zemtar-v2/outside", "", "/etc/passwd"},
      {ZipEntry::Type::kSymlink, "Zemtar-v2/up", "", "../../.."},
      {ZipEntry::Type::kSymlink, "Zemtar-v2/inside", "", "data/new.pak"},
      // Inside the unpacked folder, outside the payload that is installed.
      {ZipEntry::Type::kFile, "other/secret", "x", ""},
      {ZipEntry::Type::kSymlink, "Zemtar-v2/sibling", "", "../other/secret"},
      {ZipEntry::Type::kSymlink, "Zemtar-v2/data/deep", "", "../../other"},
  });
  // Passing the real size makes the download compare it with the number of bytes received.
  Offer(zip, "/assets1/Zemtar-win64.zip", "", zip.size());
  zemtar::UpdateStatusSnapshot s = Stage();
  ASSERT_EQ(s.state, UpdateState::ReadyToRestart) << s.status_message;
  EXPECT_EQ(s.status_message, "Update v2.0.0 staged and verified. Click Restart & Apply Update to finish.");
  EXPECT_EQ(s.downloaded_bytes, zip.size());

  fs::path payload = Staging() / "extracted" / "Zemtar-v2";
  EXPECT_EQ(zemtar::Updater().staged_payload_dir, payload);
  EXPECT_EQ(zemtar::Updater().staging_dir, Staging());
  EXPECT_TRUE(fs::exists(payload / "Zemtar"));
  EXPECT_TRUE(fs::exists(payload / "data/new.pak"));
  EXPECT_TRUE(fs::exists(payload / "compiler/xbe_vorlix"));
  EXPECT_TRUE(fs::is_symlink(payload / "inside"));
  for (const char* gone : {"settings.toml", "hdd", "game.ISO", "run.rec", "Zemtar.so", "compiler/work", "outside", "up",
                           "sibling", "data/deep"}) {
    // symlink_status tests the entry itself, so a dropped symlink would be caught whether or not
    // its target exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(payload / gone))) << gone;
  }
  // The downloaded archive is deleted once it has been unpacked.
  EXPECT_FALSE(fs::exists(Staging() / "Zemtar-win64.zip"));

  // Already staged: nothing more to do.
  EXPECT_TRUE(zemtar::StartStagingDownload());
  // A second start while the state is ReadyToRestart returns true without starting the worker
  // again.
  EXPECT_FALSE(zemtar::Updater().worker_busy);
}

// The payload is the folder holding the executable, searched at most two levels below the unpacked
// root. Each case uses its own folder, named by the path's length (6, 8, 10, 12), so earlier cases
// cannot leak into later ones.
TEST_F(UpdateDownloadTest, PayloadIsFoundUpToTwoLevelsDown) {
  struct Case {
    std::string exe_path;
    bool found;
  } cases[] = {{"Zemtar", true}, {"a/Zemtar", true}, {"a/b/Zemtar", true}, {"a/b/c/Zemtar", false}};
  for (const auto& c : cases) {
    fs::path extracted = dir / ("x" + std::to_string(c.exe_path.size()));
    fs::create_directories((extracted / c.exe_path).parent_path());
    test_support::WriteFile(extracted / c.exe_path, Exe());
    fs::path payload;
    std::string message;
    EXPECT_EQ(zemtar::VerifyExtractedPayload(extracted, payload, message), c.found) << c.exe_path;
    if (c.found) {
      EXPECT_EQ(payload, (extracted / c.exe_path).parent_path()) << c.exe_path;
    } else {
      EXPECT_EQ(message, "Extracted archive did not contain Zemtar.");
    }
  }
}

// With several candidates, the folder whose name sorts first wins, and the order ignores case:
// plain byte order would rank "Mid" ahead of "aa", yet "aa" is expected first.
TEST_F(UpdateDownloadTest, TheFirstPayloadFolderByNameWins) {
  // Created in reverse, so an unsorted listing would likely see "zz" first.
  fs::path extracted = dir / "sorted";
  for (const char* name : {"zz", "Mid", "aa"}) {
    fs::create_directories(extracted / name);
    test_support::WriteFile(extracted / name / "Zemtar", Exe());
  }
  fs::path payload;
  std::string message;
  ASSERT_TRUE(zemtar::VerifyExtractedPayload(extracted, payload, message));
  EXPECT_EQ(payload, extracted / "aa");
  fs::remove_all(extracted / "aa");
  ASSERT_TRUE(zemtar::VerifyExtractedPayload(extracted, payload, message));
  EXPECT_EQ(payload, extracted / "Mid");
}

// The executable must exceed 4096 bytes (4096 fails, 4097 passes) and must be a regular file; a
// symlink to a file that passes is still refused.
TEST_F(UpdateDownloadTest, ExecutableMustBeARealFileAbove4096Bytes) {
  fs::path f = dir / "f";
  fs::create_directories(f);
  test_support::WriteFile(f / "Zemtar", std::string(4096, 'x'));
  EXPECT_FALSE(zemtar::HasPayloadExe(f));
  test_support::WriteFile(f / "Zemtar", std::string(4097, 'x'));
  EXPECT_TRUE(zemtar::HasPayloadExe(f));
  fs::path g = dir / "g";
  fs::create_directories(g);
  fs::create_symlink(f / "Zemtar", g / "Zemtar");
  EXPECT_FALSE(zemtar::HasPayloadExe(g));
}

// Each refusal returns false before any worker starts. A missing digest moves the state to Error
// with a manual-update message; a URL under no trusted host root is refused; and a start during a
// running check is refused with the state left at Checking.
TEST_F(UpdateDownloadTest, RefusedStarts) {
  std::string zip = test_support::BuildZip({{ZipEntry::Type::kFile, "Zemtar", Exe(), ""}});
  Offer(zip);
  {
    std::lock_guard<std::mutex> lock(zemtar::Updater().status_mutex);
    // Cleared under the lock because the worker side reads the same status.
    zemtar::Updater().status.asset_sha256.clear();
  }
  EXPECT_FALSE(zemtar::StartStagingDownload());
  zemtar::UpdateStatusSnapshot s = zemtar::GetUpdateStatusSnapshot();
  EXPECT_EQ(s.state, UpdateState::Error);
  EXPECT_EQ(s.status_message,
            "This release has no SHA-256 digest, so the download cannot be verified. Use the release page to update "
            "manually.");

  // This path is on the same server but under no trusted host root, so the URL check refuses it.
  Offer(zip, "/elsewhere/Zemtar-win64.zip");
  EXPECT_FALSE(zemtar::StartStagingDownload());
  EXPECT_EQ(zemtar::GetUpdateStatusSnapshot().status_message,
            "No allowlisted release archive available for automatic update.");

  {
    std::lock_guard<std::mutex> lock(zemtar::Updater().status_mutex);
    zemtar::Updater().status.state = UpdateState::Checking;
  }
  EXPECT_FALSE(zemtar::StartStagingDownload());
  EXPECT_EQ(zemtar::GetUpdateStatusSnapshot().state, UpdateState::Checking);
}

// Each case offers an archive that fails at exactly one step: digest, size, HTTP status, redirect
// to an untrusted host, redirect from https to plain http, a body shorter than its Content-Length,
// an entry that leaves the folder, and a missing executable. Every case must end in Error with its
// own message, leave no staging folder and write nothing into dir.
TEST_F(UpdateDownloadTest, FailuresNameTheirCauseAndLeaveNothingStaged) {
  std::string zip = test_support::BuildZip({{ZipEntry::Type::kFile, "Zemtar", Exe(), ""}});
  std::string bad_zip = test_support::BuildZip({{ZipEntry::Type::kFile, "../Zemtar", Exe(), ""}});
  std::string no_exe = test_support::BuildZip({{ZipEntry::Type::kFile, "readme.txt", "hi", ""}});
  const std::string wrong_digest(64, 'a');
  struct Case {
    std::string name;
    std::function<void()> offer;
    std::string message;
  } cases[] = {
      {"digest", [&] { Offer(zip, "/assets1/a.zip", wrong_digest); }, "Downloaded archive SHA-256 verification failed."},
      {"size", [&] { Offer(zip, "/assets1/a.zip", "", zip.size() + 1); },
       "Downloaded archive size mismatch (" + std::to_string(zip.size()) + " vs expected " +
           std::to_string(zip.size() + 1) + " bytes)."},
      {"status", [&] { Offer(zip, "/assets1/missing.zip", "", 0, false); }, "Asset download failed (HTTP 404)."},
      {"redirect",
       [&] {
         // A redirect to a host outside the redirect rule is stopped rather than followed.
         server.Route("/assets1/moved.zip", {302, "", {"Location: https://example.org/x.zip"}, true, false});
         Offer(zip, "/assets1/moved.zip", "", 0, false);
       },
       "Blocked redirect to untrusted download host."},
      {"downgrade",
       [&] {
         // A redirect from https down to plain http is not followed, so the 302 itself is reported
         // as the failed status.
         server.Route("/assets1/plain.zip", {302, "", {"Location: http://127.0.0.1:1/x.zip"}, true, false});
         Offer(zip, "/assets1/plain.zip", "", 0, false);
       },
       "Asset download failed (HTTP 302)."},
      {"cut off",
       [&] {
         // Only 10 bytes are sent against a declared length of 100000, so the read ends early.
         server.Route("/assets1/cut.zip", {200, zip.substr(0, 10), {"Content-Length: 100000"}, false, false});
         Offer(zip, "/assets1/cut.zip", "", 0, false);
       },
       "Interrupted while reading update archive."},
      {"unsafe entry", [&] { Offer(bad_zip); }, "Archive extraction failed (unsafe entry name: ../Zemtar)."},
      {"no program", [&] { Offer(no_exe); }, "Extracted archive did not contain Zemtar."},
  };
  for (const auto& c : cases) {
    c.offer();
    zemtar::UpdateStatusSnapshot s = Stage();
    EXPECT_EQ(s.state, UpdateState::Error) << c.name;
    EXPECT_EQ(s.status_message, c.message) << c.name;
    EXPECT_FALSE(fs::exists(Staging())) << c.name;
    EXPECT_FALSE(fs::exists(dir / "Zemtar")) << c.name;
  }
}

// With size 0 in the offer, asset_size is filled from the server's response once the download
// succeeds.
TEST_F(UpdateDownloadTest, ContentLengthFillsAMissingSize) {
  std::string zip = test_support::BuildZip({{ZipEntry::Type::kFile, "Zemtar", Exe(), ""}});
  Offer(zip);
  zemtar::UpdateStatusSnapshot s = Stage();
  EXPECT_EQ(s.state, UpdateState::ReadyToRestart) << s.status_message;
  EXPECT_EQ(s.asset_size, zip.size());
}

// Digest comparison ignores case, so an upper-case hex digest still matches.
TEST_F(UpdateDownloadTest, UpperCaseDigestMatches) {
  std::string zip = test_support::BuildZip({{ZipEntry::Type::kFile, "Zemtar", Exe(), ""}});
  std::string digest = zemtar::Sha256Hex(zip.data(), zip.size());
  for (char& ch : digest) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  Offer(zip, "/assets1/Zemtar-win64.zip", digest);
  EXPECT_EQ(Stage().state, UpdateState::ReadyToRestart);
}

// ZEMTAR_UPDATE_MOCK_ARCHIVE makes staging read a local file and send no request to the server,
// but the digest is still checked against that file.
TEST_F(UpdateDownloadTest, MockArchiveStillHasToMatchTheDigest) {
  std::string zip = test_support::BuildZip({{ZipEntry::Type::kFile, "Zemtar", Exe(), ""}});
  test_support::WriteFile(dir / "local.zip", zip);
  test_support::ScopedEnv mock("ZEMTAR_UPDATE_MOCK_ARCHIVE", (dir / "local.zip").string());
  Offer(zip, "/assets1/never-fetched.zip", "", 0, false);
  EXPECT_EQ(Stage().state, UpdateState::ReadyToRestart);
  EXPECT_TRUE(server.Requests().empty());

  Offer(zip, "/assets1/never-fetched.zip", std::string(64, 'b'), 0, false);
  EXPECT_EQ(Stage().status_message, "Downloaded archive SHA-256 verification failed.");
}

// The slow route holds back the response body, so the download is still running when
// CancelUpdateWork is called. Cancel must return with the worker stopped, the state still at
// Downloading and the staging folder removed.
TEST_F(UpdateDownloadTest, CancelLeavesDownloadingAndRemovesTheStagingFolder) {
  server.Route("/assets1/slow.zip", {200, "never sent", {}, true, true});
  Offer("never sent", "/assets1/slow.zip", "", 0, false);
  ASSERT_TRUE(zemtar::StartStagingDownload());
  EXPECT_EQ(zemtar::GetUpdateStatusSnapshot().status_message, "Downloading Zemtar-win64.zip...");
  zemtar::CancelUpdateWork();
  EXPECT_EQ(zemtar::GetUpdateStatusSnapshot().state, UpdateState::Downloading);
  EXPECT_FALSE(zemtar::Updater().worker_busy);
  EXPECT_FALSE(fs::exists(Staging()));
}

}  // namespace
