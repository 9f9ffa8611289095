#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Applying a staged update: a running program cannot replace itself, so a
// small shell script waits for it to end, copies the staged files over the
// program folder (keeping the user's own files), and starts the new program.
namespace zemtar {

inline constexpr const char* kApplyScriptName = "update_apply.sh";

// True when the script was written and started; the caller then exits.
bool LaunchApplyHelper();
std::string WriteApplyScript(const std::filesystem::path& target, const std::filesystem::path& staged,
                             const std::filesystem::path& stage, uint32_t process_id);
// The path as a single-quoted shell word, trailing separators removed.
std::string ToScriptPath(const std::filesystem::path& path);

}  // namespace zemtar
