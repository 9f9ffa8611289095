#pragma once

#include <string>
#include <vector>

// The release service's addresses and the three URL allowlists: what may be
// opened in the browser, what may be downloaded, where a request may be
// redirected.
namespace zemtar {

// Where the release service lives. The defaults are the real service; tests
// point every address at a local HTTPS server instead (there is no
// environment variable for this, so a user's environment cannot move them).
struct UpdaterEndpoints {
  std::string repository_url;       // web page of the repository, no trailing "/"
  std::string api_repository_url;   // the repository on the API host, no trailing "/"
  std::vector<std::string> trusted_asset_hosts;  // two roots ending in "/"
  std::string redirect_asset_host;  // root ending in "/", accepted only as a redirect target
  std::string source_archive_url;   // repository on the source-archive host, ending in "/"
  std::string ca_file;              // certificates to trust; empty: the system's store
};

UpdaterEndpoints DefaultUpdaterEndpoints();
UpdaterEndpoints CurrentUpdaterEndpoints();
void SetUpdaterEndpointsForTesting(const UpdaterEndpoints& endpoints);
void ResetUpdaterEndpointsForTesting();

std::string ReleaseRepositoryUrl();
std::string ReleasesPageUrl();
std::string ReleaseApiRepositoryUrl();

// 1..2048 bytes, each 0x21..0x7E and none of " $ ' ; < > \ ` |, and no "."
// or ".." path segment in any spelling (a prefix test on an unnormalised URL
// would otherwise let "repo/../../other" through).
bool PassesUrlCharacterRule(const std::string& url);
bool IsAllowlistedReleaseUrl(const std::string& url);
bool IsTrustedDownloadUrl(const std::string& url);
// The redirect rule: a trusted download URL, or the API repository path,
// the redirect asset host or the source-archive path.
bool IsAllowedRedirectUrl(const std::string& url);

}  // namespace zemtar
