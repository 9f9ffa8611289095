#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace files {
struct SelectedGameImage;
}

// The one entry into the game-code builder: for every game image the title
// declares, decides from built.txt whether its game-code library is current,
// builds the stale ones (progress window, worker thread) and loads the main
// image's library. On false the user has been told where there is something
// to tell; the caller ends the process with exit code 1.
bool EnsureGameCode(files::SelectedGameImage& image);

// The same on the parts of the chosen image it reads: the folder of an
// extracted game (empty for a disc image) and the bytes of its default.xbe.
bool EnsureGameCodeFor(const std::filesystem::path& disc_folder,
                       const std::vector<uint8_t>& default_xbe);

// Texts of the builder's message boxes.
inline constexpr char kCompilerFilesMissing[] =
    "The compiler folder is missing files. Extract the whole release again, then start the game.";
inline constexpr char kFolderNotWritable[] =
    "The game's folder cannot be written to. Move it somewhere you can write to, such as Documents.";
inline constexpr char kNotEnoughSpace[] =
    "Preparing the game needs 1 GB of free space on the drive it is on.";
inline constexpr char kGameCodeNotLoadable[] =
    "The game's code could not be loaded, see the log in the logs folder.";

// The failure box's text: the reason, then the compile log's last lines.
std::string BuildFailureText(const std::string& reason);
