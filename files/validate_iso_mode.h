#pragma once

#include <string>
#include <vector>

#include "base/command_line.h"
#include "files/disc_check.h"

// The "--validate-iso" tool mode's pieces: which argument selects it, the
// path it checks, and the JSON line it prints (app/tool_modes.cpp runs it).
namespace files {

// True when args[index] selects the mode ("--validate-iso" or "--validate-iso=...").
bool IsValidateIsoArgument(const WideString& argument);

// The path the mode checks: the next argument after the bare switch, the
// text behind "=", or empty.
std::filesystem::path ValidateIsoPath(const std::vector<WideString>& args, size_t index);

std::string ValidateIsoJsonLine(const DiscImageCheck& check);

}  // namespace files
