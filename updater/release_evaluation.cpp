/*
 * Evaluates release-service JSON into an UpdateStatusSnapshot. EvaluateReleaseResponse parses the
 * text and chooses between a single release object, an array of releases and, when no array entry
 * qualifies, the same array read as tags; EvaluateRelease and EvaluateTags then compare the found
 * version with kCurrentVersion. EvaluateRelease also condenses the release body into at most three
 * short lines and picks the best-scoring zip whose URL passes the download allow-list. Parse
 * failures and server error replies become error snapshots.
 */
#include "updater/release_evaluation.h"

#include <cctype>
#include <vector>

#include "updater/release_urls.h"
#include "updater/update_text.h"
#include "updater/version_tags.h"

namespace zemtar {

namespace {

// Notes longer than this are cut to 257 bytes and given "...", so they stay within 260 bytes.
constexpr size_t kMaxNotesBytes = 260;

// Only the first member with the key is considered; if its value index is out of range the result
// is nullptr even when a later duplicate is valid. The object index must already be in range.
const JsonMember* FindMember(const JsonDocument& d, uint32_t object, const std::string& key) {
  for (const JsonMember& m : d.nodes[object].members) {
    if (m.key == key) return m.value < d.nodes.size() ? &m : nullptr;
  }
  return nullptr;
}

// A missing member or a non-boolean value counts as false.
bool IsBoolTrue(const JsonDocument& d, const JsonMember* m) {
  return m != nullptr && d.nodes[m->value].kind == JsonKind::kBool && d.nodes[m->value].boolean;
}

std::string TrimmedMember(const JsonDocument& d, uint32_t object, const char* key) {
  return TrimSpace(GetStringMember(d, object, key, ""));
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Lines of at least three characters made only of spaces, '*', '-' and '_', such as "---" or "* *
// *", are taken as horizontal rules.
bool IsRuleLine(const std::string& line) {
  if (line.size() < 3) return false;
  for (char ch : line) {
    if (ch != ' ' && ch != '*' && ch != '-' && ch != '_') return false;
  }
  return true;
}

// Strips inline Markdown: "[text](url)" keeps only the text, backticks are dropped, and doubled
// "**" or "__" are removed while single ones stay; then runs of whitespace become one space.
// Example: "See **[docs](x)**  now" becomes "See docs now".
std::string CleanInline(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    char ch = line[i];
    if (ch == '[') {
      size_t close = line.find(']', i + 1);
      // A bracket not followed directly by "(" and a later ")" is copied as ordinary text.
      if (close != std::string::npos && close + 1 < line.size() && line[close + 1] == '(') {
        size_t paren = line.find(')', close + 2);
        if (paren != std::string::npos) {
          out += line.substr(i + 1, close - i - 1);
          i = paren + 1;
          continue;
        }
      }
    }
    if (ch == '`') {
      ++i;
      continue;
    }
    if ((ch == '*' || ch == '_') && i + 1 < line.size() && line[i + 1] == ch) {
      i += 2;
      continue;
    }
    out.push_back(ch);
    ++i;
  }
  std::string collapsed;
  bool in_space = false;
  for (char c : out) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      in_space = true;
      continue;
    }
    // A space is added only before the next non-space character, so leading and trailing
    // whitespace vanish.
    if (in_space && !collapsed.empty()) collapsed.push_back(' ');
    in_space = false;
    collapsed.push_back(c);
  }
  return TrimSpace(collapsed);
}

// Walks the body line by line and keeps at most three lines of prose, joined with newlines.
std::string SummariseNotes(const std::string& body, const std::string& tag, const std::string& name) {
  std::vector<std::string> kept;
  const std::string lower_tag = ToLowerAscii(tag);
  const std::string lower_name = ToLowerAscii(name);
  size_t start = 0;
  while (start < body.size() && kept.size() < 3) {
    size_t end = body.find('\n', start);
    std::string line = TrimSpace(body.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? body.size() : end + 1;
    if (line.empty()) continue;
    // Only the fence or comment line itself is dropped; lines between fences are handled like any
    // other line.
    if (line.rfind("```", 0) == 0 || line.rfind("<!--", 0) == 0 || IsRuleLine(line)) continue;
    // Quote and heading markers in any mix, as in "> ## Fixes", are removed with the spaces after
    // them, then one bullet marker "- ", "* " or "+ ".
    size_t skip = 0;
    while (skip < line.size() && (line[skip] == '>' || line[skip] == '#')) ++skip;
    while (skip < line.size() && std::isspace(static_cast<unsigned char>(line[skip]))) ++skip;
    line = line.substr(skip);
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
      line = line.substr(2);
    }
    line = TrimSpace(line);
    if (line.empty()) continue;
    std::string cleaned = CleanInline(line);
    if (cleaned.empty()) continue;
    std::string lower = ToLowerAscii(cleaned);
    // Generic headings are compared after cleaning and lowercasing, so "## What's New" is skipped.
    if (lower == "what's new" || lower == "whats new" || lower == "changelog" || lower == "release notes" ||
        lower == "highlights") {
      continue;
    }
    // A line that only repeats the tag or the release name is skipped.
    if (lower == lower_tag || lower == lower_name) continue;
    // Lines longer than 64 characters that mention sha256 are taken as checksum listings and
    // skipped.
    if (Contains(lower, "sha256") && cleaned.size() > 64) continue;
    kept.push_back(cleaned);
  }
  std::string notes;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) notes.push_back('\n');
    notes += kept[i];
  }
  if (notes.size() > kMaxNotesBytes) {
    // 257 bytes leave room for the three dots within the 260-byte limit; trailing whitespace is
    // trimmed before the dots.
    notes.resize(257);
    while (!notes.empty() && std::isspace(static_cast<unsigned char>(notes.back()))) notes.pop_back();
    notes += "...";
  }
  // With nothing kept, the release name is used when it differs from the tag, otherwise a fixed
  // sentence.
  if (notes.empty()) {
    notes = ToLowerAscii(name) != ToLowerAscii(tag)
                ? name
                : "A new release of Zemtar: The Quellmark Vorlix is available on GitHub.";
  }
  return notes;
}

// Scores a lowercased asset name; 0 means it is never chosen. Example: "zemtar-linux-launcher.zip"
// scores 100, "zemtar-linux.zip" 90, "zemtar-1.3.zip" 80, while "zemtar-src.zip" and
// "zemtar-linux.tar.gz" score 0.
int ScoreAssetName(const std::string& lower) {
  if (Contains(lower, "source") || Contains(lower, "-src") || Contains(lower, "symbols") || Contains(lower, "debug")) {
    return 0;
  }
  if (!EndsWith(lower, ".zip")) return 0;
  // This program runs on Linux: another system's archive could never start
  // here, and one named for Linux is taken as the Windows build takes its own.
  if (Contains(lower, "win64") || Contains(lower, "win-x64") || Contains(lower, "windows") ||
      Contains(lower, "macos") || Contains(lower, "darwin")) {
    return 0;
  }
  // Launcher builds rank above plain Linux builds.
  if (Contains(lower, "linux")) return Contains(lower, "launcher") ? 100 : 90;
  if (Contains(lower, "zemtar")) return 80;
  return 0;
}

bool IsHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char ch : text) {
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

// Keeps the asset with the strictly highest score, so the first of equal scores wins; best starts
// at 0, so a zero score is never taken. An asset whose URL fails the allow-list is skipped without
// raising best.
void ChooseArchive(const JsonDocument& d, uint32_t release, UpdateStatusSnapshot& s) {
  const JsonMember* assets = FindMember(d, release, "assets");
  if (assets == nullptr || d.nodes[assets->value].kind != JsonKind::kArray) return;
  int best = 0;
  for (uint32_t item : d.nodes[assets->value].items) {
    if (item >= d.nodes.size() || d.nodes[item].kind != JsonKind::kObject) continue;
    std::string name = TrimmedMember(d, item, "name");
    std::string url = TrimmedMember(d, item, "browser_download_url");
    int score = ScoreAssetName(ToLowerAscii(name));
    if (score <= best || !IsTrustedDownloadUrl(url)) continue;
    s.asset_name = name;
    s.asset_url = url;
    const JsonMember* size = FindMember(d, item, "size");
    // A missing or non-numeric size is stored as 0.
    s.asset_size = size != nullptr && d.nodes[size->value].kind == JsonKind::kNumber ? d.nodes[size->value].number : 0;
    std::string digest = ToLowerAscii(TrimmedMember(d, item, "digest"));
    // The digest may carry a "sha256:" prefix; anything other than exactly 64 hex digits after it
    // leaves asset_sha256 empty.
    if (digest.rfind("sha256:", 0) == 0) digest = digest.substr(7);
    s.asset_sha256 = IsHexDigest(digest) ? digest : "";
    s.self_update_possible = true;
    best = score;
  }
}

// A tag that yields a URL failing the allow-list, such as one containing a quote or a tag of "..",
// falls back to the plain releases page.
std::string TagPageUrl(const std::string& tag) {
  std::string url = ReleasesPageUrl() + "/tag/" + tag;
  return IsAllowlistedReleaseUrl(url) ? url : ReleasesPageUrl();
}

}  // namespace

// The tag comes from tag_name, else from name; with neither, the release counts as up to date.
UpdateStatusSnapshot EvaluateRelease(const JsonDocument& d, uint32_t release, bool manual) {
  std::string tag = TrimmedMember(d, release, "tag_name");
  if (tag.empty()) tag = TrimmedMember(d, release, "name");
  if (tag.empty()) return MakeUpToDateSnapshot(manual, "");

  ParsedVersion latest;
  if (!ParseVersion(tag, latest)) {
    return MakeErrorSnapshot(manual, "Could not parse version tag '" + tag + "' from GitHub release.");
  }
  ParsedVersion current;
  ParseVersion(kCurrentVersion, current);

  UpdateStatusSnapshot s;
  s.manual = manual;
  s.latest_version = FormatVersion(latest);
  s.latest_tag = tag;
  // A name that is missing or only whitespace falls back to the tag.
  s.release_name = TrimSpace(GetStringMember(d, release, "name", tag));
  if (s.release_name.empty()) s.release_name = tag;

  std::string html_url = TrimmedMember(d, release, "html_url");
  // html_url is used only when it lies under the repository URL; otherwise the tag page is built.
  s.release_page_url = IsAllowlistedReleaseUrl(html_url) ? html_url : TagPageUrl(tag);
  s.release_notes = SummariseNotes(GetStringMember(d, release, "body", ""), tag, s.release_name);
  // The archive is chosen before the comparison, so the asset fields stay filled even when the
  // release turns out not to be newer.
  ChooseArchive(d, release, s);

  // Equal versions count as up to date; self_update_possible is then cleared so no archive is
  // offered.
  if (CompareVersions(latest, current) <= 0) {
    s.state = UpdateState::UpToDate;
    s.self_update_possible = false;
    s.status_message = "You are running the latest version (v1.2.3).";
  } else {
    s.state = UpdateState::UpdateAvailable;
    s.status_message = "Update available: " + tag + " (current: v1.2.3).";
  }
  return s;
}

// Picks the highest parseable version among the tag objects' "name" values; on equal versions the
// first wins and unparseable names are skipped. No archive is chosen and the notes are a fixed
// sentence.
UpdateStatusSnapshot EvaluateTags(const JsonDocument& d, uint32_t array, bool manual) {
  bool have_best = false;
  ParsedVersion best;
  std::string best_tag;
  for (uint32_t item : d.nodes[array].items) {
    if (item >= d.nodes.size() || d.nodes[item].kind != JsonKind::kObject) continue;
    std::string tag = TrimmedMember(d, item, "name");
    ParsedVersion version;
    if (!ParseVersion(tag, version)) continue;
    if (!have_best || CompareVersions(version, best) > 0) {
      have_best = true;
      best = version;
      best_tag = tag;
    }
  }
  // No parseable tag at all is reported as up to date with an empty tag.
  if (!have_best) return MakeUpToDateSnapshot(manual, "");
  ParsedVersion current;
  ParseVersion(kCurrentVersion, current);
  if (CompareVersions(best, current) <= 0) return MakeUpToDateSnapshot(manual, best_tag);

  UpdateStatusSnapshot s;
  s.manual = manual;
  s.state = UpdateState::UpdateAvailable;
  s.latest_version = FormatVersion(best);
  s.latest_tag = best_tag;
  s.release_name = best_tag;
  s.release_notes = "New tagged release " + best_tag + " is available on GitHub.";
  s.release_page_url = TagPageUrl(best_tag);
  s.status_message = "Update available: " + best_tag + " (current: v1.2.3).";
  return s;
}

UpdateStatusSnapshot EvaluateReleaseResponse(const std::string& text, bool manual) {
  JsonCursor cursor{text.data(), text.size(), 0};
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) cursor.pos = 3;
  JsonDocument d;
  if (!ParseJsonDocument(cursor, d) || d.root >= d.nodes.size()) {
    return MakeErrorSnapshot(manual, "Invalid JSON payload from release server.");
  }
  const JsonNode& root = d.nodes[d.root];
  if (root.kind == JsonKind::kArray) {
    // An empty list means nothing is published.
    if (root.items.empty()) return MakeUpToDateSnapshot(manual, "");
    for (uint32_t item : root.items) {
      if (item >= d.nodes.size() || d.nodes[item].kind != JsonKind::kObject) continue;
      const JsonMember* tag = nullptr;
      for (const JsonMember& m : d.nodes[item].members) {
        if (m.key == "tag_name") {
          tag = &m;
          break;
        }
      }
      // An entry qualifies with a tag_name member of any type and a draft member not set to true.
      if (tag == nullptr || IsBoolTrue(d, FindMember(d, item, "draft"))) continue;
      return EvaluateRelease(d, item, manual);
    }
    // No entry qualified, so the same array is read as tags by their "name" members.
    return EvaluateTags(d, d.root, manual);
  }
  if (root.kind == JsonKind::kObject) {
    // An empty object goes to EvaluateRelease, which finds no tag and reports up to date.
    if (root.members.empty()) return EvaluateRelease(d, d.root, manual);
    const JsonMember* message = FindMember(d, d.root, "message");
    bool has_tag_name = false;
    for (const JsonMember& m : root.members) has_tag_name |= m.key == "tag_name";
    // A string "message" without tag_name is an error reply; one mentioning "not found" is taken
    // to mean no release exists.
    if (message != nullptr && d.nodes[message->value].kind == JsonKind::kString && !has_tag_name) {
      const std::string& text_message = d.nodes[message->value].text;
      if (Contains(ToLowerAscii(text_message), "not found")) return MakeUpToDateSnapshot(manual, "");
      return MakeErrorSnapshot(manual, "GitHub API: " + text_message);
    }
    // A draft returned as the latest release is not offered.
    if (IsBoolTrue(d, FindMember(d, d.root, "draft"))) return MakeUpToDateSnapshot(manual, "");
    return EvaluateRelease(d, d.root, manual);
  }
  // Roots that are strings, numbers, booleans or null end here.
  return MakeErrorSnapshot(manual, "Unexpected release response format.");
}

}  // namespace zemtar
