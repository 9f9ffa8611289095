/*
 * Shows an open-file dialog by running zenity, else kdialog, as a child whose standard output is
 * the chosen path, but only when DISPLAY or WAYLAND_DISPLAY is set. A responder installed through
 * SetOpenFileDialogResponder comes before both and answers without any child process. Each
 * request's filters are rewritten into the chosen tool's own argument form. A missing chooser, or
 * one that cannot start, is logged together with the request's fallback hint.
 */
#include "platform/dialog/file_dialog.h"

#include <cstdlib>

#include "base/log.h"
#include "platform/dialog/child_output.h"

namespace platform {
namespace {

// A function-local static, so it exists on first use whatever the static initialization order; it
// is empty until a responder is set.
std::function<bool(const OpenFileDialogRequest&, std::string*)>& Responder() {
  static std::function<bool(const OpenFileDialogRequest&, std::string*)> responder;
  return responder;
}

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

// "*.xiso.iso;*.iso" -> "*.xiso.iso *.iso"; the Windows "*.*" means every file.
std::string PatternList(const std::string& patterns) {
  std::string out;
  size_t start = 0;
  // The <= takes the piece after the last ';'. Empty pieces from ";;" or a trailing ';' are
  // dropped, so "*.iso;" gives "*.iso".
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    std::string one = patterns.substr(start, end - start);
    if (one == "*.*") one = "*";
    if (!one.empty()) {
      if (!out.empty()) out += ' ';
      out += one;
    }
    start = end + 1;
  }
  return out;
}

std::vector<std::string> ZenityArguments(const OpenFileDialogRequest& request) {
  std::vector<std::string> argv{"zenity", "--file-selection", "--title=" + request.title};
  for (const FileDialogFilter& f : request.filters)
    argv.push_back("--file-filter=" + f.name + " | " + PatternList(f.patterns));
  return argv;
}

std::vector<std::string> KdialogArguments(const OpenFileDialogRequest& request) {
  std::string filters;
  for (const FileDialogFilter& f : request.filters) {
    if (!filters.empty()) filters += '\n';
    // kdialog takes one filter per line as "patterns|name", for example "*.xiso.iso *.iso|Xbox
    // Disc Images (*.xiso.iso; *.iso)".
    filters += PatternList(f.patterns) + "|" + f.name;
  }
  return {"kdialog", "--title", request.title, "--getopenfilename", ".", filters};
}

}  // namespace

void SetOpenFileDialogResponder(
    std::function<bool(const OpenFileDialogRequest&, std::string*)> responder) {
  Responder() = std::move(responder);
}

bool FileChooserAvailable() {
  return Responder() || (HasDisplay() && (!FindInPath("zenity").empty() || !FindInPath("kdialog").empty()));
}

bool ShowOpenFileDialog(const OpenFileDialogRequest& request, std::string* path) {
  if (Responder()) {
    std::string picked;
    // A responder that returns true with an empty path still counts as no file picked.
    if (!Responder()(request, &picked) || picked.empty()) return false;
    *path = picked;
    return true;
  }
  std::vector<std::string> argv;
  if (HasDisplay()) {
    if (!FindInPath("zenity").empty()) {
      argv = ZenityArguments(request);
    } else if (!FindInPath("kdialog").empty()) {
      argv = KdialogArguments(request);
    }
  }
  if (argv.empty()) {
    LogPrint(kLogError, "dialog: no file chooser (zenity or kdialog) on a display; %s",
             request.fallback_hint.c_str());
    return false;
  }
  std::string output;
  int exit_code = -1;
  if (!RunChildForOutput(argv, &output, &exit_code)) {
    LogPrint(kLogError, "dialog: cannot start %s; %s", argv[0].c_str(), request.fallback_hint.c_str());
    return false;
  }
  if (exit_code != 0) return false;  // cancelled
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (output.empty()) return false;
  *path = output;
  return true;
}

}  // namespace platform
