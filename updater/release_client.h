#pragma once

#include <cstdint>
#include <string>

// The release check: one capped text GET per request, and the check
// thread's order of requests and how each outcome becomes a status record.
namespace zemtar {

struct HttpTextResponse {
  bool ok = false;      // a response arrived and its status was read
  uint32_t status = 0;
  std::string body;     // bytes as received
  std::string error;    // for the user, when the request failed before a status
};

inline constexpr const char* kUpdaterUserAgent = "Zemtar-Vorlix/1.2.3";
inline constexpr uint64_t kMaxReleaseBodyBytes = 4194304;

HttpTextResponse HttpsGetText(const std::string& url);
void UpdateCheckThread(bool manual);

}  // namespace zemtar
