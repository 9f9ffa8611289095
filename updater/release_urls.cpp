/*
 * Holds the update endpoints and the URL checks built on them. The endpoints live in one
 * function-local static guarded by a mutex; readers get a copy through CurrentUpdaterEndpoints,
 * and the testing setters replace the whole set at once. Every check first applies
 * PassesUrlCharacterRule, then compares ASCII-case-insensitive prefixes against the current
 * endpoints; IsAllowedRedirectUrl accepts everything IsTrustedDownloadUrl does plus the API,
 * redirect-host and source-archive roots.
 */
#include "updater/release_urls.h"

#include <mutex>

#include "updater/update_text.h"

namespace zemtar {

namespace {

std::mutex& EndpointsMutex() {
  static std::mutex mutex;
  return mutex;
}

UpdaterEndpoints& Endpoints() {
  // Initialised with the defaults on first use.
  static UpdaterEndpoints endpoints = DefaultUpdaterEndpoints();
  return endpoints;
}

// Case-insensitive for ASCII letters only, through ToLowerAscii on both sides.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && ToLowerAscii(text.substr(0, prefix.size())) == ToLowerAscii(prefix);
}

// An address left empty names no host: it must not let every URL through.
bool UnderRoot(const std::string& url, const std::string& root) {
  return !root.empty() && StartsWithNoCase(url, root);
}

// True when a path segment is "." or "..", also written with %2e.
bool HasDotSegment(const std::string& url) {
  std::string lower = ToLowerAscii(url);
  size_t end = lower.find_first_of("?#");
  std::string path = lower.substr(0, end);
  size_t scheme = path.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  // The <= lets the empty segment after a trailing slash be checked too; it never matches a dot
  // segment.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::string decoded;
    for (size_t i = 0; i < segment.size(); ++i) {
      if (segment.compare(i, 3, "%2e") == 0) {
        decoded.push_back('.');
        i += 2;
      } else {
        decoded.push_back(segment[i]);
      }
    }
    if (decoded == "." || decoded == "..") return true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace

UpdaterEndpoints DefaultUpdaterEndpoints() {
  UpdaterEndpoints e;
  e.repository_url = "https://github.com/zemtar-project/Zemtar-Vorlix";
  e.api_repository_url = "https://api.github.com/repos/zemtar-project/Zemtar-Vorlix";
  e.trusted_asset_hosts = {"https://objects.githubusercontent.com/",
                           "https://release-assets.githubusercontent.com/"};
  e.redirect_asset_host = "https://github-releases.githubusercontent.com/";
  e.source_archive_url = "https://codeload.github.com/zemtar-project/Zemtar-Vorlix/";
  return e;
}

UpdaterEndpoints CurrentUpdaterEndpoints() {
  std::lock_guard<std::mutex> lock(EndpointsMutex());
  return Endpoints();
}

void SetUpdaterEndpointsForTesting(const UpdaterEndpoints& endpoints) {
  std::lock_guard<std::mutex> lock(EndpointsMutex());
  Endpoints() = endpoints;
}

void ResetUpdaterEndpointsForTesting() { SetUpdaterEndpointsForTesting(DefaultUpdaterEndpoints()); }

std::string ReleaseRepositoryUrl() { return CurrentUpdaterEndpoints().repository_url; }
std::string ReleasesPageUrl() { return ReleaseRepositoryUrl() + "/releases"; }
std::string ReleaseApiRepositoryUrl() { return CurrentUpdaterEndpoints().api_repository_url; }

// Accepts 1 to 2048 bytes of printable ASCII with no space, none of the listed quote, shell and
// angle characters, and no dot segment.
bool PassesUrlCharacterRule(const std::string& url) {
  if (url.empty() || url.size() > 2048) return false;
  for (char ch : url) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x21 || b > 0x7E) return false;
    switch (ch) {
      case '"': case '$': case '\'': case ';': case '<': case '>': case '\\': case '`': case '|':
        return false;
      default: break;
    }
  }
  return !HasDotSegment(url);
}

// The repository URL must be followed by the end, '/', '?' or '#': with a repository ending
// ".../Zemtar-Vorlix", the URL ".../Zemtar-Vorlix-fork/releases" fails because the next character
// is '-'.
bool IsAllowlistedReleaseUrl(const std::string& url) {
  if (!PassesUrlCharacterRule(url)) return false;
  std::string repo = ReleaseRepositoryUrl();
  if (!StartsWithNoCase(url, repo)) return false;
  if (url.size() == repo.size()) return true;
  char next = url[repo.size()];
  return next == '/' || next == '?' || next == '#';
}

bool IsTrustedDownloadUrl(const std::string& url) {
  if (!PassesUrlCharacterRule(url)) return false;
  const UpdaterEndpoints e = CurrentUpdaterEndpoints();
  // Anything below the repository path, such as its release download links, passes.
  if (StartsWithNoCase(url, e.repository_url + "/")) return true;
  for (const std::string& host : e.trusted_asset_hosts) {
    if (UnderRoot(url, host)) return true;
  }
  return false;
}

bool IsAllowedRedirectUrl(const std::string& url) {
  if (IsTrustedDownloadUrl(url)) return true;
  if (!PassesUrlCharacterRule(url)) return false;
  const UpdaterEndpoints e = CurrentUpdaterEndpoints();
  return StartsWithNoCase(url, e.api_repository_url + "/") || UnderRoot(url, e.redirect_asset_host) ||
         UnderRoot(url, e.source_archive_url);
}

}  // namespace zemtar
