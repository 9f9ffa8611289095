/*
 * Decides where the game comes from and installs it before the game starts. SelectGameImage tries,
 * in order, a path given for this run, the saved setting, an assets folder holding an accepted
 * default.xbe or disc images, images found near the executable, and finally a file chooser. Each
 * disc image goes through ValidateDiscImage, and on success TakeImage hands the executable bytes
 * to the caller and installs the image; the assets-folder route installs no image and reports the
 * folder instead. ProbeGameImage walks a similar order with CheckDiscImage only, to learn whether
 * a game is present and whether it is a demo.
 */
#include "files/image_choice.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/log.h"
#include "app/settings.h"
#include "app/settings_file.h"
#include "app/splash.h"
#include "files/disc_check.h"
#include "files/disc_image.h"
#include "platform/dialog/file_dialog.h"
#include "platform/hostfile/regular_file.h"
#include "platform/window/window.h"
#include "runtime/xbe_image.h"
#include "title/game_descriptor.h"

namespace files {
namespace {

namespace fs = std::filesystem;

// Kept in lower case because FindDefaultXbe compares lowered file names against it.
constexpr char kXbeName[] = "default.xbe";

// Set by the launcher before the game starts, read after; one thread.
fs::path iso_path_chosen_for_run;

// Entries are lower case because names are lowered before lookup; the list applies only to
// subfolders of a searched folder, never to the parent folders walked up through.
const char* const kSkippedFolders[] = {
    "out",     "hdd",      "src",     "logs",     "docs",     "build",     "cache",
    "tools",   "tests",    "assets",  "config",   "patches",  "plugins",   "textures",
    "compiler", "generated", "packaging", "crashdumps", "xboxxbevorlix", "update_staging"};

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool IsSkippedFolder(const std::string& name) {
  // Empty names and names starting with a dot, such as hidden folders, are never searched.
  if (name.empty() || name[0] == '.') return true;
  std::string lower = LowerAscii(name);
  return std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), lower) !=
         std::end(kSkippedFolders);
}

bool HasIsoExtension(const fs::path& p) { return LowerAscii(p.extension().string()) == ".iso"; }

bool IsFileNotFolder(const fs::path& p) {
  std::error_code ec;
  // Follows links; any error, a missing path included, gives false.
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool IsFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

std::string Utf8(const WideString& w) { return WideToUtf8(w); }

std::string ShortTitle() {
  const GameDescriptor& game = GetGameDescriptor();
  return game.short_title != nullptr ? WideToUtf8(game.short_title) : std::string();
}

std::string Title() {
  const GameDescriptor& game = GetGameDescriptor();
  return game.title != nullptr ? WideToUtf8(game.title) : std::string();
}

int MessageBox(const std::string& text, uint32_t flags) {
  // Returns the pressed button's id; no owner window is passed, and the game's short title
  // captions the box.
  return platform::ShowMessageBox(platform::WindowHandle{}, text, ShortTitle(), flags);
}

// Regular .iso files of one folder (listing order), permission-denied entries skipped.
std::vector<fs::path> IsoFilesIn(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Iteration stops at the first error, keeping what was listed so far; links to regular files
  // count because is_regular_file follows them.
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_regular_file(sec) && HasIsoExtension(it->path())) out.push_back(it->path());
  }
  return out;
}

// One folder of the search: its images and, unless `images_only`, its subfolders.
void ListSearchFolder(const fs::path& folder, std::vector<fs::path>& images,
                      std::vector<fs::path>* subfolders) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // Symbolic links, to folders or files, are skipped so the search never follows a link out of
    // the tree; an entry whose type cannot be read is skipped too.
    if (it->is_symlink(sec) || sec) continue;
    fs::file_status st = it->status(sec);
    if (sec) continue;
    if (fs::is_directory(st)) {
      if (subfolders != nullptr && !IsSkippedFolder(it->path().filename().string()))
        subfolders->push_back(it->path());
    } else if (HasIsoExtension(it->path())) {
      images.push_back(it->path());
    }
  }
}

void AppendUnique(std::vector<fs::path>& out, std::vector<fs::path> images) {
  // Sorting each batch makes the candidate order independent of listing order; paths equal after
  // lexically_normal are kept once, at their first position.
  std::sort(images.begin(), images.end());
  for (const fs::path& image : images) {
    fs::path normal = image.lexically_normal();
    if (std::find(out.begin(), out.end(), normal) == out.end()) out.push_back(normal);
  }
}

// A development build tree is searched up to six levels up; anywhere else only the executable's
// own folder.
int SearchLevels(const fs::path& d) { return IsDevBuildTree(d) ? 6 : 1; }

// Installs a validated image and hands its executable to the caller.
void TakeImage(SelectedGameImage& out, const fs::path& path, const DiscImageCheck& check,
               std::unique_ptr<DiscImage> image, std::vector<uint8_t> bytes) {
  LogPrint(kLogInfo, "Game: %s in %s, sha1 %s (%s)", kXbeName, path.string().c_str(),
           check.sha1.c_str(), check.revision.c_str());
  // An empty disc folder tells the caller the executable came from a disc image rather than from a
  // folder.
  out.disc_folder.clear();
  out.xbe_bytes = std::move(bytes);
  InstallDiscImage(std::move(image));
}

// Validates candidates in order; the first valid one wins.
bool TryCandidates(SelectedGameImage& out, const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    DiscImageCheck check;
    std::unique_ptr<DiscImage> image;
    std::vector<uint8_t> bytes;
    // A failing candidate is logged with its code and the search moves on, so the order of
    // `candidates` decides which valid image wins.
    if (ValidateDiscImage(candidate, check, &image, &bytes)) {
      TakeImage(out, candidate, check, std::move(image), std::move(bytes));
      return true;
    }
    LogPrint(kLogWarning, "game: %s skipped: [%s] %s", candidate.string().c_str(), check.code.c_str(),
             check.error.c_str());
  }
  return false;
}

bool AcceptedXbeIn(const fs::path& folder, fs::path* xbe, std::vector<uint8_t>* bytes,
                   std::string* digest) {
  *xbe = FindDefaultXbe(folder);
  // Reading is capped at the executable size limit; the digest is computed only after a full read
  // and is left in `digest` even when it is not accepted.
  if (xbe->empty() || !ReadFileBytes(*xbe, *bytes)) return false;
  *digest = Sha1Hex(*bytes);
  return IsAcceptedXbeDigest(*digest);
}

}  // namespace

bool IsNonInteractiveRun() {
  const WideString raw = RawCommandLine();
  // A plain substring search over the raw command line, so a flag counts wherever it appears, even
  // inside a quoted path.
  for (const char16_t* word : {u"--replay-input", u"--auto-start", u"--non-interactive"}) {
    if (raw.find(word) != WideString::npos) return true;
  }
  // Any of these variables set to a non-empty value makes the run non-interactive.
  for (const char* name : {"XBE_INPUT_REPLAY", "XBE_AUTOTEST", "ZEMTAR_AUTOTEST"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  const char* auto_start = std::getenv("XBE_AUTO_START");
  // XBE_AUTO_START counts only when its leading number is not zero, so "0" leaves the run
  // interactive.
  return auto_start != nullptr && *auto_start != '\0' && LeadingDecimal(std::string_view(auto_start)) != 0;
}

// Example: a padded argument "C:\Games\x.iso" in double quotes becomes C:\Games\x.iso; one pair of
// enclosing quotes is removed, and only when both ends carry one.
WideString TrimPathArgument(const WideString& s) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; };
  size_t begin = 0, end = s.size();
  while (begin < end && blank(s[begin])) ++begin;
  while (end > begin && blank(s[end - 1])) --end;
  WideString out = s.substr(begin, end - begin);
  if (out.size() >= 2 && out.front() == u'"' && out.back() == u'"') out = out.substr(1, out.size() - 2);
  return out;
}

// Takes priority over the command line and the environment in RequestedIsoPath until set again.
void ChooseIsoPathForRun(const fs::path& path) { iso_path_chosen_for_run = path; }

fs::path IsoPathChosenForRun() { return iso_path_chosen_for_run; }

fs::path RequestedIsoPath() {
  if (!iso_path_chosen_for_run.empty()) return iso_path_chosen_for_run;
  std::vector<WideString> args = SplitCommandLine(RawCommandLine());
  static constexpr std::u16string_view kEquals = u"--iso=";
  // Index 0 is the program itself. Both "--iso path" and "--iso=path" are accepted; the first one
  // whose trimmed value is not empty wins.
  for (size_t i = 1; i < args.size(); ++i) {
    WideString value;
    if (args[i] == u"--iso") {
      // A final "--iso" with no value after it is ignored and the scan goes on.
      if (i + 1 >= args.size()) continue;
      value = args[i + 1];
    } else if (args[i].compare(0, kEquals.size(), kEquals) == 0) {
      value = args[i].substr(kEquals.size());
    } else {
      continue;
    }
    WideString trimmed = TrimPathArgument(value);
    if (!trimmed.empty()) return fs::path(Utf8(trimmed));
  }
  // The environment is read only when no argument gave a path.
  const char* env = std::getenv("XBE_ISO_PATH");
  if (env != nullptr) {
    WideString trimmed = TrimPathArgument(Utf8ToWide(env));
    if (!trimmed.empty()) return fs::path(Utf8(trimmed));
  }
  return {};
}

fs::path SavedIsoPath() {
  std::string saved = GetSettings().iso_path.Get();
  if (saved.empty()) return {};
  WideString trimmed = TrimPathArgument(Utf8ToWide(saved));
  if (trimmed.empty()) return {};
  fs::path p(Utf8(trimmed));
  // A relative saved path is taken from the executable's folder, not the working directory.
  if (p.is_absolute()) return p;
  return (ExeDirectory() / p).lexically_normal();
}

bool IsDevBuildTree(const fs::path& folder) {
  fs::path d = folder;
  for (int i = 0; i < 3; ++i) {
    // Tests the folder itself and at most two parents for the build marker file, stopping early at
    // the file system root.
    if (IsFileNotFolder(d / kBuildTreeMarker)) return true;
    if (!d.has_parent_path() || d.parent_path() == d) break;
    d = d.parent_path();
  }
  return false;
}

bool IsSourceRoot(const fs::path& folder) {
  // Needs both the marker file and a config folder.
  return IsFileNotFolder(folder / kSourceTreeMarker) && IsFolder(folder / "config");
}

fs::path FindAssetsFolder() {
  fs::path d = ExeDirectory();
  const int levels = SearchLevels(d);
  for (int i = 0; i < levels; ++i) {
    if (IsFolder(d / "assets")) return d / "assets";
    // At i = 0 the executable's own folder is not tested as a source root; a later level that is
    // one ends the climb after its assets check, so the search never goes above the source tree.
    if (i > 0 && IsSourceRoot(d)) break;
    if (!d.has_parent_path() || d.parent_path() == d) break;
    d = d.parent_path();
  }
  return {};
}

fs::path FindDefaultXbe(const fs::path& folder) {
  // The exact name is tried first; otherwise the first regular file whose lowered name matches, in
  // listing order.
  if (IsFileNotFolder(folder / kXbeName)) return folder / kXbeName;
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_regular_file(sec) && LowerAscii(it->path().filename().string()) == kXbeName)
      return it->path();
  }
  return {};
}

bool ReadFileBytes(const fs::path& path, std::vector<uint8_t>& out) {
  // Capped at runtime::kMaxXbeFileBytes; a missing file returns false without a log line.
  const platform::FileReadResult read = platform::ReadRegularFile(path.string(), out, runtime::kMaxXbeFileBytes);
  if (read != platform::FileReadResult::kOk && read != platform::FileReadResult::kMissing) {
    LogPrint(kLogInfo, "game: %s ignored: %s", path.string().c_str(), platform::FileReadResultText(read));
  }
  return read == platform::FileReadResult::kOk;
}

void CollectDiscImageCandidates(std::vector<fs::path>& out) {
  out.clear();
  fs::path d = ExeDirectory();
  const int levels = SearchLevels(d);
  for (int i = 0; i < levels; ++i) {
    std::vector<fs::path> images, subfolders;
    // Per level: the folder's own images, then the images directly inside each searched subfolder
    // in sorted order, one level deep. With six levels this covers the executable's folder and up
    // to five parents, stopping after a source root or at the file system root.
    ListSearchFolder(d, images, &subfolders);
    AppendUnique(out, std::move(images));
    std::sort(subfolders.begin(), subfolders.end());
    for (const fs::path& sub : subfolders) {
      std::vector<fs::path> sub_images;
      ListSearchFolder(sub, sub_images, nullptr);
      AppendUnique(out, std::move(sub_images));
    }
    if (i > 0 && IsSourceRoot(d)) break;
    if (!d.has_parent_path() || d.parent_path() == d) break;
    d = d.parent_path();
  }
}

bool BrowseForDiscImage(void* owner, fs::path& path) {
  platform::OpenFileDialogRequest request;
  request.title = "Select " + Title() + " Xbox Disc Image (.xiso.iso / .iso)";
  request.filters = {{"Xbox Disc Images (*.xiso.iso; *.iso)", "*.xiso.iso;*.iso"},
                     {"All Files (*.*)", "*.*"}};
  request.fallback_hint = "start the program with --iso <path to the disc image>";
  // The dialog is still attempted after this notice; when it cannot open, false is returned.
  if (!platform::FileChooserAvailable()) {
    // Without a chooser the user still learns how to name the image.
    MessageBox("No file chooser (zenity or kdialog) is available to select the disc image.\n\n"
               "Start the program with --iso <path to the disc image> instead.",
               platform::kMbOk | platform::kMbIconInformation);
  }
  std::string picked;
  // Cancel and an empty pick both return false.
  if (!platform::ShowOpenFileDialog(request, &picked) || picked.empty()) return false;
  path = picked;
  return true;
}

bool PickDiscImage(SelectedGameImage& out, const WideString& prompt, bool after_failure) {
  // The splash is removed first so the prompt and the chooser are not covered by it.
  DestroySplash();
  if (!prompt.empty()) {
    uint32_t icon = after_failure ? platform::kMbIconWarning : platform::kMbIconInformation;
    // Cancel on the prompt returns false before any chooser opens.
    if (MessageBox(Utf8(prompt), platform::kMbOkCancel | icon) != platform::kIdOk) return false;
  }
  while (true) {
    fs::path path;
    if (!BrowseForDiscImage(nullptr, path)) return false;
    DiscImageCheck check;
    std::unique_ptr<DiscImage> image;
    std::vector<uint8_t> bytes;
    if (ValidateDiscImage(path, check, &image, &bytes)) {
      // Only a picked image that validates is saved as the setting, so later runs load it without
      // asking.
      GetSettings().iso_path = path.string();
      SaveSettings();
      TakeImage(out, path, check, std::move(image), std::move(bytes));
      return true;
    }
    std::string text = "Invalid disc image selected:\n" + path.string() + "\n\n" + check.error +
                       "\n\nChoose a different file?";
    // Retry opens the chooser again; any other answer gives up.
    if (MessageBox(text, platform::kMbRetryCancel | platform::kMbIconError) != platform::kIdRetry)
      return false;
  }
}

bool SelectGameImage(SelectedGameImage& out) {
  const bool non_interactive = IsNonInteractiveRun();

  fs::path requested = RequestedIsoPath();
  // An explicit path is final: when it fails no other source is tried, and only an interactive run
  // shows the error.
  if (!requested.empty()) {
    DiscImageCheck check;
    std::unique_ptr<DiscImage> image;
    std::vector<uint8_t> bytes;
    if (ValidateDiscImage(requested, check, &image, &bytes)) {
      TakeImage(out, requested, check, std::move(image), std::move(bytes));
      return true;
    }
    LogPrint(kLogError, "game: %s: [%s] %s", requested.string().c_str(), check.code.c_str(),
             check.error.c_str());
    if (!non_interactive) {
      MessageBox("Could not open Xbox disc image:\n" + requested.string() + "\n\n" + check.error,
                 platform::kMbOk | platform::kMbIconError);
    }
    return false;
  }

  fs::path saved = SavedIsoPath();
  if (!saved.empty()) {
    DiscImageCheck check;
    std::unique_ptr<DiscImage> image;
    std::vector<uint8_t> bytes;
    if (ValidateDiscImage(saved, check, &image, &bytes)) {
      TakeImage(out, saved, check, std::move(image), std::move(bytes));
      return true;
    }
    LogPrint(kLogError, "game: saved iso_path invalid (%s): [%s] %s", saved.string().c_str(),
             check.code.c_str(), check.error.c_str());
    // A broken saved path leads to the chooser, not to the automatic search; a non-interactive run
    // just fails.
    if (non_interactive) return false;
    std::string prompt = "Your configured disc image could not be loaded:\n" + saved.string() + "\n\n" +
                         check.error + "\n\nClick OK to locate your disc image (.xiso.iso / .iso).";
    return PickDiscImage(out, Utf8ToWide(prompt), true);
  }

  fs::path assets = FindAssetsFolder();
  if (!assets.empty()) {
    fs::path xbe;
    std::vector<uint8_t> bytes;
    std::string digest;
    if (AcceptedXbeIn(assets, &xbe, &bytes, &digest)) {
      LogPrint(kLogInfo, "Game: %s in %s, sha1 %s", xbe.filename().string().c_str(),
               assets.string().c_str(), digest.c_str());
      out.disc_folder = assets;
      out.xbe_bytes = std::move(bytes);
      // Null leaves no disc image installed, so names on the disc device resolve through its
      // mounted host folder instead.
      InstallDiscImage(nullptr);
      return true;
    }
    // When the assets executable is missing or not accepted, the images in the assets folder are
    // tried in sorted order before the wider search.
    std::vector<fs::path> images = IsoFilesIn(assets);
    std::sort(images.begin(), images.end());
    if (TryCandidates(out, images)) return true;
  }

  std::vector<fs::path> candidates;
  CollectDiscImageCandidates(candidates);
  if (TryCandidates(out, candidates)) return true;

  if (non_interactive) {
    LogPrint(kLogError, "game: no disc image configured in non-interactive mode");
    return false;
  }
  std::string prompt = "Welcome to " + Title() +
                       "!\n\nSelect your Original Xbox disc image (.xiso.iso or .iso) to get started.\n"
                       "The file is opened strictly read-only and never modified or extracted to disk."
                       "\n\nClick OK to browse for your disc image.";
  return PickDiscImage(out, Utf8ToWide(prompt), false);
}

bool ProbeGameImage(bool* demo) {
  DiscImageCheck check;
  bool found = false;
  std::string digest;
  fs::path requested = RequestedIsoPath();
  if (!requested.empty()) {
    // Same order as SelectGameImage, but nothing is installed or shown, and an explicit path again
    // ends the search. A saved path that fails, unlike in SelectGameImage, falls through to the
    // assets folder and the wider search.
    found = CheckDiscImage(requested, check);
  } else {
    fs::path saved = SavedIsoPath();
    found = !saved.empty() && CheckDiscImage(saved, check);
    fs::path assets = found ? fs::path() : FindAssetsFolder();
    if (!assets.empty()) {
      fs::path xbe;
      std::vector<uint8_t> bytes;
      found = AcceptedXbeIn(assets, &xbe, &bytes, &digest);
      // Stops at the first image that checks out, or at once when the assets executable was
      // accepted.
      for (const fs::path& image : IsoFilesIn(assets)) {
        if (found) break;
        found = CheckDiscImage(image, check);
      }
    }
    if (!found) {
      std::vector<fs::path> candidates;
      CollectDiscImageCandidates(candidates);
      for (const fs::path& candidate : candidates) {
        if ((found = CheckDiscImage(candidate, check))) break;
      }
    }
  }
  // The demo test uses the assets executable's digest whenever one was computed, otherwise the
  // sha1 left by the last image checked.
  if (demo != nullptr) *demo = found && IsDemoXbeDigest(digest.empty() ? check.sha1 : digest);
  return found;
}

}  // namespace files
