/*
 * Finds a version number inside free-form tag text and orders versions by major, minor, patch and
 * then pre-release identifiers. ParseVersion scans for the first place a version can begin, reads
 * its numbers and an optional pre-release, and ignores any text after them. CompareVersions ranks
 * two parsed results, and IsNewerVersion combines the two steps for raw tags.
 */
#include "updater/version_tags.h"

#include <cctype>
#include <vector>

#include "updater/update_text.h"

namespace zemtar {

namespace {

constexpr uint32_t kMaxNumber = 1000000;

bool IsDigitAt(const std::string& s, size_t i) {
  return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
}

// Reads one or more digits; a value above 1000000 fails.
bool ParseVersionNumber(const std::string& s, size_t& pos, uint32_t& value) {
  if (!IsDigitAt(s, pos)) return false;
  value = 0;
  while (IsDigitAt(s, pos)) {
    value = value * 10 + uint32_t(s[pos] - '0');
    // Because each number is capped at 1000000, value * 10 + 9 stays far below the uint32_t limit
    // and cannot wrap.
    if (value > kMaxNumber) return false;
    ++pos;
  }
  return true;
}

// A start is a 'v' or 'V' followed by a digit and not preceded by a letter or digit, or a digit
// not preceded by a letter whose digit run is followed by '.' and another digit. In "release-v2.0"
// the 'v' at index 8 qualifies and the numbers start at 9; in "build7" nothing qualifies.
bool QualifiesAsStart(const std::string& s, size_t i, size_t& number_start) {
  unsigned char ch = static_cast<unsigned char>(s[i]);
  if ((ch == 'v' || ch == 'V') && IsDigitAt(s, i + 1) &&
      (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
    number_start = i + 1;
    return true;
  }
  if (std::isdigit(ch) && (i == 0 || !std::isalpha(static_cast<unsigned char>(s[i - 1])))) {
    size_t j = i;
    while (IsDigitAt(s, j)) ++j;
    if (j < s.size() && s[j] == '.' && IsDigitAt(s, j + 1)) {
      number_start = i;
      return true;
    }
  }
  return false;
}

// Splits at every dot and keeps empty pieces: "rc.1" gives {"rc", "1"}, and "a..b" gives three
// parts with an empty middle one.
std::vector<std::string> SplitIdentifiers(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

bool IsNumericIdentifier(const std::string& id) {
  if (id.empty()) return false;
  for (char ch : id) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

int CompareBytes(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareIdentifiers(const std::string& a, const std::string& b) {
  bool a_num = IsNumericIdentifier(a);
  bool b_num = IsNumericIdentifier(b);
  if (a_num && b_num) {
    // Numeric identifiers compare by length and then by bytes, so "9" ranks below "10"; a numeric
    // identifier ranks below an alphanumeric one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return CompareBytes(a, b);
  }
  if (a_num != b_num) return a_num ? -1 : 1;
  return CompareBytes(a, b);  // byte order, the shorter of equal prefixes below
}

}  // namespace

bool ParseVersion(const std::string& text, ParsedVersion& out) {
  out = ParsedVersion();
  std::string s = TrimSpace(text);
  if (s.empty()) return false;

  size_t pos = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    size_t start = 0;
    if (QualifiesAsStart(s, i, start)) {
      pos = start;
      break;
    }
  }
  if (pos == std::string::npos) return false;

  ParsedVersion v;
  if (!ParseVersionNumber(s, pos, v.major)) return false;
  // A minor number is required: "v2" alone fails, while "1.2" parses with patch 0.
  if (pos >= s.size() || s[pos] != '.' || !IsDigitAt(s, pos + 1)) return false;
  ++pos;
  if (!ParseVersionNumber(s, pos, v.minor)) return false;
  // A dot after the minor must be followed by a patch, so "1.2." fails.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (!ParseVersionNumber(s, pos, v.patch)) return false;
  }
  if (pos < s.size() && s[pos] == '-') {
    ++pos;
    size_t end = pos;
    while (end < s.size() && s[end] != '+' && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    v.prerelease = s.substr(pos, end - pos);
    v.has_prerelease = !v.prerelease.empty();
  }
  v.valid = true;
  out = std::move(v);
  return true;
}

int CompareVersions(const ParsedVersion& a, const ParsedVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below the same release. When the leading identifiers are equal, the longer
  // list ranks higher: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0.
  if (a.has_prerelease != b.has_prerelease) return a.has_prerelease ? -1 : 1;
  if (!a.has_prerelease) return 0;
  std::vector<std::string> ai = SplitIdentifiers(a.prerelease);
  std::vector<std::string> bi = SplitIdentifiers(b.prerelease);
  for (size_t i = 0; i < ai.size() && i < bi.size(); ++i) {
    int c = CompareIdentifiers(ai[i], bi[i]);
    if (c != 0) return c;
  }
  if (ai.size() != bi.size()) return ai.size() < bi.size() ? -1 : 1;
  return 0;
}

std::string FormatVersion(const ParsedVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (version.has_prerelease && !version.prerelease.empty()) text += "-" + version.prerelease;
  return text;
}

bool IsNewerVersion(const std::string& current_tag, const std::string& candidate_tag) {
  ParsedVersion current;
  ParsedVersion candidate;
  // A tag that cannot be parsed never counts as newer, and an equal version returns false.
  if (!ParseVersion(current_tag, current) || !ParseVersion(candidate_tag, candidate)) return false;
  return CompareVersions(candidate, current) > 0;
}

}  // namespace zemtar
