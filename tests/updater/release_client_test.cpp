/*
 * Checks the client that fetches release data over HTTPS from the fixture's test server. It covers
 * the body size cap, the error texts, which redirects are followed, how status codes become
 * messages, and cancelling a running check. It also covers the fallback chain, which goes from the
 * latest release to the short release list and then to the tag list. RunCheck runs a whole update
 * check and returns the status snapshot it publishes. Server.Requests() shows which routes were
 * asked.
 */
#include "updater/release_client.h"

#include <gtest/gtest.h>

#include "tests/updater/updater_fixture.h"

namespace {

using test_support::HttpsTestServer;
using zemtar::UpdateState;

class ReleaseClientTest : public updater_test::UpdaterServerTest {
 protected:
  // Each reply holds a status, a body, no extra headers, and the flag pair that most routes here
  // use.
  HttpsTestServer::Response Json(uint32_t status, const std::string& body) { return {status, body, {}, true, false}; }
  std::string ReleaseJson(const std::string& tag) {
    return "{\"tag_name\":\"" + tag + "\",\"html_url\":\"" + Web("/releases/tag/" + tag) + "\"}";
  }
};

// A body of exactly the cap passes, and one byte more fails even though the status stays 200.
TEST_F(ReleaseClientTest, TextGetHonoursTheSizeCapExactly) {
  server.Route("/cap", Json(200, std::string(zemtar::kMaxReleaseBodyBytes, 'x')));
  server.Route("/over", Json(200, std::string(zemtar::kMaxReleaseBodyBytes + 1, 'x')));
  zemtar::HttpTextResponse r = zemtar::HttpsGetText(server.base_url() + "/cap");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body.size(), zemtar::kMaxReleaseBodyBytes);
  r = zemtar::HttpsGetText(server.base_url() + "/over");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.error, "GitHub response exceeded maximum size.");
}

TEST_F(ReleaseClientTest, TextGetErrors) {
  // A non-HTTPS URL and an empty URL are refused before any connection. Port 1 has nothing
  // listening.
  EXPECT_EQ(zemtar::HttpsGetText("http://127.0.0.1:1/x").error, "Invalid HTTPS URL.");
  EXPECT_EQ(zemtar::HttpsGetText("").error, "Invalid HTTPS URL.");
  EXPECT_EQ(zemtar::HttpsGetText("https://127.0.0.1:1/x").error, "Could not reach GitHub releases.");
  // A redirect to another host is refused instead of followed.
  server.Route("/away", {302, "", {"Location: https://example.org/evil"}, true, false});
  zemtar::HttpTextResponse r = zemtar::HttpsGetText(server.base_url() + "/away");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Blocked unsafe redirect.");
}

TEST_F(ReleaseClientTest, TrustedRedirectsAreFollowed) {
  // Redirects that stay on the server's API and asset paths are followed, two hops here. RunCheck
  // defaults to a manual check.
  server.Route(Api("/releases/latest"), {302, "", {"Location: " + server.base_url() + Api("/releases/7")}, true, false});
  server.Route(Api("/releases/7"), {302, "", {"Location: " + server.base_url() + "/assets2/r.json"}, true, false});
  server.Route("/assets2/r.json", Json(200, ReleaseJson("v2.0.0")));
  zemtar::UpdateStatusSnapshot s = RunCheck();
  EXPECT_EQ(s.state, UpdateState::UpdateAvailable) << s.status_message;
  EXPECT_EQ(s.latest_tag, "v2.0.0");
  EXPECT_TRUE(s.manual);
}

TEST_F(ReleaseClientTest, ARedirectToPlainHttpReportsItsStatus) {
  // A redirect to plain HTTP is not followed, and the 302 is reported as the reply's status.
  server.Route(Api("/releases/latest"), {302, "", {"Location: http://127.0.0.1:1/latest"}, true, false});
  zemtar::UpdateStatusSnapshot s = RunCheck();
  EXPECT_EQ(s.state, UpdateState::Error);
  EXPECT_EQ(s.status_message, "GitHub returned HTTP 302.");
}

TEST_F(ReleaseClientTest, UntrustedRedirectEndsTheCheck) {
  // The host is the same, but /elsewhere is not a trusted path, so the check ends after one
  // request.
  server.Route(Api("/releases/latest"), {302, "", {"Location: " + server.base_url() + "/elsewhere"}, true, false});
  server.Route("/elsewhere", Json(200, ReleaseJson("v9.0.0")));
  zemtar::UpdateStatusSnapshot s = RunCheck();
  EXPECT_EQ(s.state, UpdateState::Error);
  EXPECT_EQ(s.status_message, "Blocked unsafe redirect.");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ReleaseClientTest, StatusCodesBecomeMessages) {
  struct Case {
    uint32_t status;
    const char* message;
  } cases[] = {
      {403, "GitHub API rate limit reached. Try again later or open the release page."},
      {429, "GitHub API rate limit reached. Try again later or open the release page."},
      {500, "GitHub returned HTTP 500."},
  };
  for (const auto& c : cases) {
    server.Route(Api("/releases/latest"), Json(c.status, "{}"));
    zemtar::UpdateStatusSnapshot s = RunCheck(false);
    EXPECT_EQ(s.state, UpdateState::Error) << c.status;
    EXPECT_EQ(s.status_message, c.message) << c.status;
    EXPECT_FALSE(s.manual);
  }
}

TEST_F(ReleaseClientTest, NoLatestReleaseFallsBackToTheListThenTheTags) {
  // latest 404 -> list of drafts only -> tags.
  server.Route(Api("/releases?per_page=5"), Json(200, "[{\"tag_name\":\"v5.0.0\",\"draft\":true}]"));
  // The latest route is not set up, so it answers 404. The list has drafts only, so the tags
  // decide: the highest version wins, and the byte-order mark before the JSON is skipped.
  server.Route(Api("/tags?per_page=5"), Json(200, "\xEF\xBB\xBF[{\"name\":\"v1.0.0\"},{\"name\":\"v1.4.0\"}]"));
  zemtar::UpdateStatusSnapshot s = RunCheck();
  EXPECT_EQ(s.state, UpdateState::UpdateAvailable);
  EXPECT_EQ(s.latest_tag, "v1.4.0");
  std::vector<std::string> asked = server.Requests();
  // Latest, then the release list, then the tags: three requests in all.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], Api("/releases/latest"));

  // A non-draft in the list wins.
  server.Route(Api("/releases?per_page=5"), Json(200, "[{\"tag_name\":\"v5.0.0\",\"draft\":true}," +
                                                          ReleaseJson("v3.0.0") + "]"));
  // A release that is not a draft in the list ends the chain before the tags.
  s = RunCheck();
  EXPECT_EQ(s.latest_tag, "v3.0.0");
}

TEST_F(ReleaseClientTest, TagListOutcomes) {
  server.Route(Api("/releases?per_page=5"), Json(200, "[]"));
  // Tags 404: nothing published, so up to date.
  zemtar::UpdateStatusSnapshot s = RunCheck();
  // With no releases and a tag list that answers 404, nothing is published, so the check reports
  // up to date at the current version, v1.2.3.
  EXPECT_EQ(s.state, UpdateState::UpToDate);
  EXPECT_EQ(s.latest_tag, "v1.2.3");
  // Tags fail otherwise: the first reply's 404 is reported.
  server.Route(Api("/tags?per_page=5"), Json(500, ""));
  s = RunCheck();
  EXPECT_EQ(s.state, UpdateState::Error);
  // A tag list that fails in another way brings back the first reply's 404, not the 500.
  EXPECT_EQ(s.status_message, "GitHub returned HTTP 404.");
}

TEST_F(ReleaseClientTest, UnreachableServiceGivesTheRequestError) {
  zemtar::UpdaterEndpoints e = zemtar::CurrentUpdaterEndpoints();
  // Only the API address changes, to a port where nothing listens.
  e.api_repository_url = "https://127.0.0.1:1/repos/zemtar-project/Zemtar-Vorlix";
  zemtar::SetUpdaterEndpointsForTesting(e);
  zemtar::UpdateStatusSnapshot s = RunCheck();
  EXPECT_EQ(s.state, UpdateState::Error);
  EXPECT_EQ(s.status_message, "Could not reach GitHub releases.");
}

TEST_F(ReleaseClientTest, CancelDuringACheckPublishesNothingAndBlocksLaterChecks) {
  server.Route(Api("/releases/latest"), {200, ReleaseJson("v2.0.0"), {}, true, true});
  zemtar::StartUpdateCheck(false);
  EXPECT_EQ(zemtar::GetUpdateStatusSnapshot().state, UpdateState::Checking);
  zemtar::StartUpdateCheck(true);  // joins the running check's record
  EXPECT_TRUE(zemtar::GetUpdateStatusSnapshot().manual);
  // Cancelling publishes nothing: the snapshot still shows Checking with its message, and no
  // worker is left busy.
  zemtar::CancelUpdateWork();
  zemtar::UpdateStatusSnapshot s = zemtar::GetUpdateStatusSnapshot();
  EXPECT_EQ(s.state, UpdateState::Checking);
  EXPECT_EQ(s.status_message, "Checking GitHub for updates...");
  EXPECT_FALSE(zemtar::Updater().worker_busy);
  // After a cancel, a later start does not make the worker busy again.
  zemtar::StartUpdateCheck(true);
  EXPECT_FALSE(zemtar::Updater().worker_busy);
}

}  // namespace
