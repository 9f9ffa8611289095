/*
 * Runs HttpGet against a local HTTPS test server whose certificate is trusted only through its own
 * CA file. It covers URL splitting, certificate trust, TLS session reuse, redirects and how each
 * failure is reported. The fixture starts the server in a temporary folder and builds requests
 * whose on_body appends into a caller's string. Each test registers routes on the server, calls
 * HttpGet, and compares the returned error, status and status_read flag.
 */
#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/https_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::HttpsTestServer;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()); }

  platform::HttpGetRequest Request(const std::string& path, std::string* body) {
    platform::HttpGetRequest r;
    r.url = server.base_url() + path;
    r.user_agent = "test";
    r.ca_file = server.ca_file().string();
    // The lambda keeps the raw pointer, so the string must outlive the request. With a null
    // pointer, on_body has to be replaced before use, as in CallerStopsAndCancelAreReported.
    r.on_body = [body](const char* data, size_t size) {
      body->append(data, size);
      return true;
    };
    return r;
  }

  // Members are built in declaration order. no_proxy is therefore set before any request, so
  // loopback traffic bypasses a proxy taken from the environment, and dir exists before server is
  // built inside it.
  test_support::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
  test_support::TempDir dir;
  HttpsTestServer server{dir.path()};
};

TEST(HttpsUrlTest, SplitsHostPortAndPath) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"https://example.org:8443/a/b?x=1", true, "example.org", 8443, "/a/b?x=1"},
      {"https://example.org", true, "example.org", 443, "/"},
      {"HTTPS://example.org/p", true, "example.org", 443, "/p"},
      {"http://example.org/", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  // The port defaults to 443 and the path to "/", and the scheme matches without regard to case.
  // The query stays in the path, while plain http or an empty string is refused.
  for (const Case& c : cases) {
    platform::HttpsUrlParts parts;
    ASSERT_EQ(platform::SplitHttpsUrl(c.url, &parts), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(parts.path, c.path) << c.url;
  }
}

TEST_F(HttpClientTest, GetsTheBodyAndStatusAndTrustsOnlyTheGivenCertificate) {
  server.Route("/hello", {200, "hello world", {}, true, false});
  std::string body;
  platform::HttpGetResult r = platform::HttpGet(Request("/hello", &body));
  EXPECT_EQ(r.error, platform::HttpGetError::kNone) << r.detail;
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(body, "hello world");

  // Without our test certificate the self-signed server is not trusted.
  platform::HttpGetRequest untrusted = Request("/hello", &body);
  untrusted.ca_file = (dir / "missing.pem").string();
  // A CA file that does not exist leaves the server unverified, which shows up as a transfer
  // failure rather than a separate error.
  EXPECT_EQ(platform::HttpGet(untrusted).error, platform::HttpGetError::kTransferFailed);
}

// A later request, or a redirect's next hop, to a host met before resumes
// its TLS session rather than a full handshake and certificate check.
TEST_F(HttpClientTest, ALaterRequestResumesTheTlsSession) {
  server.Route("/first", {200, "1", {}, true, false});
  server.Route("/second", {200, "2", {}, true, false});
  std::string body;
  ASSERT_EQ(platform::HttpGet(Request("/first", &body)).error, platform::HttpGetError::kNone);
  ASSERT_EQ(platform::HttpGet(Request("/second", &body)).error, platform::HttpGetError::kNone);
  EXPECT_EQ(body, "12");
  // Both requests go to the same host and only the second can resume, so exactly one resumed
  // session is expected.
  EXPECT_EQ(server.ResumedSessions(), 1);
}

TEST_F(HttpClientTest, EveryRedirectHopIsAskedAndMayBeRefused) {
  server.Route("/start", {302, "", {"Location: /middle"}, true, false});
  server.Route("/middle", {302, "moved", {"Location: " + server.base_url() + "/end"}, true, false});
  server.Route("/end", {200, "done", {}, true, false});
  std::vector<std::string> asked;
  std::string body;
  platform::HttpGetRequest r = Request("/start", &body);
  // Called once per hop with the absolute target: the relative /middle is resolved against the
  // base URL before it is asked about.
  r.allow_redirect = [&asked](const std::string& url) {
    asked.push_back(url);
    return true;
  };
  platform::HttpGetResult result = platform::HttpGet(r);
  EXPECT_EQ(result.error, platform::HttpGetError::kNone);
  EXPECT_EQ(body, "done");  // the redirect bodies are not part of it
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], server.base_url() + "/middle");

  body.clear();
  // Refusing the first hop stops the transfer before any body reaches on_body.
  r.allow_redirect = [](const std::string& url) { return url.find("/middle") == std::string::npos; };
  result = platform::HttpGet(r);
  EXPECT_EQ(result.error, platform::HttpGetError::kRedirectBlocked);
  EXPECT_TRUE(body.empty());
}

TEST_F(HttpClientTest, ARedirectToPlainHttpIsTheAnswerAndTooManyHopsAreRefused) {
  // Port 1 is never contacted, since a redirect to plain http is not followed.
  server.Route("/down", {302, "", {"Location: http://127.0.0.1:1/x"}, true, false});
  server.Route("/loop", {302, "", {"Location: /loop"}, true, false});
  std::string body;
  platform::HttpGetRequest r = Request("/down", &body);
  bool asked = false;
  r.allow_redirect = [&asked](const std::string&) { return asked = true; };
  uint32_t reported = 0;
  r.on_response = [&reported](uint32_t status, int64_t) { reported = status; };
  platform::HttpGetResult result = platform::HttpGet(r);
  // The 302 response itself is the result: no error is returned, and its status is both returned
  // and passed to on_response.
  EXPECT_EQ(result.error, platform::HttpGetError::kNone);
  EXPECT_TRUE(result.status_read);
  EXPECT_EQ(result.status, 302u);
  EXPECT_EQ(reported, 302u);
  EXPECT_FALSE(asked);  // the downgrade is never followed, so never asked about
  r.url = server.base_url() + "/loop";
  r.max_redirects = 3;
  result = platform::HttpGet(r);
  EXPECT_EQ(result.error, platform::HttpGetError::kTooManyRedirects);
  // With three hops allowed, the self-redirect ends in kTooManyRedirects, and detail holds the URL
  // that would have come next.
  EXPECT_EQ(result.detail, server.base_url() + "/loop");
}

TEST_F(HttpClientTest, ACutBodyAndASilentServerAreToldApart) {
  // The body is shorter than its Content-Length of 100, and this route's fourth flag differs from
  // the routes that complete.
  server.Route("/cut", {200, "abc", {"Content-Length: 100"}, false, false});
  std::string body;
  platform::HttpGetRequest r = Request("/cut", &body);
  platform::HttpGetResult result = platform::HttpGet(r);
  EXPECT_EQ(result.error, platform::HttpGetError::kInterrupted);
  EXPECT_TRUE(result.status_read);

  server.Route("/stall", {200, "never", {}, true, true});
  r.url = server.base_url() + "/stall";
  // The status is read and then nothing more arrives, so the 300 ms receive timeout turns the wait
  // into a read failure well inside five seconds.
  r.receive_timeout_ms = 300;
  const auto start = std::chrono::steady_clock::now();
  result = platform::HttpGet(r);
  EXPECT_EQ(result.error, platform::HttpGetError::kReadFailed);
  EXPECT_TRUE(result.status_read);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, CallerStopsAndCancelAreReported) {
  server.Route("/big", {200, std::string(100000, 'x'), {}, true, false});
  platform::HttpGetRequest r = Request("/big", nullptr);
  // Refusing the first chunk stops the 100000-byte body early, after the status was already read.
  r.on_body = [](const char*, size_t) { return false; };
  platform::HttpGetResult result = platform::HttpGet(r);
  EXPECT_EQ(result.error, platform::HttpGetError::kStoppedByCaller);
  EXPECT_TRUE(result.status_read);

  server.Route("/stall", {200, "never", {}, true, true});
  r.url = server.base_url() + "/stall";
  r.on_body = [](const char*, size_t) { return true; };
  // A cancelled callback that always answers true ends the stalled request as kCancelled rather
  // than waiting on it.
  r.cancelled = [] { return true; };
  EXPECT_EQ(platform::HttpGet(r).error, platform::HttpGetError::kCancelled);
}

TEST_F(HttpClientTest, NoServerIsATransferFailure) {
  std::string body;
  platform::HttpGetRequest r = Request("/", &body);
  r.url = "https://127.0.0.1:1/";
  platform::HttpGetResult result = platform::HttpGet(r);
  EXPECT_EQ(result.error, platform::HttpGetError::kTransferFailed);
  // Nothing listens on port 1, so no status line is ever read.
  EXPECT_FALSE(result.status_read);
}

}  // namespace
