#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// HTTPS GET over libcurl. Redirects are never followed by the library: each
// hop comes back here, must stay on https and must pass the caller's guard.
namespace platform {

struct HttpsUrlParts {
  std::string host;
  uint16_t port = 443;
  std::string path;  // "/" when empty, with "?query" when present
};

// False unless the URL is https with a non-empty host.
bool SplitHttpsUrl(const std::string& url, HttpsUrlParts* parts);

struct HttpGetRequest {
  std::string url;
  std::string user_agent;
  std::vector<std::string> headers;  // "Name: value"
  // Each phase has its own limit, as WinHTTP's four timeouts: finding the
  // host, connecting (with the TLS handshake), sending the request, and
  // waiting for each piece of the response.
  uint32_t resolve_timeout_ms = 5000;
  uint32_t connect_timeout_ms = 5000;
  uint32_t send_timeout_ms = 5000;
  uint32_t receive_timeout_ms = 30000;  // no byte received for this long ends the transfer
  uint32_t body_deadline_ms = 0;        // from the final response's headers; 0: none
  std::string ca_file;                  // empty: the system's certificate store
  int max_redirects = 10;
  // Asked for every https redirect target (absolute URL); false ends the
  // request. A redirect from https to plain http is not followed: its status
  // is the response, as a browser-grade client would refuse the downgrade.
  std::function<bool(const std::string& url)> allow_redirect;
  // Polled while the transfer runs; true ends it.
  std::function<bool()> cancelled;
  // The final response's status and Content-Length (-1 when not given).
  std::function<void(uint32_t status, int64_t content_length)> on_response;
  // Each piece of the final response's body; false stops the transfer.
  std::function<bool(const char* data, size_t size)> on_body;
};

enum class HttpGetError {
  kNone,
  kInvalidUrl,       // not https or no host
  kInitFailed,       // no transfer handle
  kRedirectBlocked,  // a hop failed the guard or could not be read
  kTooManyRedirects, // more hops than max_redirects: a loop, most likely
  kTransferFailed,   // no status arrived (resolve, connect, TLS, send or receive failed or timed out)
  kCancelled,
  kDeadline,         // body_deadline_ms passed
  kStoppedByCaller,  // on_body returned false
  kReadFailed,       // the connection failed after the status arrived
  kInterrupted,      // the server closed the connection before the whole body
};

struct HttpGetResult {
  HttpGetError error = HttpGetError::kNone;
  bool status_read = false;
  uint32_t status = 0;
  std::string detail;  // the library's message, for logs
};

HttpGetResult HttpGet(const HttpGetRequest& request);

// A few words on an error, for log lines ("too many redirects").
const char* HttpGetErrorText(HttpGetError error);

}  // namespace platform
