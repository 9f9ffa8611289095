// HTTP replies as the update check receives them: a local HTTPS server sends
// the input's bytes as they stand (status line, headers, body), one part of
// the input per request, split at "\n#hop\n", so that redirects (allowed and
// refused by the updater's own rule) lead to the next part.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "tests/support/https_test_server.h"
#include "updater/release_client.h"
#include "updater/release_urls.h"

namespace {

std::mutex parts_mutex;
std::vector<std::string> parts;
size_t next_part = 0;

test_support::HttpsTestServer& Server() {
  static test_support::HttpsTestServer* server = [] {
    auto* s = new test_support::HttpsTestServer(fuzz::ScratchFolder());
    s->SetHandler([](const std::string&) {
      test_support::HttpsTestServer::Response response;
      std::lock_guard lock(parts_mutex);
      response.raw = next_part < parts.size() ? parts[next_part++] : std::string("HTTP/1.1 404 Not Found\r\n\r\n");
      if (response.raw.empty()) response.raw = "\r\n";
      return response;
    });
    const std::string base = s->base_url();
    zemtar::UpdaterEndpoints endpoints;
    endpoints.repository_url = base + "/o/r";
    endpoints.api_repository_url = base + "/repos/o/r";
    endpoints.trusted_asset_hosts = {base + "/dl/", base + "/assets/"};
    endpoints.redirect_asset_host = base + "/objects/";
    endpoints.source_archive_url = base + "/src/o/r/";
    endpoints.ca_file = s->ca_file().string();
    zemtar::SetUpdaterEndpointsForTesting(endpoints);
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::HttpsTestServer& server = Server();
  if (!server.ok()) return 0;
  {
    std::lock_guard lock(parts_mutex);
    parts.clear();
    next_part = 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string separator = "\n#hop\n";
    size_t start = 0;
    for (;;) {
      const size_t end = text.find(separator, start);
      parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + separator.size();
    }
  }
  (void)zemtar::HttpsGetText(server.base_url() + "/repos/o/r/releases/latest");
  // Nothing of this input stays allocated (the server's last connection,
  // the paths it saw, the parts): libFuzzer runs an input that leaves more
  // allocations than it frees once more, under a full leak check.
  server.FinishAndForgetRequests();
  std::lock_guard lock(parts_mutex);
  parts = {};
  return 0;
}
