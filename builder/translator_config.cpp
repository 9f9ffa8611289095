/*
 * Picks the translator configuration that belongs to an executable and reads how many partitions
 * it declares. SelectTranslatorConfig lists CompilerDirectory()/config in sorted order, parses
 * each file through ParseConfig, and keeps those whose [xbe] path ends in the executable's file
 * name; one whose [xbe] entry equals the entry point decoded from the executable's header is
 * returned at once. ReadPartitionCount parses the chosen file again. WholeNumber lets either
 * number be written as an integer, a boolean or a whole float.
 */
#include "builder/translator_config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "base/log.h"
#include "platform/hostfile/regular_file.h"
#include "runtime/xbe_image.h"

namespace {

// Counts above this bound are treated like a missing value; 65536 itself is still accepted.
constexpr uint32_t kMaxPartitions = 65536;

// An integer, a boolean (0 or 1) or a finite floating-point value without a
// fraction; anything else is no value.
std::optional<int64_t> WholeNumber(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  if (const auto* i = node->as_integer()) return i->get();
  if (const auto* b = node->as_boolean()) return b->get() ? 1 : 0;
  if (const auto* f = node->as_floating_point()) {
    const double value = f->get();
    // The 9.2e18 bound keeps the cast inside int64_t's range; NaN and infinities are rejected too,
    // so 3.0 gives 3 and 3.5 gives no value.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18)
      return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

std::optional<toml::table> ParseConfig(const std::filesystem::path& path) {
  std::string text;
  const platform::FileReadResult read = platform::ReadRegularFile(path.string(), text);
  if (read != platform::FileReadResult::kOk) {
    // A missing file is the normal case and is not logged; other read failures are logged at info
    // level.
    if (read != platform::FileReadResult::kMissing) {
      LogPrint(kLogInfo, "Game code: %s ignored: %s", path.string().c_str(), platform::FileReadResultText(read));
    }
    return std::nullopt;
  }
  try {
    return toml::parse(text, path.string());
  } catch (const std::exception&) {
    // A malformed configuration is skipped, silently.
    return std::nullopt;
  }
}

// Zero stands for an unknown entry point: empty bytes and a header ParseXbeHeader rejects both
// give 0, and SelectTranslatorConfig then skips the entry comparison.
uint32_t DecodedEntryPoint(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return 0;
  runtime::XbeImage image;
  std::string error;
  if (!runtime::ParseXbeHeader(image, bytes, error)) return 0;
  return image.entry_point;
}

// The file-name part of a path written on any system: both separators count.
std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::filesystem::path SelectTranslatorConfig(const std::string& xbe_name,
                                             const std::vector<uint8_t>& xbe_bytes) {
  const uint32_t wanted_entry = DecodedEntryPoint(xbe_bytes);
  std::filesystem::path fallback;
  std::error_code ec;
  std::filesystem::directory_iterator it(CompilerDirectory() / "config",
                                         std::filesystem::directory_options::skip_permission_denied, ec);
  // An absent or unreadable config directory gives an empty path, the same answer as no match.
  if (ec) return {};
  // A sorted listing, so the choice does not depend on the file system's order.
  std::vector<std::filesystem::path> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // An iteration error ends the listing but keeps the entries gathered so far.
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (const std::filesystem::path& entry : entries) {
    if (std::filesystem::is_directory(entry, ec)) continue;
    const std::optional<toml::table> config = ParseConfig(entry);
    if (!config) continue;
    const std::string path = (*config)["xbe"]["path"].value_or(std::string());
    // An exact, case-sensitive comparison of the file name: a path of C:\games\default.xbe matches
    // "default.xbe".
    if (FileNamePart(path) != xbe_name) continue;
    if (wanted_entry != 0) {
      const std::optional<int64_t> entry_value = WholeNumber((*config)["xbe"]["entry"].node());
      if (entry_value && *entry_value == int64_t(wanted_entry)) return entry;
    }
    // Only the first name match in sorted order is kept, so later name-only matches never replace
    // it.
    if (fallback.empty()) fallback = entry;
  }
  return fallback;
}

uint32_t ReadPartitionCount(const GameCodeTarget& target) {
  if (target.translator_config.empty()) return 0;
  const std::optional<toml::table> config = ParseConfig(target.translator_config);
  if (!config) return 0;
  const std::optional<int64_t> count = WholeNumber((*config)["xbe"]["partitions"].node());
  if (!count || *count < 0 || *count > kMaxPartitions) return 0;
  return uint32_t(*count);
}
