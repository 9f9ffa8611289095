/*
 * Fixture for updater tests that talk to a local HTTPS server. Members are built in declaration
 * order: the no_proxy and mock-variable overrides first, then a temporary folder, the
 * program-folder variable pointing inside it, and finally the server rooted in that folder. SetUp
 * aims every updater endpoint and the CA file at the server and resets the updater. RunCheck
 * starts a check, blocks until the worker clears worker_busy, then returns the snapshot.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/https_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "updater/release_urls.h"
#include "updater/update_status.h"
#include "updater/updater_state.h"

namespace updater_test {

// A local HTTPS release service: every updater address points at it, the
// program folder is a temporary folder, and the updater starts afresh.
class UpdaterServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    zemtar::UpdaterEndpoints e;
    const std::string base = server.base_url();
    e.repository_url = base + "/web/zemtar-project/Zemtar-Vorlix";
    e.api_repository_url = base + "/api/repos/zemtar-project/Zemtar-Vorlix";
    // Two trusted asset prefixes and a separate redirect prefix, all on the same local server.
    e.trusted_asset_hosts = {base + "/assets1/", base + "/assets2/"};
    e.redirect_asset_host = base + "/redirect-host/";
    e.source_archive_url = base + "/codeload/zemtar-project/Zemtar-Vorlix/";
    e.ca_file = server.ca_file().string();
    zemtar::SetUpdaterEndpointsForTesting(e);
    zemtar::ResetUpdaterForTesting();
  }

  void TearDown() override {
    // The updater is reset both before and after the default endpoints come back, so no test state
    // outlives the test endpoints.
    zemtar::ResetUpdaterForTesting();
    zemtar::ResetUpdaterEndpointsForTesting();
    zemtar::ResetUpdaterForTesting();
  }

  // Api yields a path relative to the server, while Web yields a full URL that includes base_url.
  std::string Api(const std::string& tail) const { return "/api/repos/zemtar-project/Zemtar-Vorlix" + tail; }
  std::string Web(const std::string& tail) const { return server.base_url() + "/web/zemtar-project/Zemtar-Vorlix" + tail; }

  // Waits until the worker has finished (no fixed sleeps: polls the flag).
  void WaitForWorker() {
    // Gives up after 60 seconds; the assertion below then fails the test instead of letting it
    // hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (zemtar::Updater().worker_busy && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(zemtar::Updater().worker_busy);
  }

  zemtar::UpdateStatusSnapshot RunCheck(bool manual = true) {
    zemtar::StartUpdateCheck(manual);
    WaitForWorker();
    return zemtar::GetUpdateStatusSnapshot();
  }

  test_support::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
  // std::nullopt clears the mock variables, so checks go to the server instead of the mock paths.
  test_support::ScopedEnv no_mock{"ZEMTAR_UPDATE_MOCK_JSON", std::nullopt};
  test_support::ScopedEnv no_mock_archive{"ZEMTAR_UPDATE_MOCK_ARCHIVE", std::nullopt};
  test_support::TempDir dir;
  test_support::ScopedEnv exe_dir{"XBE_EXE_DIR", (dir / "program").string()};
  // Declared last, so it is built after dir and the environment overrides and destroyed before
  // them.
  test_support::HttpsTestServer server{dir.path()};
};

}  // namespace updater_test
