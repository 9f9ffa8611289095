/*
 * Writes a Linux .desktop shortcut that launches the running executable, named after the title.
 * ShortcutFileStem turns the title into a file name. CreateDesktopShortcut resolves the folder and
 * the executable path, fills a platform::DesktopEntry and hands it to WriteDesktopEntry, stopping
 * at the first failure with a message.
 */
#include "app/desktop_shortcut.h"

#include <filesystem>
#include <system_error>

#include "platform/shortcut/desktop_entry.h"
#include "title/game_descriptor.h"

namespace {

// Linux desktops only list shortcut files with this extension.
constexpr char16_t kShortcutExtension[] = u".desktop";

}  // namespace

WideString ShortcutFileStem(const char16_t* title) {
  WideString name;
  if (title != nullptr) {
    for (const char16_t* p = title; *p != 0; ++p) {
      switch (*p) {
        // Each of these becomes one "-": "a/b?" gives "a-b-".
        case u'"': case u'*': case u'/': case u'<': case u'>': case u'?': case u'\\': case u'|':
          name += u'-';
          break;
        case u':':
          // ": " becomes " - " and its space is skipped, so "Part: Two" gives "Part - Two"; a lone
          // ":" becomes "-".
          if (p[1] == u' ') {
            name += u" - ";
            ++p;
          } else {
            name += u'-';
          }
          break;
        default: name += *p;
      }
    }
  }
  // Only an empty result falls back to "Game"; a title made only of reserved characters keeps its
  // dashes.
  return name.empty() ? WideString(u"Game") : name;
}

bool CreateDesktopShortcut(const WideString& folder, WideString& shortcut_path,
                           std::string& error) {
  std::filesystem::path target;
  if (!folder.empty()) {
    target = WideToUtf8(folder);
  } else if (!platform::UserDesktopFolder(&target) || target.empty()) {
    error = "Could not locate Windows Desktop folder.";
    return false;
  }

  std::error_code ec;
  // Its error code is overwritten by is_directory, which fails for any folder that is still
  // missing.
  std::filesystem::create_directories(target, ec);  // its own error shows in the test below
  if (!std::filesystem::is_directory(target, ec)) {
    error = "Target directory could not be created: " + target.string();
    return false;
  }

  // The shortcut's program, working folder and icon all come from this link.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) {
    error = "Could not resolve executable path.";
    return false;
  }

  const GameDescriptor& title = GetGameDescriptor();
  const WideString file = ShortcutFileStem(title.title) + kShortcutExtension;
  const std::filesystem::path path = target / WideToUtf8(file);
  shortcut_path = Utf8ToWide(path.string());

  platform::DesktopEntry entry;
  entry.name = title.title != nullptr ? WideToUtf8(title.title) : "Game";
  entry.comment = entry.name;
  entry.program = program;
  entry.working_folder = program.parent_path();
  entry.icon = program;
  if (!platform::WriteDesktopEntry(path, entry)) {
    error = "Failed to save shortcut to " + path.string();
    return false;
  }
  return true;
}
