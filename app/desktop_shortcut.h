#pragma once

#include <string>

#include "base/command_line.h"

// A desktop shortcut that starts the program, named after the game. An empty
// folder means the user's desktop. On failure `error` holds the reason and
// `shortcut_path` the file once its name is known.
bool CreateDesktopShortcut(const WideString& folder, WideString& shortcut_path, std::string& error);

// The title turned into a file name: characters that file names reserve
// become "-", ": " becomes " - "; "Game" when nothing is left.
WideString ShortcutFileStem(const char16_t* title);
