/*
 * Checks the updater's status record through its public calls: the default snapshot, state names,
 * the up-to-date and error snapshot builders, update checks driven by the ZEMTAR_UPDATE_MOCK_JSON
 * variable, and which release pages may be opened. Each test starts from a reset updater whose
 * browser opener is swapped for RecordOpen, so a page that would open is appended to g_opened.
 * With the mock variable set, the tests expect StartUpdateCheck to finish before it returns, so
 * the snapshot can be read straight away.
 */
#include "updater/update_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "updater/updater_state.h"

namespace {

using test_support::ScopedEnv;
using zemtar::UpdateState;

const std::string kRepo = "https://github.com/zemtar-project/Zemtar-Vorlix";

// Pages the updater asked to open, in order; cleared in SetUp and before each case of the
// allowlist test.
std::vector<std::string> g_opened;
void RecordOpen(const std::string& url) { g_opened.push_back(url); }

class UpdateStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the opener is installed, so no state from an earlier test carries
    // over.
    zemtar::ResetUpdaterForTesting();
    g_opened.clear();
    zemtar::SetBrowserOpenerForTesting(RecordOpen);
  }
  void TearDown() override {
    // Restoring the null opener stops later tests from writing into g_opened.
    zemtar::SetBrowserOpenerForTesting(nullptr);
    zemtar::ResetUpdaterForTesting();
  }
};

TEST_F(UpdateStatusTest, DefaultRecordAndStateNames) {
  zemtar::UpdateStatusSnapshot s = zemtar::GetUpdateStatusSnapshot();
  EXPECT_EQ(s.state, UpdateState::Idle);
  EXPECT_EQ(s.current_version, "1.2.3");
  EXPECT_EQ(s.release_page_url, kRepo + "/releases");
  EXPECT_FALSE(s.self_update_possible);
  EXPECT_STREQ(zemtar::UpdateStateName(UpdateState::ReadyToRestart), "ReadyToRestart");
  // A value outside the named states falls back to the name "Idle".
  EXPECT_STREQ(zemtar::UpdateStateName(static_cast<UpdateState>(9)), "Idle");
  EXPECT_STREQ(zemtar::UpdateStateName(UpdateState::Idle), "Idle");

  // With an empty tag the snapshot reports the current version 1.2.3 as latest, with a v prefix on
  // the tag.
  zemtar::UpdateStatusSnapshot up = zemtar::MakeUpToDateSnapshot(true, "");
  EXPECT_EQ(up.latest_tag, "v1.2.3");
  EXPECT_EQ(up.latest_version, "1.2.3");
  EXPECT_EQ(up.status_message, "You are running the latest version (v1.2.3).");
  EXPECT_EQ(zemtar::MakeErrorSnapshot(false, "boom").status_message, "boom");
}

TEST_F(UpdateStatusTest, MockJsonIsEvaluatedAtOnce) {
  struct Case {
    std::string mock;
    UpdateState state;
  } cases[] = {
      {"  {\"tag_name\":\"v2.0.0\"}  ", UpdateState::UpdateAvailable},
      {"[{\"name\":\"v0.9.0\"}]", UpdateState::UpToDate},
      {"{broken", UpdateState::Error},
  };
  // Whitespace around an object is accepted, an array naming v0.9.0 is older than 1.2.3 and so
  // counts as up to date, and unparsable text gives Error.
  for (const auto& c : cases) {
    ScopedEnv mock("ZEMTAR_UPDATE_MOCK_JSON", c.mock);
    zemtar::StartUpdateCheck(false);
    EXPECT_EQ(zemtar::GetUpdateStatusSnapshot().state, c.state) << c.mock;
    // worker_busy is already false right after the call, so the mock path leaves no background
    // work running.
    EXPECT_FALSE(zemtar::Updater().worker_busy);
  }
}

TEST_F(UpdateStatusTest, MockJsonNamingAFileReadsIt) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "release.json", "{\"tag_name\":\"v3.1.0\"}");
  {
    // A variable that names an existing file makes the updater read that file as the release JSON
    // instead of parsing the value itself.
    ScopedEnv mock("ZEMTAR_UPDATE_MOCK_JSON", (dir / "release.json").string());
    zemtar::StartUpdateCheck(true);
    zemtar::UpdateStatusSnapshot s = zemtar::GetUpdateStatusSnapshot();
    EXPECT_EQ(s.latest_tag, "v3.1.0");
    EXPECT_TRUE(s.manual);
  }
  // A path to a file that does not exist is still treated as a file name and reports its own error
  // message.
  ScopedEnv missing("ZEMTAR_UPDATE_MOCK_JSON", (dir / "missing.json").string());
  zemtar::StartUpdateCheck(true);
  zemtar::UpdateStatusSnapshot s = zemtar::GetUpdateStatusSnapshot();
  EXPECT_EQ(s.state, UpdateState::Error);
  EXPECT_EQ(s.status_message, "Could not open ZEMTAR_UPDATE_MOCK_JSON file.");
}

TEST_F(UpdateStatusTest, NoCheckStartsWhileDownloading) {
  {
    // Puts the updater straight into Downloading, holding status_mutex while writing status.
    std::lock_guard<std::mutex> lock(zemtar::Updater().status_mutex);
    zemtar::Updater().status.state = UpdateState::Downloading;
    zemtar::Updater().status.downloaded_bytes = 5;
  }
  // live_downloaded_bytes is set apart from status.downloaded_bytes (5), so the 1234 in the
  // snapshot shows which count it reports during a download.
  zemtar::Updater().live_downloaded_bytes = 1234;
  ScopedEnv mock("ZEMTAR_UPDATE_MOCK_JSON", "{\"tag_name\":\"v2.0.0\"}");
  // A check started during a download leaves the state alone; a later manual request still sets
  // the manual flag, as the last lines show.
  zemtar::StartUpdateCheck(false);
  zemtar::UpdateStatusSnapshot s = zemtar::GetUpdateStatusSnapshot();
  EXPECT_EQ(s.state, UpdateState::Downloading);
  EXPECT_EQ(s.downloaded_bytes, 1234u);  // the live count while downloading
  EXPECT_FALSE(s.manual);
  zemtar::StartUpdateCheck(true);
  EXPECT_TRUE(zemtar::GetUpdateStatusSnapshot().manual);
}

TEST_F(UpdateStatusTest, OpensOnlyAllowlistedPages) {
  struct Case {
    std::string url;
    std::string opened;  // empty: refused
  } cases[] = {
      {"", kRepo + "/releases"},
      {"   ", kRepo + "/releases"},
      {"HTTPS://GITHUB.COM/ZEMTAR-PROJECT/ZEMTAR-VORLIX", "HTTPS://GITHUB.COM/ZEMTAR-PROJECT/ZEMTAR-VORLIX"},
      {kRepo + "/releases/tag/v2.0.0", kRepo + "/releases/tag/v2.0.0"},
      {kRepo + "/releases/tag/v2 0", ""},
      {kRepo + "/\"x", ""},
      {kRepo + "/x|calc", ""},
      {"https://example.org/", ""},
  };
  // Blank input opens the default releases page, and matching ignores case while passing the URL
  // on unchanged. A space, a double quote, a pipe or a foreign host makes the page be refused.
  for (const auto& c : cases) {
    g_opened.clear();
    zemtar::OpenReleasePage(c.url);
    if (c.opened.empty()) {
      EXPECT_TRUE(g_opened.empty()) << c.url;
    } else {
      ASSERT_EQ(g_opened.size(), 1u) << c.url;
      EXPECT_EQ(g_opened[0], c.opened);
    }
  }
}

}  // namespace
