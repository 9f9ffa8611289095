// A small program that plays both instances of a relaunch for
// relaunch_test.cpp. The first instance asks the kernel to reboot into the
// translated image named by its launch data page; the new instance (started
// with --relaunched) opens the handover and then, by RELAUNCH_NEW_INSTANCE:
//   signal  writes new.txt (pid and arguments) and signals the handover
//   silent  writes new.txt and waits, without signalling, until the test
//           creates "release" (at most 20 s)
//   exit    ends at once
// XBE_EXE_DIR points at the test's folder, where "Relaunchee" links to this
// program; RELAUNCH_MODULE, RELAUNCH_LAUNCH_PATH and RELAUNCH_TIMEOUT_MS
// change the first instance's image module, launch path and time-out;
// RELAUNCH_CHOSEN_DISC is a disc the first instance's launcher chose.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/command_line.h"
#include "app/handover.h"
#include "app/instance.h"
#include "base/log.h"
#include "files/image_choice.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "platform/process/held_process.h"
#include "runtime/kernel_data.h"
#include "runtime/relaunch.h"
#include "title/game_descriptor.h"

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? value : fallback;
}

int RunNewInstance() {
  const bool pending = OpenHandover();
  const std::filesystem::path folder = ExeDirectory();
  const std::string role = Env("RELAUNCH_NEW_INSTANCE", "signal");
  LogPrint(kLogInfo, "new instance: pending %d", pending ? 1 : 0);
  if (role == "exit") return 0;
  {
    std::ofstream marker(folder / "new.txt");
    marker << platform::CurrentProcessId() << " pending=" << pending;
    for (const std::string& arg : GetCommandLineArgs()) marker << " [" << arg << "]";
    marker << " disc=" << files::RequestedIsoPath().string();
  }
  if (role == "silent") {
    for (int i = 0; i < 2000 && !std::filesystem::exists(folder / "release"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  SignalHandover();
  SignalHandover();  // a second present: nothing more happens
  return 0;
}

[[noreturn]] void RebootIntoLaunchPath() {
  if (!kernel::ReserveGuestSpace()) std::exit(3);
  const uint32_t page = 0x80020000;
  kernel::WriteGuestU32(runtime::LaunchDataPageAddress(), page);
  const std::string path = Env("RELAUNCH_LAUNCH_PATH", "\\Device\\CdRom0\\default.xbe");
  kernel::CopyToGuest(page + 8, path.c_str(), path.size() + 1);
  X86Context ctx{};
  ctx.esp = 0x80030000;
  kernel::WriteGuestU32(ctx.esp, 0x11000);
  kernel::WriteGuestU32(ctx.esp + 4, 2);  // quick reboot
  runtime::HalReturnToFirmware(ctx, kernel::GetGuestBase());
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLineFromArgv(argc, argv);
  static const std::string module = Env("RELAUNCH_MODULE", "Relaunchee");
  static GameDescriptor title;
  title.base_name = u"RelaunchTest";
  title.images = {{"default.xbe", module.c_str()}};
  SetGameDescriptorForTest(&title);
  const bool relaunched = IsRelaunchedRun();
  OpenLog((ExeDirectory() / "logs").string(), "relaunch", relaunched);
  if (relaunched) return RunNewInstance();
  runtime::SetHandoverTimeoutForTest(std::stoll(Env("RELAUNCH_TIMEOUT_MS", "15000")));
  files::ChooseIsoPathForRun(Env("RELAUNCH_CHOSEN_DISC", ""));
  RebootIntoLaunchPath();
}
