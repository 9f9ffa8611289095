#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/disc_check.h"

// The launcher's own disc-image chooser: one folder at a time, quick jumps,
// and a live check of the highlighted image; usable with a pad or a touch
// screen. Only an image that passed the check can be chosen.

struct BrowserEntry {
  std::filesystem::path path;
  std::string name;  // UTF-8 file name
  bool is_dir = false;
  uint64_t size = 0;  // 0 for folders; all bits set when unreadable
};

struct QuickJumpLocation {
  std::string label;
  std::filesystem::path path;
};

struct DiscImageBrowser {
  bool open = false;
  bool images_only = true;
  std::filesystem::path current_folder;
  std::vector<BrowserEntry> entries;
  int32_t selected = -1;
  std::filesystem::path highlighted_path;
  files::DiscImageCheck check;
  bool check_done = false;
  std::string error;
  bool focus_first_row = false;
};

// An empty start folder means the configured image's folder, else the
// program folder.
void OpenDiscImageBrowser(DiscImageBrowser& browser, const std::filesystem::path& start_folder);
// True in the frame the user chose a validated image (its full path in
// `chosen`); the browser is then closed.
bool DrawDiscImageBrowser(DiscImageBrowser& browser, std::filesystem::path& chosen);
void NavigateDiscImageBrowser(DiscImageBrowser& browser, const std::filesystem::path& folder);
void ListDirectory(DiscImageBrowser& browser);
// Validates a file once per newly highlighted path.
void CheckHighlightedImage(DiscImageBrowser& browser, const std::filesystem::path& file);
// Skips empty paths, non-folders when `must_be_folder`, and paths already listed.
void AddQuickJumpLocation(std::vector<QuickJumpLocation>& list, const std::string& label,
                          const std::filesystem::path& path, bool must_be_folder);
// Game folder, home, downloads, desktop, then the file system root and the
// mounted drives.
std::vector<QuickJumpLocation> CollectQuickJumpLocations();
// Case-insensitive (ASCII) byte order of the names; a prefix sorts first.
bool CompareBrowserEntries(const BrowserEntry& a, const BrowserEntry& b);
// "%.2f GB", "%.1f MB", "%.1f KB" or "%llu B".
std::string FormatBrowserSize(uint64_t size);
