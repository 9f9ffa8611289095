#pragma once

#include <cstdint>
#include <string>

// Version numbers inside free-text release tags, ordered by Semantic
// Versioning 2.0.0 precedence (build metadata ignored).
namespace zemtar {

struct ParsedVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  bool has_prerelease = false;
  std::string prerelease;
  bool valid = false;
};

bool ParseVersion(const std::string& text, ParsedVersion& out);
// -1, 0 or 1 as a ranks below, equal to or above b.
int CompareVersions(const ParsedVersion& a, const ParsedVersion& b);
std::string FormatVersion(const ParsedVersion& version);
bool IsNewerVersion(const std::string& current_tag, const std::string& candidate_tag);

}  // namespace zemtar
