#pragma once

#include <filesystem>
#include <vector>

// Where the program's UI text font comes from: the system's own choice of
// face through fontconfig, then the file fonts-dejavu-core installs.
namespace platform {

// The font files to try, in order, each once and existing: what fontconfig
// matches for DejaVu Sans, then for the system's sans-serif face (scalable
// TrueType or CFF at index 0 only), then Debian's DejaVu Sans path. Empty
// when none exists; the caller then uses a font of its own or draws no text.
std::vector<std::filesystem::path> UiFontFiles();

}  // namespace platform
