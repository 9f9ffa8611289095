#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "files/disc_check.h"

// The "--validate-iso" tool mode: checks one disc image and prints the
// result as one JSON line.
namespace files {

// True when args[index] selects the mode ("--validate-iso" or "--validate-iso=...").
bool IsValidateIsoArgument(const WideString& argument);

// The path the mode checks: the next argument after the bare switch, the
// text behind "=", or empty.
std::filesystem::path ValidateIsoPath(const std::vector<WideString>& args, size_t index);

std::string ValidateIsoJsonLine(const DiscImageCheck& check);

// Checks the image, prints and logs the line; returns the exit code.
int RunValidateIsoMode(const std::filesystem::path& path);

}  // namespace files
