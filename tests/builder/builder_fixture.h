#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// A program folder for builder tests: XBE_EXE_DIR points at it, it holds a
// host executable "Zemtar" and, on request, a compiler folder whose tools are
// small shell scripts:
// - xbe_vorlix copies every file of <compiler>/xdk/sources into the work
//   folder (exit code from <compiler>/xdk/translator_exit when present);
// - clang copies the source to the object; a source holding COMPILE_ERROR
//   fails, one holding SLOW_COMPILE starts a grandchild "sleep" (its pid in
//   <work>/grandchild.pid) and waits for it;
// - ld.lld concatenates the objects; an object holding LINK_ERROR fails.
// Each tool appends its name to <program>/tool_runs.txt.
class BuilderFolder {
 public:
  BuilderFolder();

  const std::filesystem::path& program() const { return dir_.path(); }
  std::filesystem::path compiler() const { return program() / "compiler"; }
  std::filesystem::path work() const { return compiler() / "work" / "Zemtar"; }

  // The scripts and a configuration for "default.xbe" with `partitions`.
  void InstallFakeTools(int partitions);
  // The translated sources the fake translator hands out.
  void SetSource(const std::string& name, const std::string& text);
  void SetTranslatorExitCode(int code);
  std::vector<std::string> ToolRuns() const;

 private:
  TempDir dir_;
  ScopedEnv exe_dir_;
  // The game-code lock lives in the runtime folder: a folder of its own keeps
  // this test apart from every other build test running on the machine.
  ScopedEnv runtime_dir_;
};

void WriteExecutable(const std::filesystem::path& path, const std::string& text);

}  // namespace test_support
