/*
 * Builds and launches a detached shell helper that installs a staged update once this process
 * ends. LaunchApplyHelper copies the staged paths from the updater state under its mutex, checks
 * the staged executable, and writes WriteApplyScript's text into the staging folder. It then
 * starts the script with /bin/sh in the executable's directory. The script waits for this PID,
 * copies the staged tree folder by folder while skipping user data, relaunches the program and
 * removes the staging folder.
 */
#include "updater/apply_script.h"

#include <unistd.h>

#include <fstream>

#include "base/command_line.h"
#include "base/log.h"
#include "platform/process/detached_process.h"
#include "updater/update_download.h"
#include "updater/updater_state.h"

namespace zemtar {

namespace fs = std::filesystem;

// Makes one single-quoted shell word. Trailing slashes are dropped, though a bare "/" is kept, and
// each quote becomes '\'' ; for example /opt/it's/ gives '/opt/it'\''s'.
std::string ToScriptPath(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(ch);
    }
  }
  quoted += "'";
  return quoted;
}

std::string WriteApplyScript(const fs::path& target, const fs::path& staged, const fs::path& stage,
                             uint32_t process_id) {
  // Every path reaches the shell only as a quoted word in a variable, and
  // every use of a variable is quoted, so no path can change a command.
  std::string pid = std::to_string(process_id);
  std::string s;
  s += "#!/bin/sh\n";
  s += "WAIT_PID=" + pid + "\n";
  s += "TARGET_DIR=" + ToScriptPath(target) + "\n";
  s += "STAGED_ROOT=" + ToScriptPath(staged) + "\n";
  s += "STAGE_DIR=" + ToScriptPath(stage) + "\n";
  s += "export TARGET_DIR\n";
  s += "cd \"$TARGET_DIR\" || exit 1\n";
  s += "# Wait up to 30 seconds for the old program to end.\n";
  s += "n=0; while kill -0 \"$WAIT_PID\" 2>/dev/null && [ $n -lt 150 ]; do sleep 0.2; n=$((n+1)); done\n";
  s += "NEW_DIR=\"$TARGET_DIR/.update-new\"\n";
  s += "export NEW_DIR\n";
  s += "rm -rf \"$NEW_DIR\" >/dev/null 2>&1\n";
  s += "# Copy updated application files while preserving settings, saves, cache, logs, recordings, and disc "
       "images.\n";
  s += "# Folder by folder: the files are copied into a shadow folder and renamed over their targets, so a "
       "running or half-written file is never seen; a folder costs a few commands, a file none of its own.\n";
  // Evaluated once per folder with d set to a path relative to the staged root. It copies only the
  // folder's direct non-directory entries, leaving out the listed names case-insensitively.
  s += "COPY_FOLDER='mkdir -p \"$TARGET_DIR/$d\" \"$NEW_DIR/$d\" && find \"$d\" -mindepth 1 -maxdepth 1 ! -type d "
       "! -iname settings.toml ! -iname settings_portable.toml ! -iname \"*.iso\" ! -iname \"*.xiso\" ! -iname "
       "\"*.xbe\" ! -iname \"*.7z\" ! -iname \"*.rec\" ! -iname built.txt ! -iname Zemtar.so -exec cp -P -t "
       "\"$NEW_DIR/$d\" {} + && find \"$NEW_DIR/$d\" -mindepth 1 -maxdepth 1 ! -type d -exec mv -f -t "
       "\"$TARGET_DIR/$d\" {} +'\n";
  s += "export COPY_FOLDER\n";
  // Folders matching the list are pruned at any depth, so nothing under them is copied. "." is
  // itself a folder and covers the root files, and a failing folder stops the script before
  // relaunch.
  s += "(cd \"$STAGED_ROOT\" && find . \\( -type d \\( -iname hdd -o -iname assets -o -iname cache -o -iname logs "
       "-o -iname crashdumps -o -iname textures -o -iname .local -o -iname update_staging -o -iname work \\) -prune "
       "\\) -o -type d -exec sh -c 'for d do eval \"$COPY_FOLDER\" || exit 1; done' sh {} +) || exit 1\n";
  s += "rm -rf \"$NEW_DIR\" >/dev/null 2>&1\n";
  s += "mkdir -p \"$TARGET_DIR/assets\" >/dev/null 2>&1\n";
  s += "rm -f \"$TARGET_DIR/compiler/work/Zemtar/built.txt\" >/dev/null 2>&1\n";
  s += "rm -f \"$TARGET_DIR/Zemtar.so\" >/dev/null 2>&1\n";
  // setsid in a background subshell lets the relaunched program outlive the script.
  s += "(cd \"$TARGET_DIR\" && setsid \"$TARGET_DIR/Zemtar\" </dev/null >/dev/null 2>&1 &)\n";
  // The staging folder is removed only when its path ends in /update_staging; the slash trimming
  // in ToScriptPath lets that pattern match.
  s += "case \"$STAGE_DIR\" in */update_staging) rm -rf \"$STAGE_DIR\" >/dev/null 2>&1 ;; esac\n";
  s += "exit 0\n";
  return s;
}

bool LaunchApplyHelper() {
  UpdaterModuleState& u = Updater();
  const fs::path target = ExeDirectory();
  fs::path payload;
  fs::path stage;
  {
    std::lock_guard<std::mutex> lock(u.status_mutex);
    // Returns false without setting an error unless an update is staged; the paths are copied so
    // the lock is released before any file work.
    if (u.status.state != UpdateState::ReadyToRestart || u.staged_payload_dir.empty()) return false;
    payload = u.staged_payload_dir;
    stage = u.staging_dir.empty() ? target / "update_staging" : u.staging_dir;
  }

  std::error_code ec;
  // symlink_status does not follow links, so a symlink or a directory is refused as well as a
  // missing file.
  fs::file_status status = fs::symlink_status(payload / kPayloadExecutableName, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status) || fs::is_symlink(status)) {
    SetStatusError("Staged executable missing. Please re-run Check for Updates.");
    return false;
  }

  // The script waits on this PID for up to 30 seconds, then copies whether or not the process has
  // ended.
  uint32_t pid = static_cast<uint32_t>(getpid());
  const fs::path script = stage / kApplyScriptName;
  {
    // The stream closes at the end of this scope, so the script is flushed before the shell can
    // read it.
    std::ofstream file(script, std::ios::binary | std::ios::trunc);
    if (!file) {
      SetStatusError("Could not write update_apply.sh helper script.");
      return false;
    }
    file << WriteApplyScript(target, payload, stage, pid);
  }

  // Running it through /bin/sh means the script needs no executable bit.
  if (!platform::SpawnDetached({"/bin/sh", script.string()}, target.string(), nullptr)) {
    SetStatusError("Could not launch update_apply.sh helper process.");
    return false;
  }
  LogPrint(kLogInfo, "update_checker: launched %s for PID %u", kApplyScriptName, pid);
  return true;
}

}  // namespace zemtar
