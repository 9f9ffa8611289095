#pragma once

#include <functional>
#include <string>
#include <vector>

// The open-file dialog: a desktop file chooser (zenity, else kdialog) run as
// a child process when a display exists. Without one the user is told to
// name the file on the command line instead.
namespace platform {

struct FileDialogFilter {
  std::string name;      // "Xbox Disc Images (*.xiso.iso; *.iso)"
  std::string patterns;  // "*.xiso.iso;*.iso"
};

struct OpenFileDialogRequest {
  std::string title;
  std::vector<FileDialogFilter> filters;  // the first is selected
  // What to tell the user when no chooser can be shown ("start with --iso <path>").
  std::string fallback_hint;
};

// True when a chooser can be shown (or a test responder answers).
bool FileChooserAvailable();

// True with a non-empty path when the user picked a file; false on cancel or
// when no chooser is available.
bool ShowOpenFileDialog(const OpenFileDialogRequest& request, std::string* path);

// Tests: answers every dialog instead of a chooser (null restores the chooser).
void SetOpenFileDialogResponder(
    std::function<bool(const OpenFileDialogRequest&, std::string*)> responder);

}  // namespace platform
