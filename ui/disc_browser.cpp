/*
 * A file browser for picking a disc image. ListDirectory fills DiscImageBrowser.entries with
 * folders, then files, each group sorted case-insensitively. DrawDiscImageBrowser shows them
 * beside quick-jump buttons rebuilt every frame from the game folder, home, XDG folders and mount
 * points. Highlighting a file runs CheckDiscImage once per path and keeps the result, and a file
 * can be chosen only while that result is ok for the selected entry. Navigation goes through
 * NavigateDiscImageBrowser, which resets the selection and the check before relisting.
 * DrawDiscImageBrowser returns true on the one frame a file is chosen.
 */
#include "ui/disc_browser.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/command_line.h"
#include "app/settings.h"
#include "platform/hostfile/regular_file.h"
#include "ui/ui_style.h"

namespace fs = std::filesystem;

namespace {

std::string LowerAscii(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An error counts as not a folder.
bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Suffix test on the lowercased name, so "GAME.ISO" and "a.xiso" match and a bare "iso" does not.
bool IsImageName(const std::string& name) {
  const std::string lower = LowerAscii(name);
  auto ends_with = [&](const char* suffix) {
    const std::string s(suffix);
    return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
  };
  return ends_with(".iso") || ends_with(".xiso");
}

// A relative setting is resolved from the executable's folder, and the result is empty when
// nothing is configured.
fs::path ConfiguredImagePath() {
  const std::string configured = GetSettings().iso_path.Get();
  if (configured.empty()) return {};
  fs::path path(configured);
  if (!path.is_absolute()) path = ExeDirectory() / path;
  return path.lexically_normal();
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// XDG user folder from user-dirs.dirs ("$HOME/Downloads" form), else empty.
fs::path XdgUserDir(const fs::path& home, const char* key) {
  fs::path config = EnvText("XDG_CONFIG_HOME");
  if (config.empty()) config = home / ".config";
  const fs::path dirs = config / "user-dirs.dirs";
  if (platform::CheckRegularFile(dirs.string()) != platform::FileReadResult::kOk) return {};
  FILE* file = std::fopen(dirs.c_str(), "r");
  if (file == nullptr) return {};
  char line[1024];
  fs::path result;
  const std::string prefix = std::string(key) + "=\"";
  // Reads only the first line starting with KEY=". With home /home/u,
  // XDG_DOWNLOAD_DIR="$HOME/Downloads" gives /home/u/Downloads and an absolute value is kept;
  // anything else, including a missing closing quote, gives an empty path.
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    std::string text(line);
    if (text.rfind(prefix, 0) != 0) continue;
    text = text.substr(prefix.size());
    const size_t quote = text.find('"');
    if (quote == std::string::npos) break;
    text.resize(quote);
    if (text.rfind("$HOME", 0) == 0) result = home.string() + text.substr(5);
    else if (!text.empty() && text[0] == '/') result = text;
    break;
  }
  std::fclose(file);
  return result;
}

void Coloured(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// A file is choosable only when the selection is an in-range file row, its check has finished and
// passed, and the checked path is that row's path, so a result for another file never counts.
bool ChosenIsValid(const DiscImageBrowser& b) {
  return b.selected >= 0 && size_t(b.selected) < b.entries.size() && !b.entries[size_t(b.selected)].is_dir &&
         b.check_done && b.check.ok && b.highlighted_path == b.entries[size_t(b.selected)].path;
}

void ClearCheck(DiscImageBrowser& b) {
  // Forgetting the path too makes the next highlight run a new check, even for the same file.
  b.check_done = false;
  b.highlighted_path.clear();
}

void DrawCheckLine(const DiscImageBrowser& b) {
  if (!b.check_done) {
    ImGui::TextDisabled("Highlight an Xbox .xiso.iso / .iso file to validate Title ID 0x5A520016 & XBE SHA-1 live.");
  } else if (!b.check.ok) {
    DrawStatusBadge(b.check.code.c_str(), ImVec4(0.60f, 0.14f, 0.16f, 1.0f), ImVec4(0.96f, 0.98f, 1.0f, 1.0f));
    ImGui::SameLine();
    ImGui::TextWrapped("%s", b.check.error.c_str());
  } else {
    // The revision picks the badge, and only the first 12 characters of the SHA-1 are shown.
    DrawStatusBadge(b.check.revision == files::kDemoRevision ? "[Verified Demo]" : "[Verified Retail]",
                    ImVec4(0.11f, 0.48f, 0.28f, 1.0f), ImVec4(0.96f, 0.98f, 1.0f, 1.0f));
    ImGui::SameLine();
    ImGui::Text("%s | Title ID 0x%08X | XDK %u | SHA-1 %.12s...", b.check.title_name.c_str(), b.check.title_id,
                unsigned(b.check.xdk_build), b.check.sha1.c_str());
  }
  ImGui::Spacing();
}

}  // namespace

// Orders by lowercased name, so "b.iso" sorts after "A.iso".
bool CompareBrowserEntries(const BrowserEntry& a, const BrowserEntry& b) {
  return LowerAscii(a.name) < LowerAscii(b.name);
}

// Binary units, one decimal below a gigabyte and two from it up: 1536 gives "1.5 KB", 3 << 30
// gives "3.00 GB" and 1023 gives "1023 B".
std::string FormatBrowserSize(uint64_t size) {
  char text[48];
  if (size >= (1ull << 30)) std::snprintf(text, sizeof(text), "%.2f GB", double(size) / double(1ull << 30));
  else if (size >= (1ull << 20)) std::snprintf(text, sizeof(text), "%.1f MB", double(size) / double(1ull << 20));
  else if (size >= 1024) std::snprintf(text, sizeof(text), "%.1f KB", double(size) / 1024.0);
  else std::snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(size));
  return text;
}

void OpenDiscImageBrowser(DiscImageBrowser& b, const fs::path& start_folder) {
  b.open = true;
  b.error.clear();
  ClearCheck(b);
  b.selected = -1;
  fs::path start = start_folder;
  // With no folder given, starts in the configured image's folder, or in the configured path
  // itself when it is a folder, and falls back to the executable's folder.
  if (start.empty()) {
    const fs::path configured = ConfiguredImagePath();
    std::error_code error;
    if (!configured.empty() && fs::is_regular_file(configured, error)) start = configured.parent_path();
    else if (!configured.empty() && IsFolder(configured)) start = configured;
  }
  if (start.empty() || !IsFolder(start)) start = ExeDirectory();
  NavigateDiscImageBrowser(b, start);
}

void NavigateDiscImageBrowser(DiscImageBrowser& b, const fs::path& folder) {
  std::error_code error;
  fs::path canonical = fs::canonical(folder, error);
  // Uses the path as given when canonicalising fails, so a missing folder still reaches
  // ListDirectory and shows its error.
  b.current_folder = !error && IsFolder(canonical) ? canonical : folder;
  b.selected = -1;
  ClearCheck(b);
  b.error.clear();
  ListDirectory(b);
}

void ListDirectory(DiscImageBrowser& b) {
  b.entries.clear();
  if (!IsFolder(b.current_folder)) {
    b.error = "Directory is not readable: " + b.current_folder.string();
    return;
  }
  std::vector<BrowserEntry> folders, images;
  std::error_code error;
  // Permission-denied entries are skipped; an iteration error ends the loop but keeps what was
  // listed so far.
  fs::directory_iterator it(b.current_folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    BrowserEntry item;
    item.path = entry.path();
    item.name = entry.path().filename().string();
    if (item.name.empty()) continue;
    std::error_code kind_error;
    const fs::file_status status = entry.status(kind_error);  // follows links
    // Entries whose type cannot be read are left out.
    if (kind_error) continue;
    if (fs::is_directory(status)) {
      item.is_dir = true;
      folders.push_back(std::move(item));
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    // Folders are always listed; the image filter applies to files only.
    if (b.images_only && !IsImageName(item.name)) continue;
    std::error_code size_error;
    const uintmax_t size = entry.file_size(size_error);
    // An unreadable size is stored as the largest uint64 value.
    item.size = size_error ? ~uint64_t{0} : uint64_t(size);
    images.push_back(std::move(item));
  }
  if (error) b.error = "Error while reading directory: " + b.current_folder.string();
  std::sort(folders.begin(), folders.end(), CompareBrowserEntries);
  std::sort(images.begin(), images.end(), CompareBrowserEntries);
  b.entries = std::move(folders);
  b.entries.insert(b.entries.end(), std::make_move_iterator(images.begin()), std::make_move_iterator(images.end()));
}

void CheckHighlightedImage(DiscImageBrowser& b, const fs::path& file) {
  // Rechecks only when no check has finished or the path differs from the last one checked.
  if (b.check_done && file == b.highlighted_path) return;
  b.highlighted_path = file;
  // CheckDiscImage fills a freshly reset result.
  b.check = files::DiscImageCheck();
  files::CheckDiscImage(file, b.check);
  b.check_done = true;
}

void AddQuickJumpLocation(std::vector<QuickJumpLocation>& list, const std::string& label, const fs::path& path,
                          bool must_be_folder) {
  if (path.empty()) return;
  if (must_be_folder && !IsFolder(path)) return;
  // Compares normalised paths with trailing slashes removed (a lone "/" is kept), so "/home/u/"
  // and "/home/u" count as one and the label added first wins.
  auto same = [](const fs::path& a, const fs::path& b) {
    std::string x = a.lexically_normal().string(), y = b.lexically_normal().string();
    while (x.size() > 1 && x.back() == '/') x.pop_back();
    while (y.size() > 1 && y.back() == '/') y.pop_back();
    return x == y;
  };
  for (const QuickJumpLocation& existing : list)
    if (same(existing.path, path)) return;
  list.push_back({label, path});
}

std::vector<QuickJumpLocation> CollectQuickJumpLocations() {
  std::vector<QuickJumpLocation> list;
  AddQuickJumpLocation(list, "Game Folder", ExeDirectory(), true);
  const fs::path home = EnvText("HOME");
  AddQuickJumpLocation(list, "Home", home, false);
  if (!home.empty()) {
    fs::path downloads = XdgUserDir(home, "XDG_DOWNLOAD_DIR");
    // Falls back to ~/Downloads and ~/Desktop when the XDG file gives no path; these are added
    // even if they do not exist.
    AddQuickJumpLocation(list, "Downloads", downloads.empty() ? home / "Downloads" : downloads, false);
    fs::path desktop = XdgUserDir(home, "XDG_DESKTOP_DIR");
    AddQuickJumpLocation(list, "Desktop", desktop.empty() ? home / "Desktop" : desktop, false);
  }
  // Drives: the file system root and what is mounted for removable media.
  AddQuickJumpLocation(list, "Drive /", "/", true);
  const std::string user = EnvText("USER");
  // Each base is listed one level deep with its entries sorted; without USER only /mnt is scanned,
  // and a missing base adds nothing.
  for (const fs::path& base : {fs::path("/media") / user, fs::path("/run/media") / user, fs::path("/mnt")}) {
    if (user.empty() && base != "/mnt") continue;
    std::error_code error;
    std::vector<fs::path> mounts;
    for (fs::directory_iterator it(base, error); !error && it != fs::directory_iterator(); it.increment(error))
      mounts.push_back(it->path());
    std::sort(mounts.begin(), mounts.end());
    for (const fs::path& mount : mounts) AddQuickJumpLocation(list, "Drive " + mount.string(), mount, true);
  }
  return list;
}

bool DrawDiscImageBrowser(DiscImageBrowser& b, fs::path& chosen) {
  if (!b.open) return false;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Size and position are forced on every frame: at most 1080 x 680, else 92% and 88% of the
  // display, centred.
  ImGui::SetNextWindowSize(ImVec2(std::min(1080.0f, 0.92f * display.x), std::min(680.0f, 0.88f * display.y)),
                           ImGuiCond_Always);
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  bool result = false;
  ImGui::SetNextWindowBgAlpha(1.0f);  // the launcher's text would show through the style's translucent one
  if (ImGui::Begin("Select Zemtar Xbox Disc Image (.xiso.iso / .iso)", &b.open,
                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse)) {
    if (ImGui::Button("Up (..)")) {
      const fs::path parent = b.current_folder.parent_path();
      if (!parent.empty() && parent != b.current_folder) {
        NavigateDiscImageBrowser(b, parent);
        b.focus_first_row = true;
      }
    }
    ImGui::SameLine();
    if (ImGui::Checkbox("Xbox Disc Images Only (.iso / .xiso)", &b.images_only)) {
      b.selected = -1;
      ClearCheck(b);
      ListDirectory(b);
    }
    ImGui::SameLine();
    ImGui::TextDisabled("Path: %s", b.current_folder.string().c_str());
    ImGui::Separator();

    // Leaves 108 px under the panels for the check line and buttons, but never less than 180 px of
    // panel height.
    const float panel = std::max(ImGui::GetContentRegionAvail().y - 108.0f, 180.0f);
    ImGui::BeginChild("QuickJumpSidebar", ImVec2(215, panel), true);
    Coloured(ImVec4(0.32f, 0.86f, 0.96f, 1.0f), "Quick-Jump Locations");
    ImGui::Separator();
    // The locations, with their directory scans, are rebuilt on every frame.
    for (const QuickJumpLocation& location : CollectQuickJumpLocations()) {
      if (ImGui::Button(location.label.c_str(), ImVec2(-1, 34))) {
        NavigateDiscImageBrowser(b, location.path);
        // Stops drawing the buttons once a jump has replaced the listing.
        break;
      }
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("FileListPanel", ImVec2(0, panel), true);
    if (!b.error.empty()) Coloured(ImVec4(0.95f, 0.35f, 0.35f, 1.0f), b.error.c_str());
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("BrowserTable", 3, flags)) {
      ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 3.0f);
      ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, 90.0f);
      ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 105.0f);
      ImGui::TableHeadersRow();
      for (size_t i = 0; i < b.entries.size(); ++i) {
        // A copy, because navigating from this row replaces b.entries while the row is still in
        // use; each such path then leaves the loop.
        const BrowserEntry entry = b.entries[i];
        ImGui::TableNextRow(0, 32.0f);
        ImGui::TableNextColumn();
        if (i == 0 && b.focus_first_row) {
          ImGui::SetKeyboardFocusHere();
          b.focus_first_row = false;
        }
        // The row index after '##' keeps the IDs distinct when two entries share a name.
        const std::string label = (entry.is_dir ? "[DIR]  " : "[ISO]  ") + entry.name + "##row" + std::to_string(i);
        const bool activated =
            ImGui::Selectable(label.c_str(), b.selected == int32_t(i),
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick, ImVec2(0, 28));
        // A double click is an activation that also passes the left button's double-click test.
        const bool double_click = activated && ImGui::IsMouseDoubleClicked(0);
        ImGui::TableNextColumn();
        ImGui::TextDisabled("%s", entry.is_dir ? "Folder" : "Disc Image");
        ImGui::TableNextColumn();
        ImGui::TextDisabled("%s", entry.is_dir ? "--" : FormatBrowserSize(entry.size).c_str());
        if (!activated) continue;
        b.selected = int32_t(i);
        if (!entry.is_dir) {
          CheckHighlightedImage(b, entry.path);
          // A double-clicked image is taken only if its check passed; otherwise it stays
          // highlighted with the error shown.
          if (double_click && b.check_done && b.check.ok) {
            chosen = entry.path;
            b.open = false;
            result = true;
            break;
          }
        } else {
          ClearCheck(b);
          if (double_click) {
            NavigateDiscImageBrowser(b, entry.path);
            b.focus_first_row = true;
            break;
          }
        }
      }
      ImGui::EndTable();
    }
    // An empty folder drops the request, so it does not land on the first row of a later listing.
    if (b.entries.empty()) b.focus_first_row = false;
    ImGui::EndChild();
    ImGui::Separator();
    DrawCheckLine(b);

    const bool folder_selected = b.selected >= 0 && size_t(b.selected) < b.entries.size() &&
                                 b.entries[size_t(b.selected)].is_dir;
    if (!result && folder_selected) {
      if (ImGui::Button("Open Folder (A)", ImVec2(180, 36))) {
        NavigateDiscImageBrowser(b, b.entries[size_t(b.selected)].path);
        b.focus_first_row = true;
      }
      ImGui::SameLine();
    }
    // Disabled unless ChosenIsValid holds, and the click tests it again.
    ImGui::BeginDisabled(result || !ChosenIsValid(b));
    if (ImGui::Button("Select Verified Disc Image (A)", ImVec2(250, 36)) && ChosenIsValid(b)) {
      chosen = b.entries[size_t(b.selected)].path;
      b.open = false;
      result = true;
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel (B / Esc)", ImVec2(160, 36))) b.open = false;
    // Escape or the gamepad's cancel input closes the browser only while it or one of its panels
    // has focus.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
         ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed)))
      b.open = false;
  }
  ImGui::End();
  // A closed browser never carries a pending focus request into its next opening.
  if (!b.open) b.focus_first_row = false;
  return result;
}
