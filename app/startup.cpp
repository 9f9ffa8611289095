#include "app/startup.h"

#include <imgui.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/crash_dump.h"
#include "app/frame_pacing.h"
#include "app/game_window.h"
#include "app/handover.h"
#include "app/instance.h"
#include "base/log.h"
#include "app/perf_report.h"
#include "app/runtime_hooks.h"
#include "app/settings.h"
#include "app/splash.h"
#include "app/system_info.h"
#include "app/telemetry.h"
#include "builder/game_code.h"
#include "files/file_object.h"
#include "files/image_choice.h"
#include "gpu/frontend/graphics_session.h"
#include "input/gamepads.h"
#include "net/guest_sockets.h"
#include "kernel/guest_memory.h"
#include "kernel/scheduling.h"
#include "kernel/threads.h"
#include "platform/d3d12/d3d12_runtime.h"
#include "platform/process/exit_signals.h"
#include "platform/window/window.h"
#include "runtime/boot.h"
#include "runtime/dispatch.h"
#include "runtime/relaunch.h"
#include "title/game_descriptor.h"

namespace {

bool AnyGiven(const std::vector<WideString>& args, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (name[0] == '-') {
      if (HasArg(args, Utf8ToWide(name))) return true;
    } else if (EnvFlag(name)) {
      return true;
    }
  }
  return false;
}

void DumpGuestThreadRegisters(uint32_t stack_words) {
  for (const std::shared_ptr<kernel::Thread>& thread : kernel::SnapshotGuestThreads()) {
    if (thread->context == nullptr) continue;
    LogPrint(kLogDebug, "thread %X", thread->id);
    runtime::DumpGuestRegisters(*thread->context, stack_words);
  }
}

// Runs in the crash handler: reads the thread's own records only.
bool CrashGuestStateOfThisThread(CrashGuestState* out) {
  const kernel::Thread* thread = kernel::CurrentGuestThread();
  if (thread == nullptr || thread->context == nullptr) return false;
  const X86Context& c = *thread->context;
  out->thread_id = thread->id;
  const uint32_t regs[8] = {c.eax, c.ecx, c.edx, c.ebx, c.esp, c.ebp, c.esi, c.edi};
  for (int i = 0; i < 8; ++i) out->regs[i] = regs[i];
  out->memory_base = reinterpret_cast<uintptr_t>(runtime::GuestMemoryBase());
  return true;
}

PerfGuestMemory GuestMemoryFigures() {
  const kernel::MemoryStatistics stats = kernel::QueryMemoryStatistics();
  return {stats.committed_virtual_pages, stats.contiguous_pages, stats.pool_pages};
}

// Closing the game window stops what the message loop's end would.
void CloseSubsystems() {
  StopGamepads();
  EndGraphicsSession();
  WritePerfReport();
}

// A signal that asks the program to end closes the game window, so that
// recordings, the telemetry report and the logs are written as on a close
// by hand. Before that window exists there is nothing to save. A close that
// has not ended the process in this time (a wedged game) is cut short; a
// loaded machine can take several seconds over a clean one.
constexpr int kExitSignalGraceMs = 30000;

// A display that has not answered in this time is named in the log.
constexpr std::chrono::seconds kDisplayWaitNoticeAfter{3};

bool CloseOnExitSignal(int signal) {
  const platform::WindowHandle window = GetMainWindow();
  if (window == 0 || !platform::IsWindow(window)) return false;
  LogPrint(kLogInfo, "%s received, closing the game", platform::ExitSignalName(signal));
  RequestMainWindowClose();
  return true;
}

void InstallGuestRuntimeHooks() {
  GuestRuntimeHooks hooks;
  hooks.dump_guest_threads = DumpGuestThreadRegisters;
  hooks.crash_guest_state = CrashGuestStateOfThisThread;
  hooks.focus_guest_thread = kernel::FocusGuestThread;
  hooks.relaunch_in_progress = runtime::RelaunchInProgress;
  SetGuestRuntimeHooks(hooks);
}

}  // namespace

void SetUpProcess() {
  InstallGuestRuntimeHooks();
  SetWindowCloseSteps(CloseSubsystems);
  runtime::SetRelaunchCleanup(net::CloseAllGuestSockets);
  kernel::SetGuestRangeFreedHandler(InvalidateGuestRange);
  PerfSetGuestMemoryProvider(GuestMemoryFigures);
  d3d12::SetRefreshRateSource(QueryRefreshRateHz);
  InstallCrashHandlers();
  platform::WatchExitSignals(CloseOnExitSignal, kExitSignalGraceMs);
}

void StartWindowSystem() {
  // The headless back end keeps every window in memory: CI, tests, servers.
  const bool headless = EnvFlag("XBE_HEADLESS");
  // A display server another program holds answers nobody until it lets go:
  // the user learns what the start waits for instead of seeing nothing.
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread watch([&] {
    std::unique_lock lock(mutex);
    if (done_changed.wait_for(lock, kDisplayWaitNoticeAfter, [&] { return done; })) return;
    const char* display = std::getenv("DISPLAY");
    LogPrint(kLogInfo,
             "window: the display %s has not answered for %lld s; waiting for it (another program "
             "may be holding it)",
             display != nullptr ? display : "", static_cast<long long>(kDisplayWaitNoticeAfter.count()));
  });
  const bool started =
      platform::InitWindowSystem(headless ? platform::Backend::kHeadless : platform::Backend::kSdl);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_changed.notify_all();
  watch.join();
  if (!started && !headless) std::fprintf(stderr, "window: no display, running headless\n");
}

void OpenProgramLog(bool relaunched) {
  OpenLog((ExeDirectory() / "logs").string(), LogBaseName(InstanceNumber()), relaunched);
}

void RunTitleInit() {
  if (auto init = GetGameDescriptor().init) init();
}

void LogStartupSummary(bool relaunched) {
  if (relaunched) LogPrint(kLogInfo, "Relaunched: %s", "default.xbe");
  else LogSystemInfo();
}

bool ShouldShowLauncher(const std::vector<WideString>& args, const std::function<bool()>& shift_down,
                        const std::function<bool()>& image_found, bool skip_launcher_setting,
                        bool interactive) {
  if (AnyGiven(args, {"--launcher", "--capture-launcher-bmp", "--launcher-autoplay-ms",
                      "XBE_SHOW_LAUNCHER", "XBE_LAUNCHER_AUTOPLAY_MS"}))
    return true;
  if (AnyGiven(args, {"--validate-iso", "--create-shortcut", "--relaunched", "--no-launcher",
                      "XBE_NO_LAUNCHER", "--replay-input", "XBE_INPUT_REPLAY", "--record-input",
                      "XBE_INPUT_RECORD", "--replay-mode", "--replay-exit", "--state-log",
                      "XBE_AUTOTEST", "ZEMTAR_AUTOTEST", "XBE_MKB_AUTOTEST", "--auto-start",
                      "XBE_AUTO_START", "--non-interactive", "--open-settings", "XBE_OPEN_SETTINGS",
                      "--capture-ui-bmp", "XBE_CAPTURE_UI_BMP", "--capture-bmp",
                      "--capture-at-gframe", "--capture-after-frames"}))
    return false;
  if (!interactive) return false;
  if (shift_down()) return true;
  if (!image_found()) return true;
  return !skip_launcher_setting;
}

void DrainQuitMessages() {
  platform::Message message;
  while (platform::PeekMessage(&message, platform::kWmQuit, platform::kWmQuit, true)) {
  }
}

bool RunLauncherStep() {
  const GameDescriptor& title = GetGameDescriptor();
  if (title.run_launcher == nullptr) return true;
  const bool show = ShouldShowLauncher(
      SplitCommandLine(RawCommandLine()), [] { return platform::IsKeyDown(platform::kVkShift); },
      [] { return files::ProbeGameImage(); }, GetSettings().skip_launcher,
      platform::ActiveBackend() != platform::Backend::kHeadless);
  if (!show) return true;
  if (!title.run_launcher(nullptr)) {
    StopGamepads();
    WritePerfReport();
    LogFlush();
    return false;
  }
  DrainQuitMessages();  // the launcher's window posts one when it is destroyed
  return true;
}

bool PrepareGame(files::SelectedGameImage& image) {
  if (!files::SelectGameImage(image)) return false;
  return EnsureGameCode(image);
}

std::string HardDiskFolderName(int instance) {
  return instance >= 2 ? "hdd" + std::to_string(instance) : "hdd";
}

std::string WindowTitleFor(const std::string& title, int instance) {
  return instance != 0 ? title + " [" + std::to_string(instance) + "]" : title;
}

std::string OpenGameWindow() {
  const bool splash_shown = ShowSplash();
  // A relaunched instance keeps its window hidden until its first frames
  // are up; the previous instance waits for that.
  const bool handover_pending = OpenHandover();

  const platform::WindowHandle window = CreateMainWindow();
  if (handover_pending) {
    PlaceMainWindow();
  } else if (!splash_shown) {
    PlaceMainWindow();
    platform::ShowWindow(window, platform::ShowCommand::kShow);
    platform::FocusWindow(window);
  }

  {
    std::lock_guard lock(UiMutex());
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad |
                      ImGuiConfigFlags_NoMouse | ImGuiConfigFlags_NoMouseCursorChange;
    io.MouseDrawCursor = false;
  }

  StartGamepads();
  const GameDescriptor& title = GetGameDescriptor();
  if (title.on_window_shown != nullptr) title.on_window_shown(window);

  const int instance = InstanceNumber();
  if (instance != 0)
    platform::SetWindowTitle(window, WindowTitleFor(WideToUtf8(title.title), instance));
  return HardDiskFolderName(instance);
}

bool BootGame(files::SelectedGameImage& image, const std::string& hdd_folder) {
  return runtime::BootTitle(std::move(image.xbe_bytes), "default.xbe", image.disc_folder.string(),
                   (ExeDirectory() / hdd_folder).string());
}

int RunMessageLoop() {
  if (platform::IsWindow(GetMainWindow())) DrainQuitMessages();
  platform::Message message;
  while (platform::GetMessage(&message) > 0) platform::DispatchMessage(message);
  RestoreDisplayMode();
  StopGamepads();
  EndGraphicsSession();
  WritePerfReport();
  LogFlush();
  return 0;
}

int ReportBootFailure() {
  platform::ShowMessageBox(GetMainWindow(), "The game failed to start, see the log in the logs folder.",
                           WideToUtf8(GetGameDescriptor().short_title), platform::kMbIconError);
  return 1;
}

void EndProcess(int code) {
  // No destructor runs after this: files the guest still holds open would
  // lose what sits in their stream buffers (a save, a relaunch's hand-off).
  kernel::FlushAllGuestFiles();
  LogPrint(kLogInfo, "Exit (%d)", code);
  LogFlush();
  std::fflush(stdout);
  std::_Exit(code);
}
