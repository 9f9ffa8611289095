/*
 * Sets up the scripted toolchain that the builder tests run against. Three shell scripts become
 * executables under <program>/compiler. A config names default.xbe with a partition count, and
 * sources are staged in compiler/xdk/sources for the translator script to copy into the work
 * folder. Each script appends its name to tool_runs.txt, which ToolRuns reads back line by line.
 * The constructor points XBE_EXE_DIR and XDG_RUNTIME_DIR at the temporary folder for the object's
 * lifetime.
 */
#include "tests/builder/builder_fixture.h"

#include <fstream>
#include <sstream>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Argument $5 is the xdk folder. cp -p keeps the staged sources' modification times in the work
// folder, and translator_exit, when present, supplies the exit code.
constexpr char kTranslator[] = R"sh(#!/bin/sh
# xbe_vorlix <config> <xbe> <work> --xdk <xdk>
program="$(dirname "$(dirname "$0")")"
echo xbe_vorlix >> "$program/tool_runs.txt"
echo "translating $2"
[ -f "$2" ] || exit 2
cp -p "$5"/sources/* "$3"/ 2>/dev/null
if [ -f "$5/translator_exit" ]; then exit "$(cat "$5/translator_exit")"; fi
exit 0
)sh";

// The script takes its source and output only from -c and -o. grandchild.pid is a relative path,
// so it lands in the tool's working folder.
constexpr char kCompiler[] = R"sh(#!/bin/sh
program="$(dirname "$(dirname "$0")")"
echo clang >> "$program/tool_runs.txt"
src=""; out=""
while [ $# -gt 0 ]; do
  case "$1" in
    -c) src="$2"; shift ;;
    -o) out="$2"; shift ;;
  esac
  shift
done
if grep -q COMPILE_ERROR "$src"; then echo "$src: error: broken unit" >&2; exit 1; fi
if grep -q SLOW_COMPILE "$src"; then
  sleep 60 &
  echo $! > grandchild.pid
  wait
fi
cp "$src" "$out"
)sh";

// Objects are concatenated in command-line order, which is how the tests read back link order.
constexpr char kLinker[] = R"sh(#!/bin/sh
program="$(dirname "$(dirname "$0")")"
echo ld.lld >> "$program/tool_runs.txt"
out=""; objects=""
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out="$2"; shift ;;
    *.o) objects="$objects $1" ;;
  esac
  shift
done
if cat $objects | grep -q LINK_ERROR; then echo "ld.lld: error: undefined symbol" >&2; exit 1; fi
cat $objects > "$out"
)sh";

}  // namespace

void WriteExecutable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  WriteFile(path, text);
  // Owner gets read, write and execute; group gets read and execute.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

BuilderFolder::BuilderFolder()
    : exe_dir_("XBE_EXE_DIR", dir_.path().string()), runtime_dir_("XDG_RUNTIME_DIR", dir_.path().string()) {
  WriteFile(program() / "Zemtar", "host executable");
}

void BuilderFolder::InstallFakeTools(int partitions) {
  WriteExecutable(compiler() / "xbe_vorlix", kTranslator);
  WriteExecutable(compiler() / "clang", kCompiler);
  WriteExecutable(compiler() / "ld.lld", kLinker);
  fs::create_directories(compiler() / "include");
  fs::create_directories(compiler() / "xdk" / "sources");
  WriteFile(compiler() / "config" / "zemtar.toml",
            "[xbe]\npath = \"default.xbe\"\npartitions = " + std::to_string(partitions) + "\n");
  SetSource("x86_vorlix_shared.h", "// shared\n");
  SetSource("exports.map", "{ global: *; };\n");
  SetSource("x86_func_mapping.cpp", "// mapping\n");
  for (int n = 0; n < partitions; ++n)
    SetSource("x86_vorlix." + std::to_string(n) + ".cpp", "// partition " + std::to_string(n) + "\n");
}

void BuilderFolder::SetSource(const std::string& name, const std::string& text) {
  WriteFile(compiler() / "xdk" / "sources" / name, text);
}

void BuilderFolder::SetTranslatorExitCode(int code) {
  WriteFile(compiler() / "xdk" / "translator_exit", std::to_string(code));
}

std::vector<std::string> BuilderFolder::ToolRuns() const {
  std::vector<std::string> runs;
  std::ifstream in(program() / "tool_runs.txt");
  // One entry per line, in the order the tools ran.
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

}  // namespace test_support
