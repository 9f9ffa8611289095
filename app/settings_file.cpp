/*
 * Loads the settings file into the process's one settings record, applies the run-only overrides,
 * and writes the record back. LoadSettings first runs the file step: it reads the bytes, rejects
 * key paths nested too deep, parses, logs values of the wrong type, then reads the root keys, the
 * title's extra keys and the title's own sections. After that it snapshots the sixteen overridable
 * keys and lets the environment and the command line change them. SaveSettings builds a fresh
 * table from the saved value of each key and lays it over the document as last loaded. It keeps
 * the old text's comments where EditSettingsText can, replaces the file and parses the result
 * again. The loaded document and text, the broken-file record, the last written ticket and the
 * last error are shared, and all of them are guarded by save_mutex.
 */
#include "app/settings_file.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <sstream>

#include "base/log.h"
#include "app/settings_detail.h"
#include "app/settings_document.h"
#include "app/settings_text.h"
#include "audio/output_settings.h"
#include "platform/atomic_file/atomic_file.h"
#include "platform/hostfile/regular_file.h"
#include "title/game_descriptor.h"

using settings_detail::FindName;
using settings_detail::FpsCapInRange;

namespace {

// Saves build their table without a lock (the title's save callback takes
// locks of its own) and are serialised for the write: a save whose table is
// older than the last one written is dropped.
std::mutex save_mutex;
// Each save draws the next ticket before it builds its table, so tickets order saves by the moment
// they started.
std::atomic<uint64_t> save_tickets{0};
// Ticket of the save whose text is on disk now. A save that draws 5 after another drew 6 and wrote
// finds 5 < 6 and writes nothing.
uint64_t last_written_ticket = 0;  // guarded by save_mutex

// A settings file that did not parse and is not yet kept as "<name>.bad",
// or (no bytes) one that exists but could not be read, which no save may
// replace during this run.
struct BrokenFile {
  // The settings file as SettingsPath gave it; the kept copy goes to this path plus ".bad".
  std::filesystem::path path;
  // Empty when the file could not be read at all; KeepBrokenFileLocked then fails for the rest of
  // the run, so no save replaces it.
  std::optional<std::string> bytes;
};
std::optional<BrokenFile> unsaved_broken_file;  // guarded by save_mutex

// The document as last loaded or saved, and its text: a save writes what
// the writers build over it (SettingsDocument), so keys and sections the
// program does not own survive, and the text's comments and layout with
// them.
std::optional<toml::table> loaded_document;  // guarded by save_mutex
// The exact text that loaded_document was parsed from; EditSettingsText edits it in place. It is
// left empty when no text matches the document.
std::string loaded_text;                     // guarded by save_mutex

// "settings.toml" becomes "settings.toml.bad" by appending to the whole path, not by swapping the
// extension.
std::filesystem::path BadFilePath(const std::filesystem::path& path) {
  std::filesystem::path bad = path;
  bad += ".bad";
  return bad;
}

// Keeps the broken file beside itself before anything replaces it. False
// while it could not be kept.
bool KeepBrokenFileLocked() {
  // Caller holds save_mutex. True when nothing is waiting to be kept, so the common save path
  // passes straight through.
  if (!unsaved_broken_file) return true;
  if (!unsaved_broken_file->bytes) {
    LogPrint(kLogError, "settings: %s could not be read", unsaved_broken_file->path.c_str());
    return false;
  }
  std::string error;
  if (!platform::ReplaceFileContents(BadFilePath(unsaved_broken_file->path),
                                     *unsaved_broken_file->bytes, &error)) {
    LogPrint(kLogError, "settings: cannot keep the unreadable settings file: %s", error.c_str());
    return false;
  }
  LogPrint(kLogInfo, "settings: kept the unreadable settings file as %s",
           BadFilePath(unsaved_broken_file->path).c_str());
  // Cleared only after the copy is written; a failed write leaves it set, so the next save tries
  // again before it writes.
  unsaved_broken_file.reset();
  return true;
}

// The file's bytes as they are (no newline translation).
// Only a regular file: a FIFO would block the start, a folder reads nothing.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
  // Any result other than kOk counts as unreadable, and the caller then marks the file as one no
  // save may replace.
  return platform::ReadRegularFile(path.string(), bytes) == platform::FileReadResult::kOk;
}

// Deepest key path (dotted key or table header) a settings file may hold:
// the parser recurses once per part, and a crafted file of a few hundred KB
// of dots would overflow the stack. Real files go two or three deep.
constexpr int kMaxKeyParts = 64;

// The largest number of dots in one key path outside strings and comments.
// Reads the text as TOML's lexer would for that purpose only: strings of the
// four kinds and comments are skipped, and any character that cannot sit in
// a key path ends the run.
int DeepestKeyPath(std::string_view text) {
  // Counts dots, not parts: "a.b.c = 1" gives a run of 2. Dots inside values such as 1.5 also
  // count, so the result can only overstate the depth.
  int deepest = 0;
  int run = 0;
  size_t i = 0;
  // Compares by character: this runs over every byte of the file.
  const auto at = [&](size_t pos, char quote, size_t count) {
    // True only when `count` copies of `quote` start at pos. The bounds check stops a closing
    // triple quote near the end of the text from being read past the end.
    if (pos + count > text.size()) return false;
    for (size_t k = 0; k < count; ++k)
      if (text[pos + k] != quote) return false;
    return true;
  };
  const auto skip_string = [&](char quote, size_t count, bool escapes) {
    i += count;
    while (i < text.size() && !at(i, quote, count)) {
      // In basic strings a backslash also skips the next character, so \" does not end the string.
      if (escapes && text[i] == '\\') ++i;
      // A one-line string that meets a newline stops skipping. The main loop then sees the '\n',
      // which resets the run.
      if (count == 1 && i < text.size() && text[i] == '\n') return;  // the parser reports it
      ++i;
    }
    // Steps over the closing quotes. At the end of the text this can pass text.size(), which the
    // main loop's condition absorbs.
    i += count;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // Three quotes in a row open a multi-line string, which ends only at three more of the same
      // quote.
      const size_t count = at(i, c, 3) ? 3 : 1;
      skip_string(c, count, c == '"');
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else {
      // Spaces and tabs are counted as key characters because "a . b" is a valid dotted key; '=',
      // brackets and newlines end the run.
      const bool key_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '_' || c == '-' || c == ' ' || c == '\t';
      if (c == '.') {
        deepest = std::max(deepest, ++run);
      } else if (!key_char) {
        run = 0;
      }
      ++i;
    }
  }
  return deepest;
}

// Reading rules: a missing key or an unusable value leaves the field.
uint32_t ReadUnsigned(const toml::node* node, uint32_t current) {
  if (node == nullptr) return current;
  if (const auto* i = node->as_integer()) {
    const int64_t v = i->get();
    // Negative numbers and numbers above 4294967295 keep the current value rather than wrapping,
    // so width = -1 leaves the width as it was.
    return v >= 0 && v <= UINT32_MAX ? static_cast<uint32_t>(v) : current;
  }
  if (const auto* f = node->as_floating_point()) {
    const double v = f->get();
    // Accepts only whole floats: 3.0 gives 3, while 3.5, inf and nan keep the current value.
    if (std::isfinite(v) && std::floor(v) == v && v >= 0.0 && v <= 4294967295.0) {
      return static_cast<uint32_t>(v);
    }
    return current;
  }
  // A boolean maps to 1 or 0, so aspect-like flags written as true still load into numeric fields.
  if (const auto* b = node->as_boolean()) return b->get() ? 1 : 0;
  return current;
}

bool ReadBool(const toml::node* node, bool current) {
  if (node == nullptr) return current;
  if (const auto* b = node->as_boolean()) return b->get();
  // Any nonzero integer counts as true, so vsync = 2 loads as true.
  if (const auto* i = node->as_integer()) return i->get() != 0;
  return current;
}

void ReadText(const toml::node* node, SettingText& field) {
  if (node == nullptr) return;
  // Any type other than a string, arrays included, leaves the field untouched.
  if (const auto* s = node->as_string()) field = s->get();
}

// Null when the key is missing or is not a string. The enumeration keys below are then skipped
// rather than reset.
const std::string* StringAt(const toml::table& root, std::string_view key) {
  const toml::node* node = root.get(key);
  const auto* s = node != nullptr ? node->as_string() : nullptr;
  return s != nullptr ? &s->get() : nullptr;
}

// iso_path keeps the path's bytes exactly: a path that is not UTF-8 (TOML
// strings must be) is written as an array of its bytes.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. Any other lead byte, such as a stray continuation byte, fails.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    // Masks off the length bits of the lead byte. For 0xC3 0xA9 with n = 2 the mask is 0x1F,
    // giving 0x03, and then 0x03 << 6 | 0x29 = 0xE9.
    uint32_t code = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = code << 6 | (d & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (0xC0 0x80 decodes to 0, below 0x80), values above U+10FFFF, and
    // UTF-16 surrogates.
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

void ReadPath(const toml::node* node, SettingText& field) {
  if (node == nullptr) return;
  if (const auto* s = node->as_string()) {
    field = s->get();
    return;
  }
  const auto* bytes = node->as_array();
  if (bytes == nullptr) return;
  std::string path;
  for (const toml::node& b : *bytes) {
    const auto* i = b.as_integer();
    // Each element must be an integer from 1 to 255. One bad element abandons the whole array and
    // keeps the current path.
    if (i == nullptr || i->get() < 1 || i->get() > 255) return;
    path += static_cast<char>(i->get());
  }
  field = path;
}

// What each root key takes; a value of another type is logged and the
// current value stays.
enum class ValueKind { kUnsigned, kBool, kText, kPath };
struct RootKey {
  std::string_view key;
  ValueKind kind;
};
// One entry for each of the 27 root fields of Settings. The table is used only to log values whose
// type cannot be read; the reading itself happens in ReadRootKeys.
constexpr RootKey kRootKeys[] = {
    {"display_mode", ValueKind::kText},       {"monitor", ValueKind::kText},
    {"gpu_adapter", ValueKind::kText},        {"width", ValueKind::kUnsigned},
    {"height", ValueKind::kUnsigned},         {"render_percent", ValueKind::kUnsigned},
    {"fps_cap", ValueKind::kUnsigned},        {"vsync", ValueKind::kBool},
    {"present_mode", ValueKind::kText},       {"hardware_preset", ValueKind::kText},
    {"upscaler", ValueKind::kText},           {"upscale_quality", ValueKind::kText},
    {"upscale_sharpness", ValueKind::kUnsigned}, {"dlss_preset", ValueKind::kText},
    {"aspect_correct_render", ValueKind::kBool}, {"skip_launcher", ValueKind::kBool},
    {"controller_xinput_compat", ValueKind::kBool}, {"anisotropic_filtering", ValueKind::kUnsigned},
    {"custom_textures", ValueKind::kBool},    {"dump_textures", ValueKind::kBool},
    {"texture_dump_format", ValueKind::kUnsigned}, {"join_ip", ValueKind::kText},
    {"iso_path", ValueKind::kPath},           {"audio_output", ValueKind::kUnsigned},
    {"master_volume", ValueKind::kUnsigned},  {"audio_mute", ValueKind::kBool},
    {"mute_unfocused", ValueKind::kBool},
};

bool Usable(const toml::node& node, ValueKind kind) {
  switch (kind) {
    // Decodes twice with different fallbacks: if the results differ, the fallback was used. For -5
    // the results are 1 and 2, so it is unusable; for 3.0 both are 3.
    case ValueKind::kUnsigned: return ReadUnsigned(&node, 1) == ReadUnsigned(&node, 2);
    case ValueKind::kBool: return node.is_boolean() || node.is_integer();
    case ValueKind::kText: return node.is_string();
    // Only the type is checked here; an unknown name in a string or a bad array element is not
    // reported by this pass.
    case ValueKind::kPath: return node.is_string() || node.is_array();
  }
  return false;
}

void LogUnusableValues(const toml::table& root) {
  for (const RootKey& key : kRootKeys) {
    const toml::node* node = root.get(key.key);
    if (node == nullptr || Usable(*node, key.kind)) continue;
    std::ostringstream shown;
    shown << toml::toml_formatter{*node};
    // Cuts the shown value at 80 characters so a huge array or table stays one short log line.
    std::string value = shown.str().substr(0, 80);
    LogPrint(kLogError, "settings: %.*s = %s is not usable; the current value stays",
             static_cast<int>(key.key.size()), key.key.data(), value.c_str());
  }
}

void ReadRootKeys(const toml::table& root, Settings& s) {
  const auto at = [&](std::string_view key) { return root.get(key); };

  // An unknown display mode name keeps the current mode.
  if (const std::string* name = StringAt(root, "display_mode")) {
    // The file's names are case-sensitive, unlike the command line's.
    const int index = FindName(DisplayModeNames, *name);
    if (index >= 0) s.display_mode = static_cast<DisplayMode>(index);
  }
  ReadText(at("monitor"), s.monitor);
  ReadText(at("gpu_adapter"), s.gpu_adapter);
  s.width = ReadUnsigned(at("width"), s.width);
  s.height = ReadUnsigned(at("height"), s.height);
  // Out-of-range percentages are pulled to the nearest bound: 20 loads as 33 and 250 loads as 200.
  s.render_percent = std::clamp(ReadUnsigned(at("render_percent"), s.render_percent), 33u, 200u);
  s.fps_cap = FpsCapInRange(ReadUnsigned(at("fps_cap"), s.fps_cap));
  s.vsync = ReadBool(at("vsync"), s.vsync);
  if (const std::string* name = StringAt(root, "present_mode")) {
    ParsePresentMode(*name);
  } else {
    // Files without present_mode take it from vsync: vsync = false selects vrr, and true selects
    // auto.
    s.present_mode = s.vsync ? kPresentAuto : kPresentVrr;
  }
  if (const std::string* name = StringAt(root, "hardware_preset")) {
    ParseHardwarePreset(*name, s.hardware_preset);
  }
  if (const std::string* name = StringAt(root, "upscaler")) ParseUpscaler(*name);
  if (const std::string* name = StringAt(root, "upscale_quality")) {
    ParseUpscaleQuality(*name);
  } else if (s.render_percent != 100) {
    s.upscale_quality = kQualityCustom;
  }
  s.upscale_sharpness = std::min(ReadUnsigned(at("upscale_sharpness"), s.upscale_sharpness), 100u);
  if (const std::string* name = StringAt(root, "dlss_preset")) ParseDlssPreset(*name);
  s.aspect_correct_render = ReadBool(at("aspect_correct_render"), s.aspect_correct_render);
  s.skip_launcher = ReadBool(at("skip_launcher"), s.skip_launcher);
  s.controller_xinput_compat = ReadBool(at("controller_xinput_compat"), s.controller_xinput_compat);
  s.anisotropic_filtering = ReadUnsigned(at("anisotropic_filtering"), s.anisotropic_filtering);
  s.custom_textures = ReadBool(at("custom_textures"), s.custom_textures);
  s.dump_textures = ReadBool(at("dump_textures"), s.dump_textures);
  // Collapses any nonzero format to 1 (DDS), so texture_dump_format = 7 loads as 1.
  s.texture_dump_format = ReadUnsigned(at("texture_dump_format"), s.texture_dump_format) != 0;
  ReadText(at("join_ip"), s.join_ip);
  ReadPath(at("iso_path"), s.iso_path);
  // audio_output above 3 loads as 3, and master_volume above 100 as 100.
  s.audio_output = std::min(ReadUnsigned(at("audio_output"), s.audio_output), 3u);
  s.master_volume = std::min(ReadUnsigned(at("master_volume"), s.master_volume), 100u);
  s.audio_mute = ReadBool(at("audio_mute"), s.audio_mute);
  s.mute_unfocused = ReadBool(at("mute_unfocused"), s.mute_unfocused);
}

void ReadExtraKeys(const toml::table& root) {
  // An extra key with a bool target is read as a bool; otherwise a uint target is read as
  // unsigned. An entry with neither pointer is skipped.
  for (const ExtraSettingDesc& extra : GetGameDescriptor().extra_settings) {
    const toml::node* node = root.get(extra.key);
    if (extra.bool_value != nullptr) {
      *extra.bool_value = ReadBool(node, *extra.bool_value);
    } else if (extra.uint_value != nullptr) {
      *extra.uint_value = ReadUnsigned(node, *extra.uint_value);
    }
  }
}

// The file step of loading: the record's root keys, the extra keys and the
// title's sections. A file that does not parse leaves everything as it was.
void LoadSettingsFile() {
  {
    // Clears the previous load's document and broken-file state so that a reload never edits or
    // protects text from an earlier file.
    std::lock_guard lock(save_mutex);
    unsaved_broken_file.reset();
    loaded_document.reset();
    loaded_text.clear();
  }
  const std::filesystem::path path = SettingsPath();
  // A save killed mid-write leaves its temporary beside the file for ever.
  if (const size_t stale = platform::RemoveStaleTemporariesOf(path))
    LogPrint(kLogInfo, "settings: removed %zu unfinished save(s) beside %s", stale, path.c_str());
  std::error_code ec;
  // A missing file returns with no document, so the first save writes the fresh table as new text.
  // An error from exists is treated the same way.
  if (!std::filesystem::exists(path, ec)) return;
  std::string text;
  if (!ReadWholeFile(path, text)) {
    LogPrint(kLogError, "settings: cannot read %s; running on defaults", path.c_str());
    std::lock_guard lock(save_mutex);
    unsaved_broken_file = BrokenFile{path, std::nullopt};
    return;
  }

  // Checked before toml::parse, whose recursion the nested keys would otherwise drive. The text is
  // then kept as ".bad" just like a parse failure.
  if (DeepestKeyPath(text) >= kMaxKeyParts) {
    LogPrint(kLogError, "settings: cannot parse %s: keys nested more than %d deep; running on defaults",
             path.c_str(), kMaxKeyParts);
    std::lock_guard lock(save_mutex);
    unsaved_broken_file = BrokenFile{path, std::move(text)};
    KeepBrokenFileLocked();
    return;
  }
  toml::table root;
  try {
    root = toml::parse(text, path.string());
  } catch (const toml::parse_error& e) {
    LogPrint(kLogError, "settings: cannot parse %s at line %u, column %u: %.*s; running on defaults",
             path.c_str(), e.source().begin.line, e.source().begin.column,
             static_cast<int>(e.description().size()), e.description().data());
    std::lock_guard lock(save_mutex);
    unsaved_broken_file = BrokenFile{path, std::move(text)};
    // If keeping the copy fails here, unsaved_broken_file stays set, and every save retries the
    // copy before it writes anything.
    KeepBrokenFileLocked();
    return;
  }
  LogUnusableValues(root);
  ReadRootKeys(root, GetSettings());
  ReadExtraKeys(root);
  // The title's callback reads the same parsed root before it is moved into loaded_document below.
  if (auto load = GetGameDescriptor().load_settings) load(&root);
  std::lock_guard lock(save_mutex);
  loaded_document = std::move(root);
  loaded_text = std::move(text);
}

template <size_t N, typename Enum>
std::string_view NameOf(const std::array<std::string_view, N>& names, const char* key, Enum value,
                        Enum fallback) {
  // Writes the fallback's name instead of indexing out of range; an upscaler holding 12 is written
  // as "fsr1".
  if (static_cast<uint32_t>(value) < N) return names[value];
  LogPrint(kLogError, "settings: %s holds %u, which has no name; writing %s", key,
           static_cast<unsigned>(value), names[fallback].data());
  return names[fallback];
}

template <typename T, typename U>
T Saved(const SettingsOverride<T>& key, const U& live) {
  // An overridden key saves the value the file step left. T(live) builds the saved type from the
  // live field, so a SettingText field yields a SettingText.
  return key.overridden ? key.file_copy : T(live);
}

toml::table DocumentToSaveLocked(const toml::table& fresh) {
  return SettingsDocument(loaded_document ? &*loaded_document : nullptr, fresh,
                          GetGameDescriptor().save_settings_keys);
}

}  // namespace

// Precedence: a non-empty XBE_SETTINGS_PATH, then --settings <path> or --settings=<path> (11 is
// the length of "--settings="), and finally the settings file next to the executable.
std::filesystem::path SettingsPath() {
  const char* env = std::getenv("XBE_SETTINGS_PATH");
  if (env != nullptr && env[0] != 0) return env;
  const std::vector<WideString> args = SplitCommandLine(RawCommandLine());
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == u"--settings" && i + 1 < args.size()) return WideToUtf8(args[i + 1]);
    if (args[i].starts_with(u"--settings=")) return WideToUtf8(args[i].substr(11));
  }
  return ExeDirectory() / GetGameDescriptor().settings_file;
}

void LoadSettings() {
  LoadSettingsFile();

  Settings& s = GetSettings();
  const std::vector<WideString> args = SplitCommandLine(RawCommandLine());
  {
    std::lock_guard lock(settings_detail::OverridesMutex());
    SettingsOverrides& o = settings_detail::Overrides();
    // Clamped before the snapshot, so the fps_cap file copy that saves fall back to is always
    // within 2..60.
    s.fps_cap = FpsCapInRange(s.fps_cap);
    // Each file copy records the value as the file step left it, with overridden cleared. The two
    // calls below then set overridden on the keys they change.
    o.display_mode = {false, s.display_mode};
    o.width = {false, s.width};
    o.height = {false, s.height};
    o.skip_launcher = {false, s.skip_launcher};
    o.fps_cap = {false, s.fps_cap};
    o.vsync = {false, s.vsync};
    o.present_mode = {false, s.present_mode};
    o.gpu_adapter = {false, s.gpu_adapter};
    o.hardware_preset = {false, s.hardware_preset};
    o.upscaler = {false, s.upscaler};
    o.upscale_quality = {false, s.upscale_quality};
    o.render_percent = {false, s.render_percent};
    o.upscale_sharpness = {false, s.upscale_sharpness};
    o.dlss_preset = {false, s.dlss_preset};
    o.aspect_correct_render = {false, s.aspect_correct_render};
    o.anisotropic_filtering = {false, s.anisotropic_filtering};

    settings_detail::ApplyEnvironmentOverrides(o);
    settings_detail::ApplyCommandLineOverrides(o, args);
  }
  // --query-pacing reports what an uncapped request would give.
  bool query_pacing = false;
  for (size_t i = 1; i < args.size(); ++i) query_pacing = query_pacing || args[i] == u"--query-pacing";
  // With --query-pacing an fps_cap set by the overrides stays out of range for this run.
  // BuildSettingsTable still clamps it when saving, so 0 is written as 60.
  if (!query_pacing) s.fps_cap = FpsCapInRange(s.fps_cap);

  // Pushes the loaded audio settings to the audio module once, after everything else is in place.
  audio::SetAudioOutputMode(static_cast<int32_t>(s.audio_output));
  audio::SetMasterVolume(static_cast<float>(s.master_volume) / 100.0f);
  audio::SetAudioMute(s.audio_mute);
}

toml::table BuildSettingsTable() {
  const Settings& s = GetSettings();
  toml::table root;
  {
    // Held while building the record's part of the table, so each overridden flag and its file
    // copy are read as one pair. The live numeric fields themselves are read without a lock.
    std::lock_guard lock(settings_detail::OverridesMutex());
    const SettingsOverrides& o = settings_detail::Overrides();
    const auto put_uint = [&](std::string_view key, uint32_t v) {
      root.insert_or_assign(key, static_cast<int64_t>(v));
    };
    root.insert_or_assign("display_mode",
                          NameOf(DisplayModeNames, "display_mode",
                                 Saved(o.display_mode, s.display_mode), kDisplayBorderless));
    root.insert_or_assign("monitor", s.monitor.Get());
    root.insert_or_assign("gpu_adapter", Saved(o.gpu_adapter, s.gpu_adapter).Get());
    put_uint("width", Saved(o.width, s.width));
    put_uint("height", Saved(o.height, s.height));
    put_uint("render_percent", Saved(o.render_percent, s.render_percent));
    put_uint("fps_cap", FpsCapInRange(Saved(o.fps_cap, s.fps_cap)));
    root.insert_or_assign("vsync", Saved(o.vsync, s.vsync));
    root.insert_or_assign("present_mode",
                          NameOf(PresentModeNames, "present_mode",
                                 Saved(o.present_mode, s.present_mode), kPresentAuto));
    root.insert_or_assign("hardware_preset",
                          NameOf(HardwarePresetNames, "hardware_preset",
                                 Saved(o.hardware_preset, s.hardware_preset), kPresetCustom));
    root.insert_or_assign("upscaler", NameOf(UpscalerNames, "upscaler",
                                             Saved(o.upscaler, s.upscaler), kUpscalerFsr1));
    root.insert_or_assign("upscale_quality",
                          NameOf(UpscaleQualityNames, "upscale_quality",
                                 Saved(o.upscale_quality, s.upscale_quality), kQualityNativeAa));
    put_uint("upscale_sharpness", Saved(o.upscale_sharpness, s.upscale_sharpness));
    root.insert_or_assign("dlss_preset", NameOf(DlssPresetNames, "dlss_preset",
                                                Saved(o.dlss_preset, s.dlss_preset), kDlssPresetK));
    root.insert_or_assign("aspect_correct_render",
                          Saved(o.aspect_correct_render, s.aspect_correct_render));
    root.insert_or_assign("skip_launcher", Saved(o.skip_launcher, s.skip_launcher));
    root.insert_or_assign("controller_xinput_compat", s.controller_xinput_compat);
    put_uint("anisotropic_filtering", Saved(o.anisotropic_filtering, s.anisotropic_filtering));
    root.insert_or_assign("custom_textures", s.custom_textures);
    root.insert_or_assign("dump_textures", s.dump_textures);
    put_uint("texture_dump_format", s.texture_dump_format);
    put_uint("audio_output", s.audio_output);
    put_uint("master_volume", s.master_volume);
    root.insert_or_assign("audio_mute", s.audio_mute);
    root.insert_or_assign("mute_unfocused", s.mute_unfocused);
    root.insert_or_assign("join_ip", s.join_ip.Get());
    const std::string iso_path = s.iso_path.Get();
    // Non-UTF-8 paths become an array of byte values, which ReadPath turns back into the same
    // bytes.
    if (IsUtf8(iso_path)) {
      root.insert_or_assign("iso_path", iso_path);
    } else {
      toml::array bytes;
      for (char c : iso_path) bytes.push_back(static_cast<int64_t>(static_cast<unsigned char>(c)));
      root.insert_or_assign("iso_path", std::move(bytes));
    }
  }

  // Extra keys and the title's save callback run after the overrides lock is released, because the
  // callback takes locks of its own.
  const GameDescriptor& title = GetGameDescriptor();
  for (const ExtraSettingDesc& extra : title.extra_settings) {
    if (extra.bool_value != nullptr) {
      root.insert_or_assign(extra.key, *extra.bool_value);
    } else if (extra.uint_value != nullptr) {
      root.insert_or_assign(extra.key, static_cast<int64_t>(*extra.uint_value));
    }
  }
  if (title.save_settings != nullptr) title.save_settings(&root);
  return root;
}

namespace {
std::string last_save_error;  // guarded by save_mutex
}  // namespace

std::string SettingsSaveError() {
  std::lock_guard lock(save_mutex);
  return last_save_error;
}

bool SaveSettings() {
  // The ticket is drawn before building the table, so a save that started later but wrote sooner
  // is never overwritten by this older table.
  const uint64_t ticket = ++save_tickets;
  const toml::table fresh = BuildSettingsTable();
  const std::filesystem::path path = SettingsPath();

  std::lock_guard lock(save_mutex);
  // A file that could not be kept as ".bad" is never replaced; the save fails and sets the error
  // text instead.
  if (!KeepBrokenFileLocked()) {
    LogPrint(kLogError, "settings: not saving over %s until it is kept", path.c_str());
    last_save_error = "not saving over " + path.string() + ", which could not be read";
    return false;
  }
  if (ticket < last_written_ticket) return true;  // a newer save is on disk already
  toml::table document = DocumentToSaveLocked(fresh);
  std::optional<std::string> text;
  // Edits the old text to keep its comments and layout. When EditSettingsText gives no text, or
  // there is no loaded document, the document is serialised from scratch.
  if (loaded_document) text = EditSettingsText(loaded_text, *loaded_document, document);
  if (!text) {
    if (loaded_document && !loaded_text.empty()) {
      LogPrint(kLogInfo, "settings: %s is written afresh; its comments and layout could not be kept",
               path.c_str());
    }
    std::ostringstream fresh_text;
    fresh_text << document << "\n";
    text = fresh_text.str();
  }
  std::string error;
  // The file is replaced as a whole; on failure loaded_document and last_written_ticket keep their
  // old values.
  if (!platform::ReplaceFileContents(path, *text, &error)) {
    LogPrint(kLogError, "settings: %s", error.c_str());
    last_save_error = error;
    return false;
  }
  // Parsed again for the next save's edits: they need the new text's positions.
  try {
    loaded_document = toml::parse(*text);
    loaded_text = std::move(*text);
  } catch (const toml::parse_error&) {
    // If the written text fails to parse, the built table is kept with empty text, so the next
    // save has no text positions to edit.
    loaded_document = std::move(document);
    loaded_text.clear();
  }
  last_written_ticket = ticket;
  return true;
}

void LogSettings() {
  // Logs the document a save would write now, which means overridden keys show their file copies,
  // not the values this run uses.
  const toml::table fresh = BuildSettingsTable();
  std::ostringstream rendered;
  {
    std::lock_guard lock(save_mutex);
    rendered << DocumentToSaveLocked(fresh) << "\n";
  }
  const std::string text = rendered.str();
  LogPrint(kLogInfo, "Settings:");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) LogPrint(kLogInfo, "  %s", line.c_str());
  }
}
