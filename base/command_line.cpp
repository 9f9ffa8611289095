/*
 * Converts text between UTF-8 and UTF-16 and keeps one process-wide raw command line in UTF-16
 * under a mutex. BuildCommandLine joins argv, quoting arguments that are empty or hold blanks, and
 * SplitCommandLine splits it back by toggling on double quotes, both using the same blank test.
 * The rest looks up name or name=value arguments, parses a saturating leading integer, reads
 * environment flags and finds the executable's directory.
 */
#include "base/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

namespace {

std::mutex command_line_mutex;
WideString raw_command_line;  // guarded by command_line_mutex

// iswspace of the C locale. Joining and splitting must agree on it.
bool IsBlank(char16_t c) {
  // Blank means a space or 0x09..0x0D: tab, line feed, vertical tab, form feed and carriage
  // return.
  return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Decodes one UTF-8 sequence at text[i]; advances i. Rejects what a strict
// decoder rejects: stray continuation bytes, overlong forms, surrogates,
// values above U+10FFFF and cut sequences.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length;
  char32_t value;
  char32_t minimum;
  // Lead bytes 110xxxxx, 1110xxxx and 11110xxx start 2, 3 and 4 byte forms; a lead of 10xxxxxx
  // falls to the else branch and is rejected.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text fails before any continuation byte is read.
  if (i + length > text.size()) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (c & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, and fails.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  // i moves only on success, so a caller that continues after a failure must advance it itself.
  i += length;
  return value;
}

void AppendUtf16(WideString& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // Example: U+1F600 leaves 0xF600, giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

template <typename Arg, typename Name>
bool MatchesArg(const Arg& arg, const Name& name) {
  // Matches the bare name or name=value with a non-empty value: for name fast, fast=1 matches, but
  // fast= and faster do not.
  if (arg == name) return true;
  return arg.size() > name.size() + 1 && arg.compare(0, name.size(), name) == 0 &&
         arg[name.size()] == '=';
}

template <typename View>
int32_t LeadingDecimalOf(View text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(static_cast<char16_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capping at 2^31 keeps long digit runs from overflowing, so -99999999999 gives INT32_MIN and
    // 99999999999 clamps to INT32_MAX; no digits gives 0.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

std::vector<WideString> SplitCommandLine(const char16_t* command_line) {
  if (command_line == nullptr) return {};
  return SplitCommandLine(std::u16string_view(command_line));
}

std::vector<WideString> SplitCommandLine(std::u16string_view text) {
  std::vector<WideString> args;
  size_t i = 0;
  while (true) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) break;
    WideString arg;
    bool quoted = false;
    // Quotes only toggle and are dropped, so a"b c"d yields ab cd, "" yields an empty argument,
    // and an unclosed quote runs to the end.
    for (; i < text.size() && (quoted || !IsBlank(text[i])); ++i) {
      if (text[i] == u'"') {
        quoted = !quoted;
      } else {
        arg.push_back(text[i]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

WideString BuildCommandLine(int argc, const char* const* argv) {
  WideString line;
  for (int i = 0; i < argc; ++i) {
    WideString arg = Utf8ToWide(argv[i], std::strlen(argv[i]));
    if (i > 0) line.push_back(u' ');
    // An empty argument is quoted so splitting gives it back rather than dropping it.
    bool needs_quotes = arg.empty();
    for (char16_t c : arg) needs_quotes = needs_quotes || IsBlank(c);
    if (needs_quotes) line.push_back(u'"');
    line += arg;
    if (needs_quotes) line.push_back(u'"');
  }
  return line;
}

void SetCommandLineFromArgv(int argc, const char* const* argv) {
  SetRawCommandLine(BuildCommandLine(argc, argv));
}

void SetRawCommandLine(WideString command_line) {
  std::lock_guard lock(command_line_mutex);
  raw_command_line = std::move(command_line);
}

// Returns a copy, so callers can use it after the lock is released.
WideString RawCommandLine() {
  std::lock_guard lock(command_line_mutex);
  return raw_command_line;
}

std::vector<std::string> GetCommandLineArgs() {
  std::vector<std::string> args;
  for (const WideString& arg : SplitCommandLine(RawCommandLine())) args.push_back(WideToUtf8(arg));
  return args;
}

bool HasArg(const std::vector<WideString>& args, std::u16string_view name) {
  // Index 0 is skipped as the program name.
  for (size_t i = 1; i < args.size(); ++i) {
    if (MatchesArg(std::u16string_view(args[i]), name)) return true;
  }
  return false;
}

bool HasArg(const std::vector<std::string>& args, std::string_view name) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (MatchesArg(std::string_view(args[i]), name)) return true;
  }
  return false;
}

int32_t LeadingDecimal(std::u16string_view text) { return LeadingDecimalOf(text); }
int32_t LeadingDecimal(std::string_view text) { return LeadingDecimalOf(text); }

bool EnvFlag(const char* name) {
  const char* value = std::getenv(name);
  // Unset, empty and 0 are false; any other value is true.
  return value != nullptr && value[0] != 0 && std::strcmp(value, "0") != 0;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A valid pair combines: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; a lone
    // surrogate becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string WideToUtf8(const char16_t* text, size_t length) {
  if (text == nullptr) return {};
  return WideToUtf8(std::u16string_view(text, length));
}

WideString Utf8ToWide(std::string_view text) {
  WideString out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    std::optional<char32_t> c = DecodeUtf8(text, i);
    // Any invalid sequence makes the whole result a plain widening of each byte to one code unit,
    // discarding what was already decoded.
    if (!c) {
      out.clear();
      for (char byte : text) out.push_back(static_cast<unsigned char>(byte));
      return out;
    }
    AppendUtf16(out, *c);
  }
  return out;
}

WideString Utf8ToWide(const char* text, size_t length) {
  if (text == nullptr) return {};
  return Utf8ToWide(std::string_view(text, length));
}

WideString Utf8ToWideReplacing(std::string_view text) {
  WideString out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    std::optional<char32_t> c = DecodeUtf8(text, i);
    // Skips only the failing lead byte, so a cut sequence E2 82 becomes two U+FFFD, one per byte.
    if (!c) {
      ++i;
      c = 0xFFFD;
    }
    AppendUtf16(out, *c);
  }
  return out;
}

std::filesystem::path ExeDirectory() {
  // A non-empty XBE_EXE_DIR wins; otherwise the path comes from the /proc/self/exe link, and an
  // error gives an empty path.
  const char* override_dir = std::getenv("XBE_EXE_DIR");
  if (override_dir != nullptr && override_dir[0] != 0) return override_dir;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}
