#pragma once

#include <string>

// Shared-library loading for the game-code library and the upscaler plugins.

namespace platform {

// Loads the library with every symbol bound now and kept local to it; null on
// failure (LibraryError tells why).
void* OpenLibrary(const std::string& path);
// The address of `name` as defined by the library itself or its dependencies,
// never by the program; null when absent.
void* FindLibrarySymbol(void* library, const char* name);
std::string LibraryError();
// Drops one reference taken by OpenLibrary; null is ignored.
void CloseLibrary(void* library);

}  // namespace platform
