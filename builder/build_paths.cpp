/*
 * Derives every builder path from ExeDirectory(): the compiler folder, each target's work folder
 * and stamp under it, and the library, host executable and compile log under the program folder.
 */
#include "builder/build_paths.h"

#include "base/command_line.h"

std::filesystem::path CompilerDirectory() { return ExeDirectory() / "compiler"; }

std::filesystem::path BuildWorkDirectory(const GameCodeTarget& target) {
  return CompilerDirectory() / "work" / target.module_name;
}

std::filesystem::path BuildStampPath(const GameCodeTarget& target) {
  return BuildWorkDirectory(target) / "built.txt";
}

std::filesystem::path GameDllPath(const GameCodeTarget& target) {
  // The library and the host executable differ only by the ".so" suffix, and both sit in the
  // program folder, not the work folder.
  return ExeDirectory() / (target.module_name + ".so");
}

std::filesystem::path HostExecutablePath(const GameCodeTarget& target) {
  return ExeDirectory() / target.module_name;
}

std::filesystem::path CompileLogPath() { return ExeDirectory() / "logs" / "compile.log"; }
