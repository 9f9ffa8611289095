// The program's side of an update, as a process of its own: checks the
// release service given on the command line, downloads and stages the
// release, starts the apply helper and ends, as the launcher's "Restart &
// Apply Update" does. The helper waits for this process to end.
//
//   update_apply_program BASE_URL CA_FILE    (program folder: XBE_EXE_DIR)

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "updater/apply_script.h"
#include "updater/release_urls.h"
#include "updater/update_download.h"
#include "updater/update_status.h"
#include "updater/updater_state.h"

namespace {

bool WaitForWorker() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (zemtar::Updater().worker_busy) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int Fail(const char* step) {
  const zemtar::UpdateStatusSnapshot s = zemtar::GetUpdateStatusSnapshot();
  std::fprintf(stderr, "%s: %s (%s)\n", step, zemtar::UpdateStateName(s.state), s.status_message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string base = argv[1];
  zemtar::UpdaterEndpoints e;
  e.repository_url = base + "/web/zemtar-project/Zemtar-Vorlix";
  e.api_repository_url = base + "/api/repos/zemtar-project/Zemtar-Vorlix";
  e.trusted_asset_hosts = {base + "/assets1/", base + "/assets2/"};
  e.redirect_asset_host = base + "/redirect-host/";
  e.source_archive_url = base + "/codeload/zemtar-project/Zemtar-Vorlix/";
  e.ca_file = argv[2];
  zemtar::SetUpdaterEndpointsForTesting(e);

  zemtar::StartUpdateCheck(true);
  if (!WaitForWorker() || zemtar::GetUpdateStatusSnapshot().state != zemtar::UpdateState::UpdateAvailable)
    return Fail("check");
  if (!zemtar::StartStagingDownload() || !WaitForWorker() ||
      zemtar::GetUpdateStatusSnapshot().state != zemtar::UpdateState::ReadyToRestart)
    return Fail("download");
  if (!zemtar::LaunchApplyHelper()) return Fail("apply");
  zemtar::ShutdownUpdaterAtExit();
  return 0;
}
