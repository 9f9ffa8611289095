#pragma once

#include <string>

// Small text routines shared by the updater.
namespace zemtar {

// The variable's value (UTF-8), empty when it is unset or empty.
std::string GetEnvUtf8(const char* name);
// Without leading and trailing bytes for which C isspace is true.
std::string TrimSpace(const std::string& text);
// Lower-cased byte by byte with C tolower.
std::string ToLowerAscii(std::string text);

}  // namespace zemtar
