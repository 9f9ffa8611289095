#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/command_line.h"

// Which copy of the game this run uses: a path given for the run (the
// launcher's choice, the command line, the environment), the saved path, an
// extracted game or images near the program, or the user's pick.
namespace files {

struct SelectedGameImage {
  std::filesystem::path disc_folder;  // set when an extracted default.xbe stands in for the disc
  std::vector<uint8_t> xbe_bytes;
};

bool SelectGameImage(SelectedGameImage& out);
// The same order without asking anyone and without side effects.
// `demo` (may be null) tells whether the image found is the built-in demo.
bool ProbeGameImage(bool* demo = nullptr);
bool PickDiscImage(SelectedGameImage& out, const WideString& prompt, bool after_failure);
// One open-file dialog; true with a non-empty path.
bool BrowseForDiscImage(void* owner, std::filesystem::path& path);

// Replay, auto-start and test runs never show a window from here.
bool IsNonInteractiveRun();

// The path given for this run: the disc chosen in the launcher, else "--iso"
// or "--iso=", else XBE_ISO_PATH; empty when none.
std::filesystem::path RequestedIsoPath();
// Makes `path` the disc of this run in place of what the command line or the
// environment names (empty takes the choice back). Main thread, before the
// game starts.
void ChooseIsoPathForRun(const std::filesystem::path& path);
// The disc chosen for this run, or empty.
std::filesystem::path IsoPathChosenForRun();
std::filesystem::path SavedIsoPath();
WideString TrimPathArgument(const WideString& s);
std::filesystem::path FindAssetsFolder();
std::filesystem::path FindDefaultXbe(const std::filesystem::path& folder);
// False for a file beyond runtime::kMaxXbeFileBytes (an executable is read).
bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& out);
void CollectDiscImageCandidates(std::vector<std::filesystem::path>& out);
bool IsDevBuildTree(const std::filesystem::path& folder);
bool IsSourceRoot(const std::filesystem::path& folder);

// Marker files: the build tool's cache file at the top of a build folder, and
// its project file at the top of the source tree.
inline constexpr char kBuildTreeMarker[] = "CMakeCache.txt";
inline constexpr char kSourceTreeMarker[] = "CMakeLists.txt";

}  // namespace files
