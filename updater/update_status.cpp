/*
 * Keeps the updater's one process-wide status record and runs release checks on a worker thread.
 * StartUpdateCheck either launches that worker, which reports through the shared
 * UpdaterModuleState, or, when ZEMTAR_UPDATE_MOCK_JSON is set, evaluates the mock text on the
 * calling thread and stores the result itself. Readers take copies under status_mutex.
 * Cancellation goes through atomic flags and the published cancel slot, so it never takes the
 * status lock. Worker joins happen under worker_mutex, which is taken before status_mutex wherever
 * both are held.
 */
#include "updater/update_status.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/log.h"
#include "platform/hostfile/regular_file.h"
#include "platform/process/detached_process.h"
#include "updater/release_client.h"
#include "updater/release_evaluation.h"
#include "updater/release_urls.h"
#include "updater/update_text.h"
#include "updater/updater_state.h"
#include "platform/thread/thread.h"

namespace zemtar {

namespace {

// Atomic so the test hook can be swapped while another thread opens a page; null selects the
// default browser path.
std::atomic<BrowserOpener> g_browser_opener{nullptr};

void OpenInBrowser(const std::string& url) {
  // xdg-open hands the page to the desktop's browser and returns; the
  // thread only waits for it so that no zombie is left behind.
  std::thread([url] {
    platform::UnpinCurrentThread();
    int pid = -1;
    if (platform::SpawnDetached({"xdg-open", url}, "", &pid)) platform::WaitDetached(pid);
  }).detach();
}

std::string ReadMockText(const std::string& mock, bool manual, bool* ok) {
  *ok = true;
  // Text whose first byte is '{' or '[' ('[' | 0x20 equals '{') is taken as inline JSON, and
  // anything else as a file path. The only caller passes a non-empty string, so mock[0] exists.
  if ((static_cast<unsigned char>(mock[0]) | 0x20) == '{') return mock;
  std::string text;
  *ok = platform::ReadRegularFile(mock, text) == platform::FileReadResult::kOk;
  return text;
}

// Caller must hold worker_mutex. A worker joining itself would deadlock, so that case throws
// instead; otherwise worker ends as an empty thread object.
void JoinWorkerLocked(UpdaterModuleState& u) {
  if (u.worker.joinable()) {
    if (u.worker.get_id() == std::this_thread::get_id()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    u.worker.join();
  }
  u.worker = std::thread();
}

}  // namespace

UpdateStatusSnapshot::UpdateStatusSnapshot()
    : current_version(kCurrentVersion), release_page_url(ReleasesPageUrl()) {}

const char* UpdateStateName(UpdateState state) {
  switch (state) {
    case UpdateState::Checking: return "Checking";
    case UpdateState::UpToDate: return "UpToDate";
    case UpdateState::UpdateAvailable: return "UpdateAvailable";
    case UpdateState::Downloading: return "Downloading";
    case UpdateState::ReadyToRestart: return "ReadyToRestart";
    case UpdateState::Error: return "Error";
    default: return "Idle";
  }
}

UpdateStatusSnapshot MakeErrorSnapshot(bool manual, std::string message) {
  UpdateStatusSnapshot s;
  s.state = UpdateState::Error;
  s.manual = manual;
  s.status_message = std::move(message);
  return s;
}

UpdateStatusSnapshot MakeUpToDateSnapshot(bool manual, const std::string& tag) {
  UpdateStatusSnapshot s;
  s.state = UpdateState::UpToDate;
  s.manual = manual;
  s.latest_version = kCurrentVersion;
  // An empty tag is filled with the current version's tag.
  s.latest_tag = tag.empty() ? "v1.2.3" : tag;
  s.status_message = "You are running the latest version (v1.2.3).";
  return s;
}

UpdaterModuleState& Updater() {
  static UpdaterModuleState state;
  return state;
}

UpdaterModuleState::~UpdaterModuleState() { ShutdownUpdaterAtExit(); }

void PublishCancelSlot(const std::shared_ptr<WinHttpCancelSlot>& slot) {
  UpdaterModuleState& u = Updater();
  std::lock_guard<std::mutex> lock(u.cancel_slot_mutex);
  u.active_cancel_slot = slot;
}

void RetireCancelSlot(const std::shared_ptr<WinHttpCancelSlot>& slot) {
  UpdaterModuleState& u = Updater();
  std::lock_guard<std::mutex> lock(u.cancel_slot_mutex);
  // The slot is cleared only while it is still the published one, so a request that finishes late
  // cannot clear a newer request's slot.
  if (u.active_cancel_slot == slot) u.active_cancel_slot.reset();
}

void CancelInFlightRequest() {
  UpdaterModuleState& u = Updater();
  std::shared_ptr<WinHttpCancelSlot> slot;
  {
    std::lock_guard<std::mutex> lock(u.cancel_slot_mutex);
    // Copying the shared_ptr under the lock keeps the slot alive while the flag is set outside the
    // lock, even if the request retires it meanwhile.
    slot = u.active_cancel_slot;
  }
  if (slot) slot->cancelled = true;
}

void SetStatusError(const std::string& message) {
  UpdaterModuleState& u = Updater();
  std::lock_guard<std::mutex> lock(u.status_mutex);
  u.status.state = UpdateState::Error;
  u.status.status_message = message;
}

void StartUpdateCheck(bool manual) {
  UpdaterModuleState& u = Updater();
  {
    std::lock_guard<std::mutex> lock(u.status_mutex);
    // No second check starts while one is checking, downloading or the worker is still marked
    // busy; a manual request still flags the running one as manual.
    if (u.status.state == UpdateState::Checking || u.status.state == UpdateState::Downloading ||
        u.worker_busy) {
      if (manual) u.status.manual = true;
      return;
    }
  }

  std::string mock = TrimSpace(GetEnvUtf8("ZEMTAR_UPDATE_MOCK_JSON"));
  if (mock.empty()) {
    std::lock_guard<std::mutex> worker_lock(u.worker_mutex);
    // A previous worker is joined before its thread object is replaced, because assigning to a
    // joinable std::thread calls std::terminate.
    JoinWorkerLocked(u);
    u.cancel_requested = false;
    // Set before the thread starts, so a second StartUpdateCheck sees the worker as busy at once.
    u.worker_busy = true;
    {
      std::lock_guard<std::mutex> lock(u.status_mutex);
      u.status.state = UpdateState::Checking;
      u.status.manual = manual;
      u.status.current_version = kCurrentVersion;
      u.status.status_message = "Checking GitHub for updates...";
    }
    try {
      u.worker = std::thread([manual] {
        platform::UnpinCurrentThread();
        UpdateCheckThread(manual);
      });
    } catch (const std::system_error&) {
      u.worker_busy = false;
      SetStatusError("Could not start the update check.");
    }
    return;
  }

  bool opened = true;
  std::string text = ReadMockText(mock, manual, &opened);
  // The mock path runs synchronously and replaces the whole status record.
  UpdateStatusSnapshot result = opened ? EvaluateReleaseResponse(text, manual)
                                       : MakeErrorSnapshot(manual, "Could not open ZEMTAR_UPDATE_MOCK_JSON file.");
  std::lock_guard<std::mutex> lock(u.status_mutex);
  u.status = std::move(result);
  LogPrint(kLogInfo, "update_checker: evaluated mock JSON -> state=%s latest=%s", UpdateStateName(u.status.state),
           u.status.latest_tag.c_str());
}

UpdateStatusSnapshot GetUpdateStatusSnapshot() {
  UpdaterModuleState& u = Updater();
  std::lock_guard<std::mutex> lock(u.status_mutex);
  UpdateStatusSnapshot copy = u.status;
  // During a download the byte count comes from the atomic live counter, which can change without
  // status_mutex.
  if (copy.state == UpdateState::Downloading) copy.downloaded_bytes = u.live_downloaded_bytes;
  return copy;
}

void CancelUpdateWork() {
  UpdaterModuleState& u = Updater();
  // The flags are set before taking worker_mutex, so the worker and its request see the
  // cancellation while this thread waits to join.
  u.cancel_requested = true;
  CancelInFlightRequest();
  std::lock_guard<std::mutex> worker_lock(u.worker_mutex);
  JoinWorkerLocked(u);
  u.worker_busy = false;
}

void OpenReleasePage(const std::string& url) {
  std::string target = TrimSpace(url);
  if (target.empty()) target = ReleasesPageUrl();
  // Any URL outside the allowlist, a caller-supplied one included, is logged and dropped.
  if (!IsAllowlistedReleaseUrl(target)) {
    LogPrint(kLogWarning, "update_checker: refused to open non-allowlisted URL: %s", target.c_str());
    return;
  }
  BrowserOpener opener = g_browser_opener.load();
  if (opener != nullptr) {
    opener(target);
  } else {
    OpenInBrowser(target);
  }
}

void SetBrowserOpenerForTesting(BrowserOpener opener) { g_browser_opener = opener; }

void ShutdownUpdaterAtExit() {
  UpdaterModuleState& u = Updater();
  u.cancel_requested = true;
  CancelInFlightRequest();
  std::lock_guard<std::mutex> worker_lock(u.worker_mutex);
  if (!u.worker.joinable()) return;
  if (u.worker.get_id() == std::this_thread::get_id()) {
    // Exiting on the worker itself: it cannot wait for itself.
    u.worker.detach();
    return;
  }
  // Polls worker_busy every 5 ms for up to 250 ms. A worker still busy after that is detached so
  // exit is not held up; otherwise it is joined.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (u.worker_busy && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (u.worker_busy) {
    u.worker.detach();
  } else {
    u.worker.join();
  }
  u.worker = std::thread();
}

void ResetUpdaterForTesting() {
  // Cancels and joins first, outside status_mutex, then resets the status and staging paths under
  // the status lock.
  CancelUpdateWork();
  UpdaterModuleState& u = Updater();
  std::lock_guard<std::mutex> lock(u.status_mutex);
  u.status = UpdateStatusSnapshot();
  u.staging_dir.clear();
  u.staged_payload_dir.clear();
  u.cancel_requested = false;
  u.live_downloaded_bytes = 0;
}

}  // namespace zemtar
