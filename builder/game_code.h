#pragma once

namespace files {
struct SelectedGameImage;
}

// Makes sure the game-code library of every game image is built for the
// current build stamp, building it when stale, and loads it. On false the
// user has been told.
//
// Stand-in until the game-code builder lands: nothing is built; a library
// already beside the program ("<module name>.so") is loaded as it is.
bool EnsureGameCode(files::SelectedGameImage& image);
