#pragma once

#include <filesystem>
#include <string>

// Freedesktop desktop entries: the shortcut files that Linux desktops show.
namespace platform {

struct DesktopEntry {
  std::string name;     // shown under the icon
  std::string comment;  // tooltip
  std::filesystem::path program;
  std::filesystem::path working_folder;
  std::filesystem::path icon;
};

// The user's desktop folder: XDG_DESKTOP_DIR from the user-dirs file, else
// $HOME/Desktop. False when neither can be worked out.
bool UserDesktopFolder(std::filesystem::path* out);

// Writes the entry as an executable (0755) ".desktop" file; false when the
// file cannot be written.
bool WriteDesktopEntry(const std::filesystem::path& path, const DesktopEntry& entry);

// The Exec value for a program path: the path quoted so that blanks and the
// characters the format reserves cannot change the command.
std::string DesktopExecValue(const std::string& program);

}  // namespace platform
