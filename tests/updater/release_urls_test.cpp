/*
 * Checks the three URL rules the updater uses: which release pages, which direct downloads and
 * which redirect targets are accepted. Table-driven cases run against the default endpoints, and
 * one test swaps in its own endpoints and then restores them. The cases pin matching on a
 * path-segment boundary, case-insensitive scheme, host and repository path, a required https
 * scheme, refusal of spaces, quotes and shell-like characters, refusal of dot segments (plain or
 * percent-encoded), and refusal of over-long URLs.
 */
#include "updater/release_urls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Repository root shared by the tables; most cases append to it, so only the suffix varies between
// rows.
const std::string kRepo = "https://github.com/zemtar-project/Zemtar-Vorlix";

// The "-evil" row shows that a plain string prefix is not enough: the repository path must end at
// a segment boundary, and "/", "?" and "#" all count as one. The 2048-byte row is refused on
// length alone, since its characters are all allowed.
TEST(ReleaseUrlsTest, ReleasePagesMustBeTheRepositoryOrBelowIt) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {kRepo, true},
      {kRepo + "/releases/tag/v1.3.0", true},
      {kRepo + "?tab=readme", true},
      {kRepo + "#top", true},
      {"HTTPS://GITHUB.COM/Zemtar-Project/zemtar-vorlix/releases", true},
      {kRepo + "-evil", false},
      {kRepo + "/releases/tag/v1 3", false},
      {kRepo + "/\"x", false},
      {kRepo + "/a|b", false},
      {kRepo + "/$x", false},
      {kRepo + "/../../other/repo", false},
      {kRepo + "/%2e%2E/other", false},
      {kRepo + "/releases/..", false},
      {"http://github.com/zemtar-project/Zemtar-Vorlix", false},
      {"https://github.com.evil.example/zemtar-project/Zemtar-Vorlix", false},
      {"", false},
      {kRepo + "/" + std::string(2048, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(zemtar::IsAllowlistedReleaseUrl(c.url), c.ok) << c.url;
  // A dot inside a name is not a dot segment.
  EXPECT_TRUE(zemtar::IsAllowlistedReleaseUrl(kRepo + "/releases/download/v1.3.0/Zemtar.win64.zip"));
}

// A bare repository URL is a page, not a download; only the releases/download path under it, or
// anything under an asset host root, passes here. The redirect-only host fails this check, and dot
// segments are refused before any prefix is compared.
TEST(ReleaseUrlsTest, DownloadsComeFromTheRepositoryOrTheAssetHosts) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {kRepo + "/releases/download/v1.3.0/Zemtar-Vorlix-win64.zip", true},
      {kRepo, false},
      {"https://objects.githubusercontent.com/any/path.zip", true},
      {"https://release-assets.githubusercontent.com/x", true},
      {"https://github-releases.githubusercontent.com/x", false},  // redirects only
      {"https://objects.githubusercontent.com.evil.example/x", false},
      {kRepo + "/../../attacker/repo/releases/download/x.zip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zemtar::IsTrustedDownloadUrl(c.url), c.ok) << c.url;
}

// Redirect targets are a wider set: the download hosts, the redirect-only asset host, API paths
// below this repository's releases, and archive URLs for this owner and repository. The API
// repository URL itself is refused.
TEST(ReleaseUrlsTest, RedirectsMayAlsoReachTheApiAndArchiveHosts) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://objects.githubusercontent.com/x", true},
      {"https://api.github.com/repos/zemtar-project/Zemtar-Vorlix/releases/1", true},
      {"https://api.github.com/repos/zemtar-project/Zemtar-Vorlix", false},
      {"https://api.github.com/repos/someone-else/x", false},
      {"https://github-releases.githubusercontent.com/x", true},
      {"https://codeload.github.com/zemtar-project/Zemtar-Vorlix/zip/v1", true},
      {"https://codeload.github.com/someone-else/Zemtar-Vorlix/zip/v1", false},
      {"https://example.org/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zemtar::IsAllowedRedirectUrl(c.url), c.ok) << c.url;
}

// Host roots are prefixes, so an empty one must match nothing rather than every URL, while the
// other root in the same list still works. With the redirect and archive entries cleared, the
// redirect check still accepts URLs under the trusted asset hosts.
TEST(ReleaseUrlsTest, AnEmptyHostRootAcceptsNothing) {
  zemtar::UpdaterEndpoints e = zemtar::DefaultUpdaterEndpoints();
  e.trusted_asset_hosts = {"", "https://objects.githubusercontent.com/"};
  e.redirect_asset_host.clear();
  e.source_archive_url.clear();
  zemtar::SetUpdaterEndpointsForTesting(e);
  EXPECT_FALSE(zemtar::IsTrustedDownloadUrl("https://example.org/x.zip"));
  EXPECT_FALSE(zemtar::IsAllowedRedirectUrl("https://example.org/x.zip"));
  EXPECT_TRUE(zemtar::IsAllowedRedirectUrl("https://objects.githubusercontent.com/x"));
  // Restores the default endpoints so later tests see the real rules; the EXPECTs above don't
  // abort, so this line always runs.
  zemtar::ResetUpdaterEndpointsForTesting();
}

}  // namespace
