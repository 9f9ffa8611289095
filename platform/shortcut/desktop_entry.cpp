/*
 * Builds freedesktop .desktop shortcut files and finds the folder they go in. UserDesktopFolder
 * reads XDG_DESKTOP_DIR from the user-dirs file under the XDG config home and falls back to
 * $HOME/Desktop. WriteDesktopEntry escapes every value with EntryValue, builds the Exec value with
 * DesktopExecValue, writes the text and then marks the file executable.
 */
#include "platform/shortcut/desktop_entry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/hostfile/regular_file.h"

namespace platform {
namespace {

// Values of the format may not hold line breaks; everything else is literal
// apart from the backslash escapes.
std::string EntryValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string ExpandHome(std::string value, const std::string& home) {
  // Only a leading $HOME is replaced: "$HOME/Work" with home "/home/u" gives "/home/u/Work".
  if (value.rfind("$HOME", 0) == 0) return home + value.substr(5);
  return value;
}

}  // namespace

bool UserDesktopFolder(std::filesystem::path* out) {
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr || *home_env == 0) return false;
  const std::string home = home_env;
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != 0)
    config = xdg;
  else
    config = std::filesystem::path(home) / ".config";
  std::ifstream dirs;
  // If the user-dirs file is not a regular file the stream stays unopened, the loop reads nothing
  // and the $HOME/Desktop fallback is used.
  if (CheckRegularFile((config / "user-dirs.dirs").string()) == FileReadResult::kOk) dirs.open(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    value = ExpandHome(value, home);
    // A value that is still relative after expansion is skipped, and a later XDG_DESKTOP_DIR line
    // or the fallback is tried.
    if (!value.empty() && value.front() == '/') {
      *out = value;
      return true;
    }
  }
  *out = std::filesystem::path(home) / "Desktop";
  return true;
}

std::string DesktopExecValue(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    // The two escapes are applied in order: a$b becomes "a\$b" here, and then "a\\$b" after
    // EntryValue doubles the backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a lone % starts a field code
    quoted += c;
  }
  quoted += '"';
  return EntryValue(quoted);
}

bool WriteDesktopEntry(const std::filesystem::path& path, const DesktopEntry& entry) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Version=1.0\n"
       << "Name=" << EntryValue(entry.name) << "\n"
       << "Comment=" << EntryValue(entry.comment) << "\n"
       << "Exec=" << DesktopExecValue(entry.program.string()) << "\n"
       << "Path=" << EntryValue(entry.working_folder.string()) << "\n"
       << "Icon=" << EntryValue(entry.icon.string()) << "\n"
       << "Terminal=false\n";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text.str();
    out.flush();
    if (!out) return false;
  }
  // chmod runs after the stream has closed at the end of the block; if chmod fails the call
  // returns false even though the text was written.
  return ::chmod(path.c_str(), 0755) == 0;
}

}  // namespace platform
