/*
 * Fetches an https URL with libcurl and follows redirects itself, one hop at a time, so that each
 * target can be checked against SplitHttpsUrl, the hop limit and the caller's allow_redirect hook.
 * Each hop gets a fresh easy handle. Perform runs it on a multi handle leased from a process-wide
 * idle pool, and every hop shares TLS sessions through one curl share handle. The header, body and
 * progress callbacks all write into the hop's Transfer record. NoteResponse reports the final
 * status once and starts the body deadline, and OnProgress enforces cancellation, that deadline
 * and the per-phase timeouts. After the transfer, the Transfer flags pick the HttpGetError that
 * HttpGetErrorText turns into text.
 */
#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <strings.h>

#include <array>
#include <chrono>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Runs curl_global_init at most once in the process, even when several threads make their first
// HttpGet call together; HttpGet calls this before it creates any multi or easy handle.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// TLS sessions are shared by every transfer, so a later request or the next
// hop of a redirect resumes its session with a host it has met instead of a
// full handshake and certificate check.
std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

// Builds the share handle on first use, under the thread-safe initialisation of a function-local
// static, and hands the same pointer to every transfer. curl brackets each use of a kind of shared
// data with the lock and unlock hooks, and share_locks holds one mutex per curl_lock_data value,
// so only the mutex for SSL sessions is ever taken. A failed curl_share_init is cached as null.
CURLSH* SharedSessions() {
  static CURLSH* share = [] {
    CURLSH* s = curl_share_init();
    if (s == nullptr) return s;
    // Unary plus turns each captureless lambda into the plain function pointer that curl's C
    // callback type needs. The access mode is ignored, so shared and exclusive access both take
    // the same mutex.
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void*) {
      share_locks[data].lock();
    });
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void*) { share_locks[data].unlock(); });
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();  // kept for the process's life
  return share;
}

// Each request runs on a multi handle kept for the next one rather than in
// curl_easy_perform's own: the multi handle keeps the CA store curl parsed
// from a named CA file (with OpenSSL 3, parsing it costs more than the
// handshake). Each transfer still has a fresh easy handle and closes its
// connection.
std::mutex idle_multis_mutex;
// The vector may only be touched while idle_multis_mutex is held.
std::vector<CURLM*>& IdleMultis() {
  static auto* multis = new std::vector<CURLM*>;  // kept for the process's life
  return *multis;
}

// Scoped lease of a multi handle. The constructor pops an idle handle or creates one, and the
// destructor pushes it back instead of cleaning it up. The pool therefore grows to the largest
// number of HttpGet calls that ran at once and never shrinks. get() is null when curl_multi_init
// failed.
class PooledMulti {
 public:
  PooledMulti() {
    {
      // The lock covers only the pop, so creating a new handle does not hold other callers up.
      std::lock_guard lock(idle_multis_mutex);
      if (!IdleMultis().empty()) {
        multi_ = IdleMultis().back();
        IdleMultis().pop_back();
      }
    }
    if (multi_ == nullptr) multi_ = curl_multi_init();
  }
  ~PooledMulti() {
    // A null handle is never pooled, so a later lease never receives null from the pool.
    if (multi_ == nullptr) return;
    std::lock_guard lock(idle_multis_mutex);
    IdleMultis().push_back(multi_);
  }
  // A copy would push the same handle into the pool twice, and two callers would then share it.
  PooledMulti(const PooledMulti&) = delete;
  PooledMulti& operator=(const PooledMulti&) = delete;
  CURLM* get() const { return multi_; }

 private:
  CURLM* multi_ = nullptr;
};

// What curl_easy_perform does, on the given multi handle.
CURLcode Perform(CURLM* multi, CURL* curl) {
  // Adds the easy handle and drives it with curl_multi_perform until nothing is running, then
  // returns the result from the CURLMSG_DONE message for this handle. If a multi call fails before
  // that message arrives, the result stays CURLE_FAILED_INIT.
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_FAILED_INIT;  // until curl reports the transfer done
  int running = 1;
  while (running != 0 && curl_multi_perform(multi, &running) == CURLM_OK) {
    int left = 0;
    // All queued messages are drained. Only the done message for this easy handle sets the code; a
    // leased handle serves one HttpGet at a time.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
    }
    // The poll waits at most 1000 ms for socket activity, so curl_multi_perform runs again about
    // once a second. OnProgress then gets its turn to cancel or time out even when nothing
    // arrives.
    if (running != 0 && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }
  // Detaching the handle before returning lets HttpGet clean up the easy handle and send the multi
  // handle back to the pool with no transfer attached.
  curl_multi_remove_handle(multi, curl);
  return code;
}

// Per-hop state shared by the three callbacks through their user pointers. HttpGet makes one on
// its stack for each hop, so it lives as long as the easy handle that points at it. The stop flags
// record why a callback aborted, since curl reports every callback abort with the same code.
struct Transfer {
  const HttpGetRequest* request = nullptr;
  CURL* curl = nullptr;
  bool is_redirect = false;
  // Set by OnHeader on any header line of the hop that starts with "location:".
  bool has_location = false;
  // Makes NoteResponse do its work at most once per hop.
  bool response_seen = false;
  bool stopped_by_caller = false;
  bool deadline_passed = false;
  bool cancelled = false;
  bool timed_out = false;
  uint32_t status = 0;
  std::chrono::steady_clock::time_point started{};
  std::chrono::steady_clock::time_point last_progress{};  // start of the wait for the next byte
  // The last dlnow seen; a change in it counts as progress.
  curl_off_t received = 0;
  std::chrono::steady_clock::time_point deadline{};
  // Set only for a non-redirect response when body_deadline_ms is non-zero.
  bool has_deadline = false;
};

// Called once the headers are in, before the first body byte.
void NoteResponse(Transfer& t) {
  // NoteResponse can be reached from OnHeader, from OnBody and again after Perform returns. The
  // flag makes every call after the first a no-op, so on_response fires at most once per hop.
  if (t.response_seen) return;
  t.response_seen = true;
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  t.status = static_cast<uint32_t>(code);
  // A 3xx response without a Location header is treated as final and handed to the caller like any
  // other status.
  t.is_redirect = code >= 300 && code < 400 && t.has_location;
  // A redirect hop starts no deadline and makes no on_response call, so the caller hears only of
  // the last hop, apart from the plain-http case in HttpGet.
  if (t.is_redirect) return;
  if (t.request->body_deadline_ms != 0) {
    t.has_deadline = true;
    // The deadline counts from the end of the headers. For example, with body_deadline_ms 5000 and
    // headers complete 2 s into the hop, the body must be done by 7 s.
    t.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.request->body_deadline_ms);
  }
  if (t.request->on_response) {
    curl_off_t length = -1;
    // Stays -1 when curl does not know the body length.
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.request->on_response(t.status, static_cast<int64_t>(length));
  }
}

// curl calls this once per header line of each response block, including the status line and the
// blank line that ends the block.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  // The blank line that ends a header block: the status of this hop is known.
  auto& t = *static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // The match ignores case and checks the 9 bytes of the "location:" prefix.
  if (bytes >= 9 && strncasecmp(data, "location:", 9) == 0) t.has_location = true;
  // A line of at most two bytes that starts with CR or LF is the end of a block: either "\r\n" or
  // "\n".
  if (bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) NoteResponse(t);  // 1xx blocks are followed by another
  }
  // Returning any count other than bytes would make curl abort the transfer.
  return bytes;
}

// NoteResponse runs before any body bytes are handed on, so on_response always comes before
// on_body within a hop.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t bytes = size * count;
  NoteResponse(t);
  if (t.is_redirect) return bytes;  // the body of a redirect is not wanted
  if (t.request->on_body && !t.request->on_body(data, bytes)) {
    t.stopped_by_caller = true;
    // curl fails the transfer with a write error; stopped_by_caller lets HttpGet report
    // kStoppedByCaller instead of a generic failure.
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

// Reads one curl time value in microseconds; the value stays 0 if curl has none.
int64_t Micros(CURL* curl, CURLINFO info) {
  curl_off_t value = 0;
  curl_easy_getinfo(curl, info, &value);
  return static_cast<int64_t>(value);
}

// Which phase the transfer is in, and whether it has waited longer than
// that phase allows. Phase times are microseconds from the start, 0 while
// the phase has not ended.
bool PhaseTimedOut(Transfer& t, std::chrono::steady_clock::time_point now) {
  using std::chrono::microseconds;
  const int64_t elapsed = std::chrono::duration_cast<microseconds>(now - t.started).count();
  const HttpGetRequest& r = *t.request;
  const int64_t resolved = Micros(t.curl, CURLINFO_NAMELOOKUP_TIME_T);
  // Until the name is resolved, the whole elapsed time is held to resolve_timeout_ms.
  if (resolved == 0) return elapsed > int64_t(r.resolve_timeout_ms) * 1000;
  const int64_t handshaken = Micros(t.curl, CURLINFO_APPCONNECT_TIME_T);  // TCP and TLS done
  // Each later phase is timed from the end of the phase before it. For example, with resolution
  // done at 40000 µs and connect_timeout_ms 3000, this phase times out once elapsed passes 3040000
  // µs.
  if (handshaken == 0) return elapsed - resolved > int64_t(r.connect_timeout_ms) * 1000;
  const int64_t sent = Micros(t.curl, CURLINFO_PRETRANSFER_TIME_T);
  if (sent == 0) return elapsed - handshaken > int64_t(r.send_timeout_ms) * 1000;
  // On the first check in the receive phase, the wait is counted from the moment sending finished.
  // A server that never answers is therefore still held to receive_timeout_ms.
  if (t.last_progress == std::chrono::steady_clock::time_point{})
    t.last_progress = t.started + microseconds(sent);
  // OnProgress resets last_progress on every change in dlnow, so receive_timeout_ms bounds the gap
  // between bytes, not the whole download.
  return now - t.last_progress > std::chrono::milliseconds(r.receive_timeout_ms);
}

// Returning non-zero makes curl abort the transfer. Before returning, the matching flag is set so
// HttpGet can tell why. Cancellation is checked first, then the body deadline, then the phase
// timeouts, and the first that holds wins.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // Progress is recorded before the timeout checks, so bytes that arrived since the last call
  // already count.
  if (dlnow != t.received) {
    t.received = dlnow;
    t.last_progress = std::chrono::steady_clock::now();
  }
  if (t.request->cancelled && t.request->cancelled()) {
    t.cancelled = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (t.has_deadline && now > t.deadline) {
    t.deadline_passed = true;
    return 1;
  }
  if (PhaseTimedOut(t, now)) {
    t.timed_out = true;
    return 1;
  }
  return 0;
}

// The URL must be longer than the scheme itself. HttpGet uses this to spot a redirect that leaves
// https.
bool IsPlainHttp(const std::string& url) {
  return url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0;
}

}  // namespace

bool SplitHttpsUrl(const std::string& url, HttpsUrlParts* parts) {
  if (url.empty()) return false;
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  bool ok = false;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string scheme_text = scheme;
    for (char& ch : scheme_text) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (scheme_text == "https" && host[0] != 0) {
      parts->host = host;
      parts->port = 443;
      // This get fails when the URL names no port, which leaves the 443 default in place.
      if (curl_url_get(handle, CURLUPART_PORT, &port, 0) == CURLUE_OK) {
        parts->port = static_cast<uint16_t>(std::stoul(port));
      }
      // A missing path and an empty path both become "/".
      const bool has_path = curl_url_get(handle, CURLUPART_PATH, &path, 0) == CURLUE_OK && path[0] != 0;
      parts->path = has_path ? path : "/";
      if (curl_url_get(handle, CURLUPART_QUERY, &query, 0) == CURLUE_OK) parts->path.append("?").append(query);
      ok = true;
    }
  }
  // curl_free accepts null, so parts that were never fetched are freed the same way.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_free(path);
  curl_free(query);
  curl_url_cleanup(handle);
  return ok;
}

HttpGetResult HttpGet(const HttpGetRequest& request) {
  HttpGetResult result;
  HttpsUrlParts parts;
  // The URL is checked before curl is initialised or any handle is made.
  if (!SplitHttpsUrl(request.url, &parts)) {
    result.error = HttpGetError::kInvalidUrl;
    return result;
  }
  InitCurlOnce();

  // One leased multi handle serves every hop of this call.
  PooledMulti multi;
  if (multi.get() == nullptr) {
    result.error = HttpGetError::kInitFailed;
    return result;
  }
  std::string url = request.url;
  // hop counts the redirects followed so far.
  for (int hop = 0;; ++hop) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      result.error = HttpGetError::kInitFailed;
      return result;
    }
    curl_slist* headers = nullptr;
    // The header list is rebuilt for each hop because it is freed together with that hop's easy
    // handle.
    for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());

    Transfer t;
    t.request = &request;
    t.curl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // curl itself then refuses any scheme other than https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed by the loop below, not by curl.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_SHARE, SharedSessions());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Stops curl from using signals, such as the alarm signal for resolver timeouts, which would
    // interfere with other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Hard bound for resolve plus connect; the progress callback holds each
    // phase to its own limit.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.resolve_timeout_ms) + static_cast<long>(request.connect_timeout_ms));
    // With a CA file named, CAPATH is cleared so that only that file is used for certificate
    // checks.
    if (!request.ca_file.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // The progress callback is never called unless NOPROGRESS is 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

    // Phase timeouts count from the start of this hop, not from the start of the whole call.
    t.started = std::chrono::steady_clock::now();
    CURLcode code = Perform(multi.get(), curl);
    if (code == CURLE_OK) NoteResponse(t);  // a response without a body
    std::string redirect;
    // CURLINFO_REDIRECT_URL gives the Location resolved against the current URL, so a relative
    // target becomes absolute. It is copied out before curl_easy_cleanup frees curl's string.
    if (code == CURLE_OK && t.is_redirect) {
      char* location = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) redirect = location;
    }
    // detail keeps curl's own text, even though the error chosen below comes from the Transfer
    // flags.
    if (code != CURLE_OK) result.detail = curl_easy_strerror(code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (code == CURLE_OK && t.is_redirect && IsPlainHttp(redirect)) {
      // Not followed: the redirect's own status is the answer.
      result.status_read = true;
      result.status = t.status;
      result.detail = redirect;
      // The body of the redirect was never read, so the length passed is -1.
      if (request.on_response) request.on_response(t.status, -1);
      return result;
    }
    if (code == CURLE_OK && t.is_redirect) {
      HttpsUrlParts next;
      // For example, with max_redirects 2, redirects at hops 0 and 1 are followed and a third
      // redirect, at hop 2, fails here. With 0, every redirect fails.
      if (hop + 1 > request.max_redirects) {
        result.error = HttpGetError::kTooManyRedirects;
        result.detail = redirect;
        return result;
      }
      // next is parsed only to check that the target is an https URL with a host. allow_redirect,
      // when it is set, may still refuse the target.
      if (redirect.empty() || !SplitHttpsUrl(redirect, &next) ||
          (request.allow_redirect && !request.allow_redirect(redirect))) {
        result.error = HttpGetError::kRedirectBlocked;
        result.detail = redirect;
        return result;
      }
      url = redirect;
      continue;
    }

    // Only the last hop's status is reported.
    result.status_read = t.response_seen;
    result.status = t.response_seen ? t.status : 0;
    if (code == CURLE_OK) return result;
    // A stop recorded by a callback wins over curl's code. Without one, a failure after the
    // headers is kInterrupted when the body ended short and kReadFailed otherwise, and a failure
    // before any final status is kTransferFailed. A phase timeout therefore falls into kReadFailed
    // or kTransferFailed, depending on whether the headers had arrived.
    if (t.cancelled) {
      result.error = HttpGetError::kCancelled;
    } else if (t.deadline_passed) {
      result.error = HttpGetError::kDeadline;
    } else if (t.stopped_by_caller) {
      result.error = HttpGetError::kStoppedByCaller;
    } else if (t.response_seen && !t.is_redirect && code == CURLE_PARTIAL_FILE) {
      result.error = HttpGetError::kInterrupted;
    } else if (t.response_seen && !t.is_redirect) {
      result.error = HttpGetError::kReadFailed;
    } else {
      result.error = HttpGetError::kTransferFailed;
    }
    return result;
  }
}

// Returns static strings; any value outside the enum gets the fallback text.
const char* HttpGetErrorText(HttpGetError error) {
  switch (error) {
    case HttpGetError::kNone: return "no error";
    case HttpGetError::kInvalidUrl: return "not an https URL";
    case HttpGetError::kInitFailed: return "no transfer handle";
    case HttpGetError::kRedirectBlocked: return "redirect refused";
    case HttpGetError::kTooManyRedirects: return "too many redirects";
    case HttpGetError::kTransferFailed: return "no response";
    case HttpGetError::kCancelled: return "cancelled";
    case HttpGetError::kDeadline: return "time limit passed";
    case HttpGetError::kStoppedByCaller: return "stopped";
    case HttpGetError::kReadFailed: return "connection failed while reading";
    case HttpGetError::kInterrupted: return "connection closed early";
  }
  return "unknown error";
}

}  // namespace platform
