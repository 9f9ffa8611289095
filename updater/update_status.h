#pragma once

#include <cstdint>
#include <string>

// The updater's one process-wide status record and its public operations:
// start a release check, read the status, cancel the work in flight, open
// the release page. Readers get copies; the updater's worker writes.
namespace zemtar {

enum class UpdateState : uint8_t {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  UpdateAvailable = 3,
  Downloading = 4,
  ReadyToRestart = 5,
  Error = 6,
};

inline constexpr const char* kCurrentVersion = "1.2.3";

// For log lines; "Idle" for 0 and anything above 6.
const char* UpdateStateName(UpdateState state);

struct UpdateStatusSnapshot {
  UpdateStatusSnapshot();

  UpdateState state = UpdateState::Idle;
  bool manual = false;
  std::string current_version;
  std::string latest_version;
  std::string latest_tag;
  std::string release_name;
  std::string release_notes;     // at most 260 bytes
  std::string release_page_url;  // always allowlisted
  std::string asset_name;
  std::string asset_url;         // always a trusted download URL
  std::string asset_sha256;      // 64 lower-case hex digits, or empty
  uint64_t asset_size = 0;
  uint64_t downloaded_bytes = 0;
  std::string status_message;
  bool self_update_possible = false;
};

UpdateStatusSnapshot MakeErrorSnapshot(bool manual, std::string message);
UpdateStatusSnapshot MakeUpToDateSnapshot(bool manual, const std::string& tag);

// Starts a check unless a check or a download runs. With
// ZEMTAR_UPDATE_MOCK_JSON set, evaluates that text (or file) at once here.
void StartUpdateCheck(bool manual);
UpdateStatusSnapshot GetUpdateStatusSnapshot();
// Stops the worker and waits for it; the status record is left as it is.
void CancelUpdateWork();
// Opens an allowlisted page in the browser without waiting; an empty URL
// means the releases page.
void OpenReleasePage(const std::string& url);

// Replaces how a page is opened (tests); null restores the browser.
using BrowserOpener = void (*)(const std::string& url);
void SetBrowserOpenerForTesting(BrowserOpener opener);

// The exit-time shutdown: cancel, wait at most 250 ms, else let the worker go.
void ShutdownUpdaterAtExit();

}  // namespace zemtar
