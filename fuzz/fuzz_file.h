#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Parsers that read from a path get the input through one file per fuzz
// process, rewritten for each input.
namespace fuzz {

// The process's own scratch folder (made once, under TMPDIR or /tmp).
const std::string& ScratchFolder();
// Writes the input to `name` in the scratch folder and returns its path.
std::string WriteInput(const char* name, const uint8_t* data, size_t size);

}  // namespace fuzz
