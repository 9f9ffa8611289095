/*
 * Loads the translated game code as a host library and hands its tables to the dispatcher.
 * LoadGameCode installs the five exported symbols only when all of them are found, and only then
 * keeps the handle. FindGameCodeExport therefore looks names up in the last library that loaded
 * completely.
 */
#include "base/log.h"
#include "platform/library/library.h"
#include "runtime/dispatch.h"

namespace runtime {
namespace {

// Null until a LoadGameCode call finds all five symbols.
void* game_code_library = nullptr;

}  // namespace

bool LoadGameCode(const std::string& path) {
  void* library = platform::OpenLibrary(path);
  if (library == nullptr) {
    LogPrint(kLogDebug, "dispatch: %s did not load: %s", path.c_str(), platform::LibraryError().c_str());
    return false;
  }
  auto* mappings = static_cast<const X86FuncMapping*>(platform::FindLibrarySymbol(library, "X86FuncMappings"));
  auto* continuations = static_cast<const uint32_t*>(platform::FindLibrarySymbol(library, "X86Continuations"));
  // The base, end and entry symbols name u32 variables in the library; their values are read once,
  // at install time, and passed on by value.
  auto* base = static_cast<const uint32_t*>(platform::FindLibrarySymbol(library, "X86CodeBase"));
  auto* end = static_cast<const uint32_t*>(platform::FindLibrarySymbol(library, "X86CodeEnd"));
  auto* entry = static_cast<const uint32_t*>(platform::FindLibrarySymbol(library, "X86EntryPoint"));
  // A library missing any of the five symbols is rejected without a log line, and no handle is
  // kept for it.
  if (mappings == nullptr || continuations == nullptr || base == nullptr || end == nullptr ||
      entry == nullptr) {
    return false;
  }
  game_code_library = library;
  InstallGameCodeExports({mappings, continuations, *base, *end, *entry});
  return true;
}

TranslatedFunction FindGameCodeExport(const char* name) {
  return reinterpret_cast<TranslatedFunction>(platform::FindLibrarySymbol(game_code_library, name));
}

}  // namespace runtime
