/*
 * Runs the update check over HTTPS: UpdateCheckThread calls CheckReleases, which issues up to
 * three GETs through HttpsGetText and turns the first usable reply into a status snapshot with the
 * release evaluation functions. HttpsGetText publishes a cancel slot for the length of each
 * request, filters redirects through the URL allow-list and caps the body size. The finished
 * snapshot is stored under status_mutex only when no cancel was requested, and worker_busy is
 * cleared last.
 */
#include "updater/release_client.h"

#include <memory>

#include "base/log.h"
#include "platform/http/http_client.h"
#include "updater/json_reader.h"
#include "updater/release_evaluation.h"
#include "updater/release_urls.h"
#include "updater/updater_state.h"

namespace zemtar {

namespace {

// Parses a list reply (byte-order mark skipped); true when its root is an array.
bool ParseArrayBody(const std::string& body, JsonDocument& document) {
  JsonCursor cursor{body.data(), body.size(), 0};
  // A UTF-8 byte-order mark at the start is skipped so the parser sees the JSON itself.
  if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) cursor.pos = 3;
  return ParseJsonDocument(cursor, document) && document.root < document.nodes.size() &&
         document.nodes[document.root].kind == JsonKind::kArray;
}

// Only the first "draft" member decides; a missing or non-boolean draft counts as not a draft.
bool IsNonDraftRelease(const JsonDocument& document, uint32_t index) {
  const JsonNode& node = document.nodes[index];
  if (node.kind != JsonKind::kObject) return false;
  for (const JsonMember& member : node.members) {
    if (member.key != "draft") continue;
    const JsonNode& value = document.nodes[member.value];
    return value.kind != JsonKind::kBool || !value.boolean;
  }
  return true;
}

// Order: the latest release; on 404, the five newest releases and the first non-draft among them;
// then the five newest tags. Cancellation is checked only after the first request.
UpdateStatusSnapshot CheckReleases(bool manual) {
  const std::string api = ReleaseApiRepositoryUrl();
  HttpTextResponse r1 = HttpsGetText(api + "/releases/latest");
  UpdaterModuleState& u = Updater();
  if (u.cancel_requested) return UpdateStatusSnapshot();

  if (r1.ok && r1.status == 200) return EvaluateReleaseResponse(r1.body, manual);
  if (r1.ok && r1.status == 404) {
    HttpTextResponse r2 = HttpsGetText(api + "/releases?per_page=5");
    JsonDocument list;
    if (r2.ok && r2.status == 200 && ParseArrayBody(r2.body, list)) {
      for (uint32_t item : list.nodes[list.root].items) {
        if (IsNonDraftRelease(list, item)) return EvaluateRelease(list, item, manual);
      }
    }
    HttpTextResponse r3 = HttpsGetText(api + "/tags?per_page=5");
    JsonDocument tags;
    bool tags_parsed = r3.ok && r3.status == 200 && ParseArrayBody(r3.body, tags);
    if (tags_parsed) return EvaluateTags(tags, tags.root, manual);
    // A 404 or an unparseable 200 for tags means nothing was found and the result is up to date;
    // only a failed request or another status falls through to the error report.
    bool tags_failed = !r3.ok || (r3.status != 200 && r3.status != 404);
    if (!tags_failed) return MakeUpToDateSnapshot(manual, "");
    // Otherwise the first reply's 404 is what gets reported.
  }
  // 403 and 429 from the first request are reported as rate limiting.
  if (r1.ok && (r1.status == 403 || r1.status == 429)) {
    return MakeErrorSnapshot(manual, "GitHub API rate limit reached. Try again later or open the release page.");
  }
  // Any other status, including a 404 that fell through, is reported with its number, e.g. "GitHub
  // returned HTTP 404.".
  if (r1.ok && r1.status >= 1) {
    return MakeErrorSnapshot(manual, "GitHub returned HTTP " + std::to_string(r1.status) + ".");
  }
  // No status was read at all, so HttpsGetText's own error text is used when it has one.
  return MakeErrorSnapshot(manual, !r1.error.empty() ? r1.error : "Could not connect to GitHub to check for updates.");
}

}  // namespace

// When no status is read, ok stays false, status 0, and error holds a message for the user.
HttpTextResponse HttpsGetText(const std::string& url) {
  HttpTextResponse response;
  platform::HttpsUrlParts parts;
  if (!platform::SplitHttpsUrl(url, &parts)) {
    response.error = "Invalid HTTPS URL.";
    return response;
  }
  UpdaterModuleState& u = Updater();
  auto slot = std::make_shared<WinHttpCancelSlot>();
  // Published before the request so a cancel from another thread can reach it, and retired once
  // HttpGet returns.
  PublishCancelSlot(slot);

  bool too_large = false;
  platform::HttpGetRequest request;
  request.url = url;
  request.user_agent = kUpdaterUserAgent;
  request.headers = {"Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28"};
  request.resolve_timeout_ms = 5000;
  request.connect_timeout_ms = 5000;
  request.send_timeout_ms = 5000;
  request.receive_timeout_ms = 8000;
  request.ca_file = CurrentUpdaterEndpoints().ca_file;
  // A rejected redirect is recorded on the slot so the later error can say the redirect was
  // blocked rather than that the server was unreachable.
  request.allow_redirect = [&slot](const std::string& target) {
    if (IsAllowedRedirectUrl(target)) return true;
    LogPrint(kLogWarning, "update_checker: blocked redirect to untrusted URL: %s", target.c_str());
    slot->redirect_blocked = true;
    return false;
  };
  request.cancelled = [&slot, &u] { return slot->cancelled || u.cancel_requested; };
  // Chunks are appended until the total would exceed kMaxReleaseBodyBytes; the chunk that crosses
  // it is refused and false is returned to stop receiving.
  request.on_body = [&response, &too_large](const char* data, size_t size) {
    if (response.body.size() + size > kMaxReleaseBodyBytes) {
      too_large = true;
      return false;
    }
    response.body.append(data, size);
    return true;
  };
  platform::HttpGetResult result = platform::HttpGet(request);
  RetireCancelSlot(slot);

  if (result.error == platform::HttpGetError::kInitFailed) {
    response.error = "Could not initialize WinHTTP.";
    return response;
  }
  if (!result.status_read) {
    response.error = slot->redirect_blocked ? "Blocked unsafe redirect." : "Could not reach GitHub releases.";
    LogPrint(kLogInfo, "update_checker: %s: %s (%s)", url.c_str(), platform::HttpGetErrorText(result.error),
             result.detail.c_str());
    return response;
  }
  response.ok = true;
  response.status = result.status;
  // An oversized reply keeps its status but is marked not ok, so CheckReleases reports the size
  // error instead of evaluating a cut-off body.
  if (too_large) {
    response.ok = false;
    response.error = "GitHub response exceeded maximum size.";
  }
  return response;
}

void UpdateCheckThread(bool manual) {
  UpdateStatusSnapshot result = CheckReleases(manual);
  UpdaterModuleState& u = Updater();
  // A cancelled check leaves the previous status in place.
  if (!u.cancel_requested) {
    std::lock_guard<std::mutex> lock(u.status_mutex);
    u.status = std::move(result);
    LogPrint(kLogInfo, "update_checker: check complete -> state=%s tag=%s self_update=%s",
             UpdateStateName(u.status.state), u.status.latest_tag.c_str(),
             u.status.self_update_possible ? "true" : "false");
  }
  // Cleared whether or not the result was stored.
  u.worker_busy = false;
}

}  // namespace zemtar
