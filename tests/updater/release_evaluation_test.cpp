/*
 * Checks EvaluateReleaseResponse, which turns one release-API reply body into a status snapshot
 * compared with the running version v1.2.3. It covers the outcome and message for each reply shape
 * and how lists skip drafts and fall back to tags. It also covers which archive asset is chosen,
 * with its digest and size, how release notes are condensed, and which release page URL is given.
 * Each call takes only the body and the manual flag, so no network is needed.
 */
#include "updater/release_evaluation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zemtar::UpdateState;
using zemtar::UpdateStatusSnapshot;

// Asset and page URLs count only under this repository.
const std::string kRepo = "https://github.com/zemtar-project/Zemtar-Vorlix";
// 64 lowercase hex digits, the length of a SHA-256 digest.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The download URL is always under kRepo. An empty digest leaves the key out.
std::string Asset(const std::string& name, const std::string& digest = "", int size = 1000) {
  return "{\"name\":\"" + name + "\",\"browser_download_url\":\"" + kRepo + "/releases/download/v2.0.0/" + name +
         "\",\"size\":" + std::to_string(size) + (digest.empty() ? "" : ",\"digest\":\"" + digest + "\"") + "}";
}

// Body and name go in unescaped, so callers write JSON escapes such as \\n themselves.
std::string Release(const std::string& tag, const std::string& assets = "", const std::string& body = "",
                    const std::string& name = "") {
  return "{\"tag_name\":\"" + tag + "\",\"name\":\"" + name + "\",\"html_url\":\"" + kRepo + "/releases/tag/" + tag +
         "\",\"body\":\"" + body + "\",\"assets\":[" + assets + "]}";
}

// An empty reply or "Not Found" means nothing is published, so it is up to date. Any other message
// is an error. A draft is ignored, and a pre-release of the current version is not newer, while
// one of a later version is.
TEST(ReleaseEvaluationTest, ResponseShapesAndTheirOutcomes) {
  struct Case {
    std::string text;
    UpdateState state;
    std::string message;
  } cases[] = {
      {"not json", UpdateState::Error, "Invalid JSON payload from release server."},
      {"\"text\"", UpdateState::Error, "Unexpected release response format."},
      {"[]", UpdateState::UpToDate, "You are running the latest version (v1.2.3)."},
      {"{}", UpdateState::UpToDate, "You are running the latest version (v1.2.3)."},
      {"{\"message\":\"Not Found\"}", UpdateState::UpToDate, "You are running the latest version (v1.2.3)."},
      {"{\"message\":\"Bad credentials\"}", UpdateState::Error, "GitHub API: Bad credentials"},
      {"{\"tag_name\":\"v9.0.0\",\"draft\":true}", UpdateState::UpToDate,
       "You are running the latest version (v1.2.3)."},
      {"{\"tag_name\":\"nightly\"}", UpdateState::Error, "Could not parse version tag 'nightly' from GitHub release."},
      {Release("v1.2.3"), UpdateState::UpToDate, "You are running the latest version (v1.2.3)."},
      {Release("v1.2.3-rc.1"), UpdateState::UpToDate, "You are running the latest version (v1.2.3)."},
      {Release("v1.2.4-rc.1"), UpdateState::UpdateAvailable, "Update available: v1.2.4-rc.1 (current: v1.2.3)."},
      {"\xEF\xBB\xBF" + Release("v2.0.0"), UpdateState::UpdateAvailable,
       "Update available: v2.0.0 (current: v1.2.3)."},
  };
  for (const auto& c : cases) {
    UpdateStatusSnapshot s = zemtar::EvaluateReleaseResponse(c.text, true);
    EXPECT_EQ(s.state, c.state) << c.text;
    EXPECT_EQ(s.status_message, c.message) << c.text;
    EXPECT_TRUE(s.manual);
    // A release page URL is always set, even for errors.
    EXPECT_FALSE(s.release_page_url.empty());
  }
}

TEST(ReleaseEvaluationTest, ListsSkipDraftsAndFallBackToTags) {
  UpdateStatusSnapshot s = zemtar::EvaluateReleaseResponse(
      "[{\"tag_name\":\"v3.0.0\",\"draft\":true}," + Release("v2.0.0") + "]", false);
  EXPECT_EQ(s.latest_tag, "v2.0.0");

  // Objects with only a name make a tag list. The highest version that parses wins, junk is
  // skipped, and with no asset there is no self-update.
  s = zemtar::EvaluateReleaseResponse("[{\"name\":\"v1.0.0\"},{\"name\":\"v2.1.0\"},{\"name\":\"junk\"}]", false);
  EXPECT_EQ(s.state, UpdateState::UpdateAvailable);
  EXPECT_EQ(s.latest_tag, "v2.1.0");
  EXPECT_EQ(s.latest_version, "2.1.0");
  EXPECT_EQ(s.release_notes, "New tagged release v2.1.0 is available on GitHub.");
  EXPECT_EQ(s.release_page_url, kRepo + "/releases/tag/v2.1.0");
  EXPECT_FALSE(s.self_update_possible);

  // An older tag is still reported as the latest tag.
  s = zemtar::EvaluateReleaseResponse("[{\"name\":\"v1.0.0\"}]", false);
  EXPECT_EQ(s.state, UpdateState::UpToDate);
  EXPECT_EQ(s.latest_tag, "v1.0.0");
}

// A launcher archive wins in either order. Debug, source and non-zip assets are never chosen, and
// the zip extension may be in any case.
TEST(ReleaseEvaluationTest, ArchiveChoiceScoresNamesAndNeedsATrustedUrl) {
  struct Case {
    std::string assets;
    std::string chosen;
  } cases[] = {
      {Asset("Zemtar-Vorlix-linux64.zip") + "," + Asset("Zemtar-Vorlix-linux64-launcher.zip"),
       "Zemtar-Vorlix-linux64-launcher.zip"},
      {Asset("Zemtar-Vorlix-linux64-launcher.zip") + "," + Asset("Zemtar-Vorlix-linux64.zip"),
       "Zemtar-Vorlix-linux64-launcher.zip"},
      {Asset("Zemtar-Vorlix-linux64-debug.zip") + "," + Asset("Zemtar-Vorlix-source.zip"), ""},
      {Asset("Zemtar-Vorlix-linux64.7z"), ""},
      {Asset("Zemtar-Vorlix-Linux-x86_64.ZIP"), "Zemtar-Vorlix-Linux-x86_64.ZIP"},
      // Another system's archive is never taken, however it is named.
      {Asset("Zemtar-Vorlix-win64-launcher.zip") + "," + Asset("Zemtar-Windows.zip") + "," +
           Asset("Zemtar-win-x64.zip") + "," + Asset("Zemtar-macos.zip") + "," + Asset("zemtar.zip"),
       "zemtar.zip"},
      {Asset("zemtar.zip") + "," + Asset("Zemtar-linux.zip"), "Zemtar-linux.zip"},
      {Asset("other.zip"), ""},
      {"{\"name\":\"Zemtar-linux64.zip\",\"browser_download_url\":\"https://example.org/Zemtar-linux64.zip\"}", ""},
      {"5,\"x\"," + Asset("Zemtar-linux64.zip"), "Zemtar-linux64.zip"},
  };
  // Assets whose URL is outside kRepo are refused, and entries that are not objects are skipped.
  for (const auto& c : cases) {
    UpdateStatusSnapshot s = zemtar::EvaluateReleaseResponse(Release("v2.0.0", c.assets), false);
    EXPECT_EQ(s.asset_name, c.chosen) << c.assets;
    EXPECT_EQ(s.self_update_possible, !c.chosen.empty()) << c.assets;
  }
}

TEST(ReleaseEvaluationTest, FirstBestArchiveKeepsItsOwnDigestAndSize) {
  UpdateStatusSnapshot s = zemtar::EvaluateReleaseResponse(
      Release("v2.0.0", Asset("a-linux64.zip", "", 11) + "," + Asset("b-linux64.zip", "sha256:" + kDigest, 22)), false);
  // The first of two equal archives is chosen and keeps its own empty digest; the second's digest
  // is not borrowed.
  EXPECT_EQ(s.asset_name, "a-linux64.zip");
  EXPECT_EQ(s.asset_size, 11u);
  EXPECT_EQ(s.asset_sha256, "");
  EXPECT_EQ(s.asset_url, kRepo + "/releases/download/v2.0.0/a-linux64.zip");

  // The "sha256:" prefix may be in any case, and the hex is lowered. A short digest or another
  // algorithm gives no digest, while bare hex is accepted.
  struct Case {
    std::string digest;
    std::string expected;
  } digests[] = {
      {"SHA256:" + std::string("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"), kDigest},
      {"sha256:" + kDigest.substr(1), ""},
      {"sha512:" + kDigest, ""},
      {kDigest, kDigest},
  };
  for (const auto& c : digests) {
    s = zemtar::EvaluateReleaseResponse(Release("v2.0.0", Asset("z-linux64.zip", c.digest)), false);
    EXPECT_EQ(s.asset_sha256, c.expected) << c.digest;
    // A missing digest does not stop a self-update.
    EXPECT_TRUE(s.self_update_possible);
  }
}

TEST(ReleaseEvaluationTest, UpToDateReleaseKeepsNotesAndArchiveButNoSelfUpdate) {
  UpdateStatusSnapshot s =
      zemtar::EvaluateReleaseResponse(Release("v1.2.3", Asset("Zemtar-linux64.zip", kDigest), "Fixes"), false);
  EXPECT_EQ(s.state, UpdateState::UpToDate);
  EXPECT_EQ(s.release_notes, "Fixes");
  EXPECT_EQ(s.asset_name, "Zemtar-linux64.zip");
  // The same version still fills in the notes and the archive, but does not allow a self-update.
  EXPECT_FALSE(s.self_update_possible);
}

// Headings, rules, link and emphasis markup, code fences and HTML comments are dropped, while
// single underscores stay. At most three lines are kept, blank lines are skipped, and lines
// repeating the tag, the name or a sha256 digest go too. An empty body uses the name unless it is
// only the tag, matched without regard to case, and otherwise a fixed sentence.
TEST(ReleaseEvaluationTest, NotesAreCondensedMarkdown) {
  struct Case {
    std::string body;
    std::string name;
    std::string notes;
  } cases[] = {
      {"## What's New\\n---\\n- Fixed [#12](https://github.com/x/pull/12) crash in **menu** code\\n", "",
       "Fixed #12 crash in menu code"},
      {"one\\ntwo\\r\\n\\nthree\\nfour\\nfive", "", "one\\ntwo\\nthree"},
      {"```\\n<!-- c -->\\n>## Quote  here\\n* `star` __under__ _one_\\n", "", "Quote here\\nstar under _one_"},
      {"v2.0.0\\nRelease 2\\nsha256: " + kDigest + "\\nkept", "Release 2", "kept"},
      {"", "V2.0.0", "A new release of Zemtar: The Quellmark Vorlix is available on GitHub."},
      {"", "Big Update", "Big Update"},
  };
  for (const auto& c : cases) {
    UpdateStatusSnapshot s = zemtar::EvaluateReleaseResponse(Release("v2.0.0", "", c.body, c.name), false);
    std::string expected = c.notes;
    // Turns the escaped newlines in the expected text into real ones.
    for (size_t at; (at = expected.find("\\n")) != std::string::npos;) expected.replace(at, 2, 1, '\n');
    EXPECT_EQ(s.release_notes, expected) << c.body;
  }

  // Blank runs collapse first; the cut then ends on a blank, which goes.
  std::string long_line = std::string(256, 'a') + "    " + std::string(50, 'b');
  // 256 a's, one blank and 50 b's: the first 257 characters end on the blank, which goes, leaving
  // 256 a's and "...".
  UpdateStatusSnapshot s = zemtar::EvaluateReleaseResponse(Release("v2.0.0", "", long_line), false);
  EXPECT_EQ(s.release_notes, std::string(256, 'a') + "...");
  s = zemtar::EvaluateReleaseResponse(Release("v2.0.0", "", std::string(300, 'c')), false);
  // With no blank, 257 characters are kept, and "..." makes 260.
  EXPECT_EQ(s.release_notes.size(), 260u);
}

TEST(ReleaseEvaluationTest, ReleasePageFallsBackToTheTagPageThenTheReleasesPage) {
  // An html_url outside kRepo is replaced by the tag's page.
  std::string text = "{\"tag_name\":\"v2.0.0\",\"html_url\":\"https://example.org/x\"}";
  EXPECT_EQ(zemtar::EvaluateReleaseResponse(text, false).release_page_url, kRepo + "/releases/tag/v2.0.0");
  text = "{\"tag_name\":\"v2.0.0 beta\",\"html_url\":\"https://example.org/x\"}";
  // A tag with a space cannot form a page URL, so the releases page is used.
  EXPECT_EQ(zemtar::EvaluateReleaseResponse(text, false).release_page_url, kRepo + "/releases");
}

}  // namespace
