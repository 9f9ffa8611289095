#pragma once

#include <filesystem>
#include <string>

// Every folder and file the game-code builder reads or writes, under the
// program folder.

// One game image the title declares.
struct GameCodeTarget {
  std::string module_name;                   // base name of its game-code library
  std::string xbe_name;                      // file name of its game executable
  std::filesystem::path translator_config;  // empty when no configuration fits
};

// <program folder>/compiler: the translator, the compiler and the linker.
std::filesystem::path CompilerDirectory();
// <program folder>/compiler/work/<module_name>
std::filesystem::path BuildWorkDirectory(const GameCodeTarget& target);
// <work folder>/built.txt
std::filesystem::path BuildStampPath(const GameCodeTarget& target);
// <program folder>/<module_name>.so
std::filesystem::path GameDllPath(const GameCodeTarget& target);
// <program folder>/<module_name>: the executable whose size and time enter
// the build stamp; for the main image the program itself.
std::filesystem::path HostExecutablePath(const GameCodeTarget& target);
// <program folder>/logs/compile.log
std::filesystem::path CompileLogPath();

// The tools in the compiler folder.
inline constexpr char kTranslatorName[] = "xbe_vorlix";
inline constexpr char kCompilerName[] = "clang";
inline constexpr char kLinkerName[] = "ld.lld";
