#include "platform/library/library.h"

#include <dlfcn.h>

namespace platform {

void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* FindLibrarySymbol(void* library, const char* name) {
  // A handle lookup searches the library and its dependencies only, so a
  // program export of the same name does not shadow the library's own.
  return library == nullptr ? nullptr : dlsym(library, name);
}

std::string LibraryError() {
  const char* error = dlerror();
  return error == nullptr ? std::string() : std::string(error);
}

void CloseLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace platform
