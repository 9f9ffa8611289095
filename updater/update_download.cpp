/*
 * Stages an update on a background thread. StartStagingDownload checks the shared status under
 * status_mutex, copies the release fields into a DownloadJob and starts a worker running
 * DownloadAndStage. The worker recreates "update_staging" beside the executable and fetches the
 * archive over HTTPS, or copies a local mock file, hashing each chunk as it is written. It checks
 * size and SHA-256 before extracting, then finds the folder holding the executable and strips
 * escaping links and user files from it. Each return path of the worker clears worker_busy, and
 * success publishes the staged paths with ReadyToRestart.
 */
#include "updater/update_download.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "base/command_line.h"
#include "base/log.h"
#include "platform/archive/archive_extract.h"
#include "platform/hostfile/regular_file.h"
#include "platform/http/http_client.h"
#include "updater/release_client.h"
#include "updater/release_urls.h"
#include "updater/sha256.h"
#include "updater/update_text.h"
#include "updater/updater_state.h"
#include "platform/thread/thread.h"

namespace zemtar {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunkBytes = 32768;
// 120000 ms gives extraction 120 seconds.
constexpr uint32_t kExtractTimeLimitMs = 120000;
// HasPayloadExe needs more than this, so an executable of exactly 4096 bytes is rejected.
constexpr uint64_t kMinPayloadBytes = 4096;

// Errors are ignored, so a missing path is not a failure.
void RemoveTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Ends the worker with an Error record (unless cancelled) after removing
// the staging folder.
void FailStaging(const fs::path& staging, const std::string& message) {
  UpdaterModuleState& u = Updater();
  RemoveTree(staging);
  // When cancelled, the status is left as it is. worker_busy is cleared last, so
  // StartStagingDownload refuses a new download until the staging folder has been removed.
  if (!u.cancel_requested) SetStatusError(message);
  u.worker_busy = false;
}

// Copies the local file named by ZEMTAR_UPDATE_MOCK_ARCHIVE in 32 KiB chunks. Each chunk is
// written, hashed and added to the live byte count.
bool CopyMockArchive(const std::string& source, const fs::path& archive, Sha256Context& sha, std::string& message) {
  UpdaterModuleState& u = Updater();
  // A FIFO given as the archive would block the worker for ever.
  std::ifstream in;
  if (platform::CheckRegularFile(source) == platform::FileReadResult::kOk) in.open(fs::path(source), std::ios::binary);
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  if (!in.is_open() || !out) {
    message = "Could not copy ZEMTAR_UPDATE_MOCK_ARCHIVE.";
    return false;
  }
  std::vector<char> buffer(kChunkBytes);
  uint64_t total = 0;
  // The final short read sets failbit, but gcount still holds its bytes, so they are written
  // before the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    out.write(buffer.data(), got);
    Sha256Update(sha, buffer.data(), static_cast<size_t>(got));
    total += static_cast<uint64_t>(got);
    u.live_downloaded_bytes = total;
  }
  out.flush();
  // An empty source fails. The flush surfaces any pending write error in out.
  if (total == 0 || !out) {
    message = "Could not copy ZEMTAR_UPDATE_MOCK_ARCHIVE.";
    return false;
  }
  return true;
}

// Streams an HTTPS GET into the staging file. The callbacks below write and hash each chunk, and
// the result is then turned into one user-facing message.
bool DownloadArchive(DownloadJob& job, const fs::path& archive, Sha256Context& sha, std::string& message) {
  UpdaterModuleState& u = Updater();
  platform::HttpsUrlParts parts;
  if (!platform::SplitHttpsUrl(job.asset_url, &parts)) {
    message = "Invalid download URL.";
    return false;
  }
  std::FILE* file = std::fopen(archive.c_str(), "wb");
  if (file == nullptr) {
    message = "Could not create staging file on disk.";
    return false;
  }
  // The slot is published for the length of the request and retired once HttpGet returns. Its
  // cancelled and redirect_blocked flags are read afterwards.
  auto slot = std::make_shared<WinHttpCancelSlot>();
  PublishCancelSlot(slot);

  uint64_t total = 0;
  platform::HttpGetRequest request;
  request.url = job.asset_url;
  request.user_agent = kUpdaterUserAgent;
  request.headers = {"Accept: application/octet-stream"};
  request.resolve_timeout_ms = 5000;
  request.connect_timeout_ms = 5000;
  request.send_timeout_ms = 10000;
  request.receive_timeout_ms = 120000;
  // 120000 ms matches the "timed out after 120 seconds" message below.
  request.body_deadline_ms = 120000;
  request.ca_file = CurrentUpdaterEndpoints().ca_file;
  // Each redirect target is checked. A refusal is recorded so that a failed connection can be
  // reported as a blocked redirect.
  request.allow_redirect = [&slot](const std::string& target) {
    if (IsAllowedRedirectUrl(target)) return true;
    LogPrint(kLogWarning, "update_checker: blocked redirect to untrusted URL: %s", target.c_str());
    slot->redirect_blocked = true;
    return false;
  };
  request.cancelled = [&slot, &u] { return slot->cancelled || u.cancel_requested; };
  // The body of an error reply is not part of the archive.
  uint32_t status_seen = 0;
  // The reply's length is used only for a 200 reply when the release data gave no size, and only
  // within 1..kMaxArchiveBytes. For example, 5000000 becomes the expected size shown to the user,
  // while -1 or an oversized length leaves it 0 and the later size comparison is skipped.
  request.on_response = [&](uint32_t status, int64_t length) {
    status_seen = status;
    if (status != 200 || job.expected_size != 0) return;
    if (length >= 1 && static_cast<uint64_t>(length) <= kMaxArchiveBytes) {
      job.expected_size = static_cast<uint64_t>(length);
      std::lock_guard<std::mutex> lock(u.status_mutex);
      u.status.asset_size = job.expected_size;
    }
  };
  // The size cap is tested before writing, so the file never exceeds kMaxArchiveBytes. Returning
  // false stops the transfer with the message already set.
  request.on_body = [&](const char* data, size_t size) {
    if (status_seen != 200) return true;
    total += size;
    if (total > kMaxArchiveBytes) {
      message = "Update archive exceeds maximum allowed size.";
      return false;
    }
    if (std::fwrite(data, 1, size, file) != size) {
      message = "Disk write failed while saving update archive.";
      return false;
    }
    Sha256Update(sha, data, size);
    u.live_downloaded_bytes = total;
    return true;
  };

  platform::HttpGetResult result = platform::HttpGet(request);
  // The file is closed before any return; whether it closed cleanly is checked only after the
  // network outcome.
  bool closed_ok = std::fclose(file) == 0;
  RetireCancelSlot(slot);

  bool cancelled = u.cancel_requested || slot->cancelled;
  if (result.error != platform::HttpGetError::kNone && !cancelled) {
    LogPrint(kLogInfo, "update_checker: download of %s failed: %s (%s)", job.asset_url.c_str(),
             platform::HttpGetErrorText(result.error), result.detail.c_str());
  }
  // No status line was read, so the connection itself failed.
  if (!result.status_read && result.error != platform::HttpGetError::kNone) {
    if (cancelled) {
      message = "Download cancelled.";
    } else if (result.error == platform::HttpGetError::kInitFailed) {
      message = "Could not initialize WinHTTP for download.";
    } else {
      message = slot->redirect_blocked ? "Blocked redirect to untrusted download host."
                                       : "Failed while connecting to GitHub asset server.";
    }
    return false;
  }
  // For example, 404 gives "Asset download failed (HTTP 404)."
  if (result.status != 200) {
    message = "Asset download failed (HTTP " + std::to_string(result.status) + ").";
    return false;
  }
  // The status was 200, but the transfer ended early.
  switch (result.error) {
    case platform::HttpGetError::kNone: break;
    case platform::HttpGetError::kDeadline: message = "Download timed out after 120 seconds."; return false;
    case platform::HttpGetError::kStoppedByCaller: return false;  // the message is set
    case platform::HttpGetError::kCancelled: message = "Download cancelled."; return false;
    case platform::HttpGetError::kInterrupted: message = "Interrupted while reading update archive."; return false;
    default: message = "Network error while downloading update."; return false;
  }
  if (!closed_ok) {
    message = "Disk write failed while saving update archive.";
    return false;
  }
  // A cancel or blocked redirect noticed after a complete body still fails the download.
  if (cancelled || slot->redirect_blocked) {
    message = "Download cancelled.";
    return false;
  }
  return true;
}

// An empty result means there is no relative path between the two; a leading ".." means the path
// leaves base. For example, with base /a/b, /a/b/c gives "c" (inside) and /a/x gives "../x"
// (outside).
bool IsOutside(const fs::path& path, const fs::path& base) {
  std::string relative = path.lexically_relative(base).string();
  return relative.empty() || (relative.size() >= 2 && relative.compare(0, 2, "..") == 0);
}

// The payload folder is copied into the program folder: a link must stay
// inside it both where it is now and once copied, so its target is relative
// and, read as written and resolved, within `base`.
bool IsLinkOutside(const fs::path& link, const fs::path& base) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  // An unreadable, empty or absolute target counts as outside.
  if (ec || target.empty() || target.is_absolute()) return true;
  // The target is first checked as written, lexically: a link at base/d/l pointing to "../../x"
  // normalises to a path above base.
  if (IsOutside((link.parent_path() / target).lexically_normal(), base)) return true;
  // A second check resolves the link on disk, which follows any chain of links.
  fs::path resolved = fs::weakly_canonical(link, ec);
  return ec || IsOutside(resolved, base);
}

// Removes every link under `payload` that leads outside it.
void RemoveLinksOutside(const fs::path& payload) {
  std::error_code ec;
  // The base is canonicalised so it compares with the resolved targets; if that fails, the path is
  // used as given.
  fs::path base = fs::weakly_canonical(payload, ec);
  if (ec) base = payload;
  std::vector<fs::path> bad_links;
  for (auto it = fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) && IsLinkOutside(it->path(), base)) bad_links.push_back(it->path());
  }
  for (const fs::path& link : bad_links) fs::remove(link, ec);
}

// Removes the listed user-data names, compiler/work, and top-level entries whose extension, in any
// case, is .iso, .xiso, .xbe, .7z or .rec. Then it sets the executable's modification time to now,
// ignoring errors.
void PrunePayload(const fs::path& payload) {
  static constexpr const char* kUserFiles[] = {
      "settings.toml", "settings_portable.toml", "hdd",      "assets",    "cache",        "logs",
      "CrashDumps",    "crashdumps",             "textures", ".local",    "Zemtar.so",    "libZemtar.so",
  };
  for (const char* name : kUserFiles) RemoveTree(payload / name);
  RemoveTree(payload / "compiler" / "work");

  std::error_code ec;
  std::vector<fs::path> doomed;
  for (const fs::directory_entry& entry : fs::directory_iterator(payload, ec)) {
    std::string ext = ToLowerAscii(entry.path().extension().string());
    if (ext == ".iso" || ext == ".xiso" || ext == ".xbe" || ext == ".7z" || ext == ".rec") {
      doomed.push_back(entry.path());
    }
  }
  for (const fs::path& path : doomed) RemoveTree(path);
  fs::last_write_time(payload / kPayloadExecutableName, fs::file_time_type::clock::now(), ec);
}

}  // namespace

// Keeps the last path component, replaces every character outside [A-Za-z0-9+-._] with '_' and
// strips leading dots. For example, "..\\.my pkg.zip" becomes "my_pkg.zip". If nothing is left, as
// with "...", the fixed fallback name is used.
std::string MakeStagedArchiveName(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  for (char& ch : base) {
    bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+' ||
                ch == '-' || ch == '.' || ch == '_';
    if (!keep) ch = '_';
  }
  size_t dots = 0;
  while (dots < base.size() && base[dots] == '.') ++dots;
  base = base.substr(dots);
  return base.empty() ? "Zemtar-Vorlix-update.zip" : base;
}

bool HasPayloadExe(const fs::path& folder) {
  std::error_code ec;
  fs::path exe = folder / kPayloadExecutableName;
  // symlink_status does not follow links, so a link named like the executable is rejected along
  // with a directory or a missing file.
  fs::file_status status = fs::symlink_status(exe, ec);
  if (ec || !fs::exists(status) || fs::is_symlink(status) || fs::is_directory(status)) return false;
  uintmax_t size = fs::file_size(exe, ec);
  return !ec && size > kMinPayloadBytes;
}

bool ExtractArchive(const fs::path& archive, const fs::path& out_dir, std::string& message) {
  // The output folder is emptied first, so files from an earlier run cannot mix in.
  RemoveTree(out_dir);
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec || !fs::is_directory(out_dir)) {
    message = "Could not create extraction directory: " + out_dir.string();
    return false;
  }
  std::string error;
  switch (platform::ExtractZipArchive(archive, out_dir, kExtractTimeLimitMs, kMaxUnpackedBytes, kMaxArchiveEntries,
                                        &error)) {
    case platform::ExtractOutcome::kOk: return true;
    case platform::ExtractOutcome::kTimedOut: message = "Timed out while extracting update archive."; return false;
    case platform::ExtractOutcome::kFailed:
      LogPrint(kLogError, "update_checker: extraction failed: %s", error.c_str());
      message = "Archive extraction failed (" + error + ").";
      return false;
  }
  // Reached only if the extractor returns a value not listed above.
  return false;
}

// Looks for the executable at the top of the extracted tree, then in each first-level folder, then
// in their subfolders, stopping at the first hit; nothing deeper is searched. Links are removed
// before pruning, and payload is set only on success.
bool VerifyExtractedPayload(const fs::path& extracted, fs::path& payload, std::string& message) {
  // In name order, so the choice does not depend on the file system's
  // listing order.
  auto real_subfolders = [](const fs::path& folder) {
    std::vector<fs::path> folders;
    std::error_code e;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, e)) {
      if (!entry.is_symlink(e) && entry.is_directory(e)) folders.push_back(entry.path());
    }
    // Names are compared case-insensitively, with exact order breaking ties: "alpha" sorts before
    // "Beta", and "A" before "a".
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
      const std::string x = ToLowerAscii(a.filename().string()), y = ToLowerAscii(b.filename().string());
      return x != y ? x < y : a.filename().string() < b.filename().string();
    });
    return folders;
  };
  fs::path found;
  if (HasPayloadExe(extracted)) {
    found = extracted;
  } else {
    std::vector<fs::path> level1 = real_subfolders(extracted);
    for (const fs::path& f : level1) {
      if (HasPayloadExe(f)) {
        found = f;
        break;
      }
    }
    for (size_t i = 0; found.empty() && i < level1.size(); ++i) {
      for (const fs::path& g : real_subfolders(level1[i])) {
        if (HasPayloadExe(g)) {
          found = g;
          break;
        }
      }
    }
  }
  if (found.empty()) {
    message = std::string("Extracted archive did not contain ") + kPayloadExecutableName + ".";
    return false;
  }
  RemoveLinksOutside(found);
  PrunePayload(found);
  payload = found;
  return true;
}

bool StartStagingDownload() {
  UpdaterModuleState& u = Updater();
  DownloadJob job;
  {
    std::lock_guard<std::mutex> lock(u.status_mutex);
    UpdateStatusSnapshot& s = u.status;
    // Refuses while a check, download or worker is active.
    if (s.state == UpdateState::Checking || s.state == UpdateState::Downloading || u.worker_busy) return false;
    // An update that is already staged counts as success without a new download.
    if (s.state == UpdateState::ReadyToRestart && !u.staged_payload_dir.empty()) return true;
    // The URL is checked against the allowlist again here, even though it came from the status.
    if (!s.self_update_possible || s.asset_url.empty() || !IsTrustedDownloadUrl(s.asset_url)) {
      s.state = UpdateState::Error;
      s.status_message = "No allowlisted release archive available for automatic update.";
      return false;
    }
    // Without a published digest the download is refused before any network use.
    if (s.asset_sha256.empty()) {
      s.state = UpdateState::Error;
      s.status_message =
          "This release has no SHA-256 digest, so the download cannot be verified. Use the release page to update "
          "manually.";
      return false;
    }
    job.asset_url = s.asset_url;
    job.archive_name = MakeStagedArchiveName(s.asset_name);
    job.asset_sha256 = s.asset_sha256;
    job.latest_tag = s.latest_tag;
    // This may be 0; the size from the 200 reply then fills it in.
    job.expected_size = s.asset_size;
  }

  // worker_mutex serialises starts. The previous worker is joined before a new one is assigned,
  // because assigning to a joinable std::thread would terminate the program.
  std::lock_guard<std::mutex> worker_lock(u.worker_mutex);
  if (u.worker.joinable()) {
    // Joining from the worker itself would deadlock, so this throws instead.
    if (u.worker.get_id() == std::this_thread::get_id()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    u.worker.join();
  }
  // The flags are reset before Downloading is published, so the new worker does not see a stale
  // cancel.
  u.cancel_requested = false;
  u.live_downloaded_bytes = 0;
  u.worker_busy = true;
  {
    std::lock_guard<std::mutex> lock(u.status_mutex);
    u.status.state = UpdateState::Downloading;
    u.status.downloaded_bytes = 0;
    u.status.status_message = "Downloading " + job.archive_name + "...";
  }
  try {
    u.worker = std::thread([job = std::move(job)]() mutable {
      platform::UnpinCurrentThread();
      DownloadAndStage(std::move(job));
    });
  } catch (const std::system_error&) {
    u.worker_busy = false;
    SetStatusError("Failed to download update archive.");
    return false;
  }
  return true;
}

void DownloadAndStage(DownloadJob job) {
  UpdaterModuleState& u = Updater();
  // The staging folder is wiped at the start of each run.
  const fs::path staging = ExeDirectory() / "update_staging";
  RemoveTree(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  // This path writes Error directly, even after a cancel, and leaves nothing on disk to clean up.
  if (ec || !fs::is_directory(staging)) {
    std::lock_guard<std::mutex> lock(u.status_mutex);
    u.status.state = UpdateState::Error;
    u.status.status_message =
        "Game folder is not writable (" + staging.string() + "). Move the game to a writable folder.";
    u.worker_busy = false;
    return;
  }

  const fs::path archive = staging / job.archive_name;
  Sha256Context sha;
  std::string message;
  // A mock archive replaces the network fetch, but the size and digest checks below still apply.
  std::string mock = TrimSpace(GetEnvUtf8("ZEMTAR_UPDATE_MOCK_ARCHIVE"));
  bool fetched = !mock.empty() ? CopyMockArchive(mock, archive, sha, message) : DownloadArchive(job, archive, sha, message);
  // A cancel that arrives after a successful fetch still discards the archive.
  if (!fetched || u.cancel_requested) {
    FailStaging(staging, message.empty() ? "Failed to download update archive." : message);
    return;
  }

  uintmax_t size = fs::file_size(archive, ec);
  // A size that cannot be read shows as UINT64_MAX in the message. For example, expecting 10485760
  // bytes and finding 10485000 fails here.
  uint64_t actual = ec ? UINT64_MAX : static_cast<uint64_t>(size);
  if (ec || actual == 0 || (job.expected_size != 0 && actual != job.expected_size)) {
    FailStaging(staging, "Downloaded archive size mismatch (" + std::to_string(actual) + " vs expected " +
                             std::to_string(job.expected_size) + " bytes).");
    return;
  }

  // The digest is finished only after the size check. The expected value is lowered before
  // comparing, so upper-case digests match, and an empty one never passes.
  std::string digest = Sha256FinalHex(sha);
  if (job.asset_sha256.empty() || ToLowerAscii(job.asset_sha256) != digest) {
    LogPrint(kLogError, "update_checker: SHA-256 mismatch (got %s, expected %s)", digest.c_str(),
             job.asset_sha256.c_str());
    FailStaging(staging, "Downloaded archive SHA-256 verification failed.");
    return;
  }

  {
    std::lock_guard<std::mutex> lock(u.status_mutex);
    u.status.downloaded_bytes = actual;
    u.status.status_message = "Extracting and verifying " + job.archive_name + "...";
  }

  const fs::path extracted = staging / "extracted";
  fs::path payload;
  if (!ExtractArchive(archive, extracted, message) || !VerifyExtractedPayload(extracted, payload, message)) {
    FailStaging(staging, message.empty() ? "Failed to extract update archive." : message);
    return;
  }
  // Only the archive is deleted; the extracted payload stays under staging.
  fs::remove(archive, ec);
  {
    std::lock_guard<std::mutex> lock(u.status_mutex);
    // Both paths and ReadyToRestart are set under one lock, so a reader sees all three together.
    // StartStagingDownload relies on staged_payload_dir to report an update that is already
    // staged.
    u.staging_dir = staging;
    u.staged_payload_dir = payload;
    u.status.downloaded_bytes = actual;
    u.status.state = UpdateState::ReadyToRestart;
    u.status.status_message =
        "Update " + job.latest_tag + " staged and verified. Click Restart & Apply Update to finish.";
  }
  LogPrint(kLogInfo, "update_checker: staged %s (%" PRIu64 " bytes, sha256=%s) at %s", job.archive_name.c_str(),
           actual, digest.c_str(), payload.c_str());
  u.worker_busy = false;
}

}  // namespace zemtar
