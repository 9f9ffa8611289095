/*
 * Runs one build of game-code libraries for a list of pending images inside a child-process group.
 * It translates every image at once, compiles the translated units whose objects are out of date,
 * then links each library and writes its stamp. BuildWorker runs these steps in that order and
 * stops at the first one that fails. A failing step records its reason with SetBuildFailure. Each
 * wait lasts at most kWaitSliceMs so cancel_requested can be checked between waits. The shared
 * BuildJob receives totals, the start time and the phase before compiling, per-unit progress
 * during compiling, and the linking phase.
 */
#include "builder/build_worker.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "base/log.h"
#include "builder/build_stamp.h"
#include "builder/child_processes.h"
#include "builder/compile_jobs.h"
#include "builder/translator_config.h"
#include "platform/process/machine_status.h"

namespace {

namespace fs = std::filesystem;

// Waits return on timeout after this long so cancel can be checked; a cancel is noticed about one
// slice after it is requested.
constexpr int kWaitSliceMs = 250;
// When either available physical memory or available commit falls below this, Compile starts no
// compiler beyond the ones already running.
constexpr uint64_t kMemoryGuardBytes = 0x40000000;  // 1 GiB
// The dynamic loader's exit code when a shared library the program needs is
// missing: the translator's runtime is not there.
constexpr uint32_t kLoaderLibraryMissing = 127;

struct CompileUnit {
  fs::path source;
  fs::path object;
  // Left at ~0ull when the source size cannot be read, so such a unit sorts to the front of the
  // queue.
  uint64_t source_bytes = ~0ull;
  std::string display_name;  // "<module_name>/<unit>.cpp"
};

struct RunningCompiler {
  platform::ChildProcess process;
  // Points into the compile queue, which stays unchanged for as long as Compile runs.
  const CompileUnit* unit;
};

// Closes the group on every way out of the worker.
struct GroupCloser {
  ChildProcessGroup* group;
  ~GroupCloser() { CloseChildProcessGroup(group); }
};

// The mapping unit comes first, then one unit per partition. For example, 3 partitions give
// x86_func_mapping, x86_vorlix.0, x86_vorlix.1 and x86_vorlix.2.
std::vector<std::string> UnitNames(const GameCodeTarget& target) {
  std::vector<std::string> names = {"x86_func_mapping"};
  const uint32_t partitions = ReadPartitionCount(target);
  for (uint32_t n = 0; n < partitions; ++n) names.push_back("x86_vorlix." + std::to_string(n));
  return names;
}

bool CancelRequested() { return GetBuildJob().cancel_requested.load(); }

// The latest time among the shared header, the compiler and everything under
// the compiler's include folder: a change to any of them rebuilds every unit.
int64_t NewestInputTime(const fs::path& work) {
  // Starts at INT64_MIN, so when no input time can be read, any readable object time is newer. The
  // include walk stops at its first error.
  int64_t newest = INT64_MIN;
  auto consider = [&newest](const fs::path& path) {
    if (std::optional<int64_t> time = FileWriteTime(path)) newest = std::max(newest, *time);
  };
  consider(work / "x86_vorlix_shared.h");
  consider(CompilerDirectory() / kCompilerName);
  std::error_code ec;
  fs::recursive_directory_iterator it(CompilerDirectory() / "include",
                                      fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) consider(it->path());
  return newest;
}

// An object counts as current only if it is strictly newer than every shared input and than its
// own source. A missing object is never current, while a missing source leaves the object current.
// Example: with an object time of 100, newest input 90 and source 95, the object is kept; a source
// time of 100 rebuilds it.
bool IsObjectCurrent(const CompileUnit& unit, int64_t newest_input) {
  const std::optional<int64_t> object_time = FileWriteTime(unit.object);
  if (!object_time || *object_time <= newest_input) return false;
  const std::optional<int64_t> source_time = FileWriteTime(unit.source);
  return !source_time || *source_time < *object_time;
}

std::vector<std::string> TranslatorCommand(const PendingBuild& build) {
  const fs::path work = BuildWorkDirectory(*build.target);
  return {(CompilerDirectory() / kTranslatorName).string(), build.target->translator_config.string(),
          (work / build.target->xbe_name).string(), work.string(), "--xdk",
          (CompilerDirectory() / "xdk").string()};
}

// The compiler runs in the source's folder, so file names are relative. It writes "<name>.o.tmp",
// which Compile renames only after a zero exit, so a half-written object never carries the name
// whose time IsObjectCurrent checks.
std::vector<std::string> CompilerCommand(const CompileUnit& unit) {
  const fs::path compiler = CompilerDirectory();
  return {(compiler / kCompilerName).string(),
          "-target", "x86_64-pc-linux-gnu", "-std=c++20", "-O2", "-march=x86-64-v2",
          "-fno-strict-aliasing", "-fPIC", "-ffreestanding", "-DNDEBUG", "-DX86_GAME_CODE",
          "-nostdinc", "-nostdinc++", "-w",
          "-isystem", (compiler / "include" / "freestanding").string(),
          "-I" + (compiler / "include").string(),
          "-c", unit.source.filename().string(),
          "-o", unit.object.filename().string() + ".tmp"};
}

// Runs in the work folder, linking the mapping object first and then each partition's object in
// order.
std::vector<std::string> LinkerCommand(const GameCodeTarget& target, uint32_t partitions) {
  std::vector<std::string> argv = {(CompilerDirectory() / kLinkerName).string(),
                                   "-shared", "--build-id=none", "--icf=none",
                                   "--version-script=exports.map",
                                   "-o", GameDllPath(target).string(),
                                   "x86_func_mapping.o"};
  for (uint32_t n = 0; n < partitions; ++n) argv.push_back("x86_vorlix." + std::to_string(n) + ".o");
  return argv;
}

// Waits for one process in slices, testing cancel between them. False when
// cancelled (the group's processes are then ended).
bool WaitWithCancel(const ChildProcessGroup& group, const platform::ChildProcess& process) {
  for (;;) {
    size_t index = 0;
    const platform::WaitResult result = platform::WaitForAnyChild({process}, kWaitSliceMs, &index);
    // Any result but a timeout returns true, and the caller's ReapChild then gives the exit code.
    if (result != platform::WaitResult::kTimeout) return true;
    if (CancelRequested()) {
      platform::TerminateProcessGroup(group.job);
      return false;
    }
  }
}

void WriteWholeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void LogPlan(size_t files, uint32_t jobs) {
  platform::MemoryStatus status;
  const bool known = platform::ReadMemoryStatus(&status);
  LogPrint(kLogInfo,
           "Game code: compiling %zu files, %u at a time (avail_phys=%llu MB, avail_commit=%llu MB)",
           files, jobs, known ? (unsigned long long)(status.available_physical >> 20) : 0ull,
           known ? (unsigned long long)(status.available_commit >> 20) : 0ull);
}

// True when memory is too short to start another compiler beside the ones
// running.
bool MemoryTooShort() {
  platform::MemoryStatus status;
  // When memory status cannot be read, memory is treated as enough, so compilers still start.
  if (!platform::ReadMemoryStatus(&status)) return false;
  return std::min(status.available_physical, status.available_commit) < kMemoryGuardBytes;
}

// Writes each image into its work folder and starts one translator per build before waiting on
// any. owner maps each running slot back to its build, and both vectors are erased together so
// they stay aligned.
bool Translate(const ChildProcessGroup& group, const std::vector<PendingBuild>& builds) {
  std::vector<platform::ChildProcess> running;
  std::vector<size_t> owner;  // index into builds of each running translator
  for (size_t i = 0; i < builds.size(); ++i) {
    const fs::path work = BuildWorkDirectory(*builds[i].target);
    WriteWholeFile(work / builds[i].target->xbe_name, builds[i].xbe);
    std::optional<platform::ChildProcess> child =
        SpawnBuildProcess(group, TranslatorCommand(builds[i]), work);
    if (!child) {
      SetBuildFailure(kTranslatorStartFailed);
      for (platform::ChildProcess& started : running) platform::ReapChild(&started);
      return false;
    }
    running.push_back(*child);
    owner.push_back(i);
  }
  // Starts at 1, so a translator never reaped, as after a failed wait, counts as failed.
  std::vector<uint32_t> exit_codes(builds.size(), 1);
  while (!running.empty()) {
    size_t index = 0;
    const platform::WaitResult result = platform::WaitForAnyChild(running, kWaitSliceMs, &index);
    if (result == platform::WaitResult::kTimeout) {
      if (CancelRequested()) {
        platform::TerminateProcessGroup(group.job);
        for (platform::ChildProcess& started : running) platform::ReapChild(&started);
        return false;
      }
      continue;
    }
    if (result == platform::WaitResult::kFailed) {
      // Ends the waiting; what has not ended counts as failed.
      platform::TerminateProcessGroup(group.job);
      for (platform::ChildProcess& started : running) platform::ReapChild(&started);
      break;
    }
    exit_codes[owner[index]] = platform::ReapChild(&running[index]);
    running.erase(running.begin() + long(index));
    owner.erase(owner.begin() + long(index));
  }
  bool all_succeeded = true;
  for (size_t i = 0; i < builds.size(); ++i) {
    if (exit_codes[i] == 0) continue;
    all_succeeded = false;
    // Every failed build records a reason; when several fail, the last one's reason stands.
    SetBuildFailure(exit_codes[i] == kLoaderLibraryMissing
                        ? std::string(kTranslatorRuntimeMissing)
                        : "Translating " + builds[i].target->xbe_name + " failed.");
  }
  return all_succeeded;
}

std::vector<CompileUnit> MakeCompileQueue(const std::vector<PendingBuild>& builds) {
  std::vector<CompileUnit> queue;
  for (const PendingBuild& build : builds) {
    const fs::path work = BuildWorkDirectory(*build.target);
    const int64_t newest_input = NewestInputTime(work);
    for (const std::string& name : UnitNames(*build.target)) {
      CompileUnit unit;
      unit.source = work / (name + ".cpp");
      unit.object = work / (name + ".o");
      std::error_code ec;
      const uint64_t size = fs::file_size(unit.source, ec);
      unit.source_bytes = ec ? ~0ull : size;
      unit.display_name = build.target->module_name + "/" + name + ".cpp";
      if (!IsObjectCurrent(unit, newest_input)) queue.push_back(std::move(unit));
    }
  }
  // Largest sources go first, and the stable sort keeps unit order among equal sizes. Example:
  // sizes 10, 50 and unreadable order as unreadable (~0ull), then 50, then 10.
  std::stable_sort(queue.begin(), queue.end(), [](const CompileUnit& a, const CompileUnit& b) {
    return a.source_bytes > b.source_bytes;
  });
  return queue;
}

void EndCompilers(const ChildProcessGroup& group, std::vector<RunningCompiler>& running) {
  platform::TerminateProcessGroup(group.job);
  for (RunningCompiler& compiler : running) platform::ReapChild(&compiler.process);
  running.clear();
}

bool Compile(const ChildProcessGroup& group, const std::vector<CompileUnit>& queue, uint32_t jobs) {
  BuildJob& job = GetBuildJob();
  std::vector<RunningCompiler> running;
  size_t next = 0;
  for (;;) {
    // Finishes only when every queued unit has been started and every started compiler has ended.
    if (next == queue.size() && running.empty()) return true;
    while (running.size() < jobs && next < queue.size()) {
      // The memory guard never holds back the first compiler.
      if (!running.empty() && MemoryTooShort()) break;
      const CompileUnit& unit = queue[next];
      std::optional<platform::ChildProcess> child =
          SpawnBuildProcess(group, CompilerCommand(unit), unit.source.parent_path());
      if (!child) {
        SetBuildFailure(kCompilerStartFailed);
        EndCompilers(group, running);
        return false;
      }
      running.push_back({*child, &unit});
      ++next;
    }
    std::vector<platform::ChildProcess> processes;
    for (const RunningCompiler& compiler : running) processes.push_back(compiler.process);
    size_t index = 0;
    // With jobs equal to 0 nothing ever starts, so processes is empty. That case is reported as a
    // wait failure below instead of looping forever.
    const platform::WaitResult result =
        processes.empty() ? platform::WaitResult::kFailed
                          : platform::WaitForAnyChild(processes, kWaitSliceMs, &index);
    // Cancel is checked after every wait, even one where a compiler has just ended.
    if (CancelRequested()) {
      EndCompilers(group, running);
      return false;
    }
    if (result == platform::WaitResult::kTimeout) continue;
    if (result != platform::WaitResult::kEnded) {
      SetBuildFailure(kCompilerWaitFailed);
      EndCompilers(group, running);
      return false;
    }
    // The entry is copied before the erase. Its unit pointer still refers to the queue, not to
    // running.
    RunningCompiler ended = running[index];
    running.erase(running.begin() + long(index));
    const uint32_t exit_code = platform::ReapChild(&ended.process);
    if (exit_code != 0) {
      SetBuildFailure("Compiling " + ended.unit->display_name + " failed.");
      EndCompilers(group, running);
      return false;
    }
    std::error_code ec;
    fs::rename(ended.unit->object.string() + ".tmp", ended.unit->object, ec);
    if (ec) {
      SetBuildFailure("Saving the compiled " + ended.unit->display_name + " failed.");
      EndCompilers(group, running);
      return false;
    }
    // Progress counts a unit only after its object carries its final name.
    job.compiled_bytes += ended.unit->source_bytes;
    job.files_done += 1;
  }
}

// Links one build at a time. A build's stamp is written only after its own link succeeds, so a
// failed link leaves no new stamp behind.
bool Link(const ChildProcessGroup& group, const std::vector<PendingBuild>& builds) {
  GetBuildJob().phase.exchange(kBuildLinking);
  for (const PendingBuild& build : builds) {
    const GameCodeTarget& target = *build.target;
    std::optional<platform::ChildProcess> linker = SpawnBuildProcess(
        group, LinkerCommand(target, ReadPartitionCount(target)), BuildWorkDirectory(target));
    if (!linker) {
      SetBuildFailure(kLinkerStartFailed);
      return false;
    }
    if (!WaitWithCancel(group, *linker)) {
      // Reaps the linker that the cancel terminated before returning.
      platform::ReapChild(&*linker);
      return false;
    }
    if (platform::ReapChild(&*linker) != 0) {
      SetBuildFailure("Linking " + GameDllPath(target).filename().string() + " failed." +
                      kLinkerRunningHint);
      return false;
    }
    WriteStampFile(BuildStampPath(target), build.stamp);
  }
  return true;
}

}  // namespace

bool BuildWorker(const std::vector<PendingBuild>& builds) {
  ChildProcessGroup group;
  OpenChildProcessGroup(&group);
  // closer closes the group on every return below.
  GroupCloser closer{&group};

  if (!Translate(group, builds)) return false;

  const std::vector<CompileUnit> queue = MakeCompileQueue(builds);
  CompileJobPlan plan;
  ComputeCompileJobs(&plan, 0, 0, 0);
  LogPlan(queue.size(), plan.jobs);

  BuildJob& job = GetBuildJob();
  uint64_t total = 0;
  for (const CompileUnit& unit : queue) total += unit.source_bytes;
  job.total_bytes += total;
  job.files_total.exchange(uint32_t(queue.size()));
  // Capped by the queue length, so 3 units with a plan of 8 jobs show 3.
  job.parallel_jobs.exchange(std::min<uint32_t>(uint32_t(queue.size()), plan.jobs));
  // The start time is stored before the phase becomes kBuildCompiling.
  job.compile_start_ms.exchange(SteadyMilliseconds());
  job.phase.exchange(kBuildCompiling);

  // With an empty queue, Compile returns true at once and linking still runs.
  if (!Compile(group, queue, plan.jobs)) return false;
  return Link(group, builds);
}
