/*
 * Drives the game-code step from checking through building to loading. EnsureGameCodeFor takes a
 * named lock shared with other copies of the program and makes a target for each image the
 * descriptor lists. It reads each target's executable and keeps only those whose stamp shows a
 * stale library. If any are stale, it checks the tools, work folders and free space, then RunBuild
 * shows the progress window and runs BuildWorker on a thread while pumping messages until the
 * window is destroyed. The lock is released before loading. The default.xbe library is loaded only
 * when nothing needed building, or when the build succeeded and the user chose Start.
 */
#include "builder/game_code.h"

#include <atomic>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/command_line.h"
#include "base/log.h"
#include "builder/build_job.h"
#include "builder/build_paths.h"
#include "builder/build_stamp.h"
#include "builder/build_worker.h"
#include "builder/progress_window.h"
#include "builder/translator_config.h"
#include "files/disc_check.h"
#include "files/disc_image.h"
#include "files/image_choice.h"
#include "input/gamepads.h"
#include "platform/hostfile/regular_file.h"
#include "platform/process/machine_status.h"
#include "platform/process/named_lock.h"
#include "platform/window/window.h"
#include "runtime/dispatch.h"
#include "runtime/xbe_image.h"
#include "title/game_descriptor.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMainXbe[] = "default.xbe";
constexpr uint64_t kRequiredFreeBytes = 0x40000000;  // 1 GiB
constexpr size_t kLogTailBytes = 1500;
constexpr uint32_t kProgressStyle = 0x00CA0000;  // caption, system menu, minimise box
constexpr int32_t kClientWidth = 520;
constexpr int32_t kClientHeight = 130;
constexpr int kTimerPeriodMs = 50;

std::string Caption() {
  const char16_t* title = GetGameDescriptor().title;
  return title != nullptr ? WideToUtf8(title) : std::string();
}

// Names both the window class and the build lock, so every copy of one title contends for the same
// lock.
std::string BaseName() {
  const char16_t* base = GetGameDescriptor().base_name;
  return base != nullptr ? WideToUtf8(base) : std::string("Zemtar");
}

void ShowError(const std::string& text) {
  platform::ShowMessageBox(0, text, Caption(), platform::kMbOk | platform::kMbIconError);
}

// A missing file is not logged, but any other read failure is. Reads are bounded by
// kMaxXbeFileBytes, and only kOk counts as success.
bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>* bytes) {
  const platform::FileReadResult read = platform::ReadRegularFile(path.string(), *bytes, runtime::kMaxXbeFileBytes);
  if (read != platform::FileReadResult::kOk && read != platform::FileReadResult::kMissing) {
    LogPrint(kLogInfo, "Game code: %s ignored: %s", path.string().c_str(), platform::FileReadResultText(read));
  }
  return read == platform::FileReadResult::kOk;
}

bool ReadGameExecutable(const GameCodeTarget& target, const fs::path& disc_folder,
                        const std::vector<uint8_t>& default_xbe, std::vector<uint8_t>* bytes) {
  // default.xbe is taken from the bytes the caller already chose and is never read again.
  if (target.xbe_name == kMainXbe) {
    *bytes = default_xbe;
    return true;
  }
  // An extracted folder is tried first, then the disc image. An entry over the size cap is refused
  // before any read.
  if (!disc_folder.empty() && ReadWholeFile(disc_folder / target.xbe_name, bytes)) return true;
  if (files::DiscImage* disc = files::GetDiscImage()) {
    const files::DiscEntry* entry = files::FindDiscEntry(*disc, target.xbe_name);
    if (entry == nullptr || entry->size > runtime::kMaxXbeFileBytes) return false;
    return files::ReadDiscFile(*disc, target.xbe_name, *bytes);
  }
  return false;
}

// True when the image's library is current: built.txt holds this stamp, or,
// without built.txt, the library of an accepted default.xbe (the retail
// digest or the title's list) is newer than the program.
bool IsGameCodeCurrent(const GameCodeTarget& target, const std::vector<uint8_t>& xbe,
                       const std::string& stamp) {
  // With no library there is nothing to keep, whatever the stamp says.
  const std::optional<int64_t> library_time = FileWriteTime(GameDllPath(target));
  if (!library_time) return false;
  std::string line;
  // When built.txt can be read, its line alone decides.
  if (ReadStampLine(BuildStampPath(target), &line)) return line == stamp;
  if (target.xbe_name != kMainXbe || !files::IsAcceptedXbeDigest(files::Sha1Hex(xbe))) return false;
  // A host executable with no readable time counts as infinitely old, so any existing library is
  // newer.
  const int64_t host_time = FileWriteTime(HostExecutablePath(target)).value_or(INT64_MIN);
  return *library_time > host_time;
}

// The first failed precondition's message; empty when the build may start.
std::string CheckPreconditions(const std::vector<PendingBuild>& builds) {
  const fs::path compiler = CompilerDirectory();
  std::error_code ec;
  // Checks the tools before any folder is created, so a broken release never leaves folders
  // behind.
  for (const char* tool : {kCompilerName, kLinkerName, kTranslatorName}) {
    if (!fs::exists(compiler / tool, ec)) return kCompilerFilesMissing;
  }
  for (const PendingBuild& build : builds) {
    if (build.target->translator_config.empty()) return kCompilerFilesMissing;
    fs::create_directories(BuildWorkDirectory(*build.target), ec);
    if (ec) return kFolderNotWritable;
  }
  uint64_t free_bytes = 0;
  // A failed free-space query does not stop the build; only a known shortfall does.
  if (platform::FreeDiskBytes(compiler.string(), &free_bytes) && free_bytes < kRequiredFreeBytes)
    return kNotEnoughSpace;
  return {};
}

// The 50 ms timer of the progress window: a thread posting WM_TIMER.
class WindowTimer {
 public:
  // wait_for returns on either the period or the destructor's notify. The stop_ check after it
  // keeps the thread from posting once stopping has begun.
  explicit WindowTimer(platform::WindowHandle window)
      : thread_([this, window] {
          std::unique_lock lock(mutex_);
          while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(kTimerPeriodMs));
            if (!stop_) platform::PostMessage(window, kWmTimer, 1, 0);
          }
        }) {}
  // Setting stop_ under the mutex and then notifying wakes the thread at once, so the join does
  // not wait out a period.
  ~WindowTimer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  // Declared last so the mutex, condition variable and flag are constructed before the thread
  // starts using them.
  std::thread thread_;
};

platform::WindowHandle CreateProgressWindow() {
  uint32_t dpi = 96;
  platform::Rect screen{0, 0, 1920, 1080};
  platform::DisplayInfo display;
  if (platform::GetDisplay(platform::PrimaryMonitor(), &display)) {
    if (display.dpi != 0) dpi = display.dpi;
    screen = display.monitor;
  }
  // Scales to the display with rounding: at 144 dpi the 520 × 130 client becomes 780 × 195.
  auto scale = [dpi](int32_t side) { return int32_t((int64_t(side) * dpi + 48) / 96); };
  const platform::Rect client{0, 0, scale(kClientWidth), scale(kClientHeight)};
  const platform::Rect outer = platform::AdjustWindowRectForDpi(client, kProgressStyle, dpi);
  // Centres the outer frame, not just the client area, on the primary monitor.
  const int32_t x = screen.left + (screen.width() - outer.width()) / 2;
  const int32_t y = screen.top + (screen.height() - outer.height()) / 2;
  // Filled before CreateWindow because painting reads client and dpi from this state.
  BuildWindowState& state = GetBuildWindowState();
  state.client = client;
  state.dpi = dpi;
  const platform::WindowHandle window =
      platform::CreateWindow(BaseName() + "GameCode", Caption(), kProgressStyle, 0, x, y,
                             outer.width(), outer.height(), BuildProgressWndProc);
  state.window = window;
  if (window != 0) {
    platform::ShowWindow(window, platform::ShowCommand::kShow);
    PaintProgressWindow(window);
  }
  return window;
}

// Runs the build on a worker thread while the progress window's messages are
// pumped here. True when the build succeeded.
bool RunBuild(const std::vector<PendingBuild>& builds) {
  // Started before the window because each timer tick polls the gamepads.
  StartGamepads();
  const platform::WindowHandle window = CreateProgressWindow();
  if (window == 0) {
    SetBuildFailure("The progress window could not be opened.");
    return false;
  }
  std::atomic<bool> success{false};
  std::thread worker;
  try {
    worker = std::thread([&success, &builds, window] {
      const bool built = BuildWorker(builds);
      success = built;
      // Phase is set to done before the message is posted, so the window already shows the
      // finished state when the message is handled.
      if (built) GetBuildJob().phase.exchange(kBuildDone);
      // wparam is 1 for success, the value BuildProgressWndProc tests.
      platform::PostMessage(window, kWmBuildFinished, built ? 1 : 0, 0);
    });
  } catch (const std::system_error&) {
    // No worker: the window goes and the failure box says why.
    platform::DestroyWindow(window);
    SetBuildFailure("The build could not be started.");
    return false;
  }
  {
    // The timer is scoped to the message loop so its thread is stopped and joined as soon as the
    // window is gone.
    WindowTimer timer(window);
    platform::Message message;
    // The loop ends once the window is destroyed, which only DeleteCompilerFolder does after the
    // build has posted its result.
    while (platform::IsWindow(window) && platform::GetMessage(&message) > 0)
      platform::DispatchMessage(message);
  }
  // The worker posts its result only after BuildWorker returns, so success is final after this
  // join.
  worker.join();
  return success;
}

}  // namespace

std::string BuildFailureText(const std::string& reason) {
  std::string text = "Preparing the game failed. " + reason;
  // Only a regular file: a folder there would throw out of the read below.
  std::ifstream in;
  if (platform::CheckRegularFile(CompileLogPath().string()) == platform::FileReadResult::kOk) {
    in.open(CompileLogPath(), std::ios::binary | std::ios::ate);
  }
  if (in.is_open()) {
    const std::streamoff size = in.tellg();
    // Keeps only the last 1500 bytes. For a 4000-byte log, reading starts at byte 2500 and the
    // partial first line is dropped below.
    const std::streamoff start = size > std::streamoff(kLogTailBytes) ? size - std::streamoff(kLogTailBytes) : 0;
    in.seekg(start);
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (start > 0) {
      const size_t newline = tail.find('\n');
      if (newline != std::string::npos) tail.erase(0, newline + 1);
    }
    if (!tail.empty()) text += "\n\nThe last lines of the log:\n\n" + tail;
  }
  text += "\n\nThe full details are in logs/compile.log.";
  return text;
}

bool EnsureGameCodeFor(const fs::path& disc_folder, const std::vector<uint8_t>& default_xbe) {
  platform::NamedLock lock;
  const auto say_waiting = [] {
    LogPrint(kLogInfo,
             "Game code: another copy of the program is checking or building the game code; "
             "waiting for it to finish");
  };
  // Failing to take the lock is logged but does not stop the build. The callback logs while
  // another copy holds the lock.
  if (!platform::AcquireNamedLock(BaseName() + "-GameCode", &lock, say_waiting))
    LogPrint(kLogInfo, "Game code: the build lock could not be taken; going on without it");

  std::vector<GameCodeTarget> targets;
  for (const GameImageTarget& image : GetGameDescriptor().images) {
    GameCodeTarget target;
    target.module_name = image.module_name;
    target.xbe_name = image.xbe_name;
    // A configuration is chosen without the executable's bytes so that targets whose executable is
    // missing still have one. Targets that are read get a new choice at the next step.
    target.translator_config = SelectTranslatorConfig(target.xbe_name, {});
    targets.push_back(std::move(target));
  }

  std::vector<PendingBuild> builds;
  for (GameCodeTarget& target : targets) {
    std::vector<uint8_t> xbe;
    if (!ReadGameExecutable(target, disc_folder, default_xbe, &xbe)) {
      LogPrint(kLogInfo, "Game code: no %s in the game files, %s is not built",
               target.xbe_name.c_str(), target.module_name.c_str());
      continue;
    }
    target.translator_config = SelectTranslatorConfig(target.xbe_name, xbe);
    std::string stamp;
    if (!ComputeBuildStamp(HostExecutablePath(target), xbe, &stamp)) continue;
    if (IsGameCodeCurrent(target, xbe, stamp)) continue;
    // The build keeps a pointer into targets, which is valid because targets is not resized after
    // this loop.
    builds.push_back({&target, std::move(xbe), std::move(stamp)});
  }
  for (const PendingBuild& build : builds)
    LogPrint(kLogInfo, "Game code: building %s", GameDllPath(*build.target).filename().c_str());

  bool ready = builds.empty();
  if (!ready) {
    const std::string problem = CheckPreconditions(builds);
    if (!problem.empty()) {
      ShowError(problem);
    } else {
      const bool built = RunBuild(builds);
      // No error box after a cancel, since the user asked to stop.
      if (!built && !GetBuildJob().cancel_requested.load())
        ShowError(BuildFailureText(GetBuildJob().failure_text));
      // A successful build still loads nothing unless the user chose Start or the run starts
      // automatically.
      ready = built && GetBuildWindowState().start_game;
    }
  }
  // Released before loading, so another copy waits only for the check and the build.
  platform::ReleaseNamedLock(&lock);

  if (!ready) return false;
  // Only the default.xbe target's library is loaded. If it fails to load, or there is no such
  // target, the error box is shown.
  for (const GameCodeTarget& target : targets) {
    if (target.xbe_name != kMainXbe) continue;
    if (runtime::LoadGameCode(GameDllPath(target).string())) {
      LogPrint(kLogInfo, "Game code: loaded %s", GameDllPath(target).filename().c_str());
      return true;
    }
  }
  ShowError(kGameCodeNotLoadable);
  return false;
}

bool EnsureGameCode(files::SelectedGameImage& image) {
  return EnsureGameCodeFor(image.disc_folder, image.xbe_bytes);
}
