/*
 * Implements the ways out of the process. HalReturnToFirmware reads the guest's launch data page,
 * and when it names a translated image it saves the page to the launch file and calls
 * RelaunchInto; otherwise it calls Exit. RelaunchInto builds the new instance's argument list,
 * runs the installed cleanup, starts the child held, creates the handover event named after the
 * child's pid, releases the child and waits for the handover or the child's exit. Every path ends
 * in EndProcessNow after FlushBeforeLeaving.
 */
#include "runtime/relaunch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/log.h"
#include "files/file_object.h"
#include "files/image_choice.h"
#include "kernel/guest_access.h"
#include "kernel/guest_text.h"
#include "platform/process/held_process.h"
#include "platform/process/named_event.h"
#include "runtime/boot.h"
#include "runtime/dispatch.h"
#include "runtime/kernel_data.h"
#include "runtime/stdcall.h"
#include "title/game_descriptor.h"

namespace runtime {
namespace {

// Only routine 2, together with a non-zero launch data page, leads to a relaunch.
constexpr uint32_t kQuickReboot = 2;
constexpr uint32_t kLaunchDataSize = 4096;
constexpr uint32_t kLaunchPathOffset = 8;
constexpr uint32_t kLaunchPathLimit = 520;

std::atomic<bool> relaunch_in_progress{false};
std::atomic<int64_t> handover_timeout_ms{15000};
std::atomic<RelaunchCleanup> relaunch_cleanup{nullptr};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void WriteLaunchFile(uint32_t page) {
  const std::string path = LaunchFilePath();
  if (path.empty()) return;
  std::vector<char> bytes(kLaunchDataSize);
  // The whole 4096-byte page is copied, not just the path, and any earlier launch file is
  // truncated. When LaunchFilePath is empty, nothing is written.
  kernel::CopyFromGuest(bytes.data(), page, kLaunchDataSize);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What must reach the disk before another process reads it or this one ends.
void FlushBeforeLeaving() {
  kernel::FlushAllGuestFiles();
  LogFlush();
  std::fflush(stdout);
}

}  // namespace

void HalReturnToFirmware(X86Context& ctx, unsigned char*) {
  const uint32_t routine = StdcallArg(ctx, 1);
  LogPrint(kLogDebug, "HalReturnToFirmware(%u): the title asked to leave", routine);
  // The LaunchDataPage export holds a guest pointer to the page; zero means the title set no
  // launch data.
  const uint32_t page = kernel::ReadGuestU32(LaunchDataPageAddress());
  if (page != 0 && routine == kQuickReboot) {
    // The image path is read from offset 8 of the page, at most 520 bytes.
    const std::string path = kernel::ReadGuestText(page + kLaunchPathOffset, kLaunchPathLimit);
    if (const char* module = IsTranslatedImage(path)) {
      WriteLaunchFile(page);
      LogPrint(kLogDebug, "relaunching into %s", path.c_str());
      RelaunchInto(module);
    }
    // Reached only when the path names no translated image, since RelaunchInto does not return.
    LogPrint(kLogWarning, "HalReturnToFirmware: %s is no recompiled image", path.c_str());
  }
  DumpGuestRegisters(ctx, 256);
  Exit(0);
}

const char* IsTranslatedImage(std::string path) {
  path = Lower(std::move(path));
  for (const GameImageTarget& image : GetGameDescriptor().images) {
    const std::string name = Lower(image.xbe_name);
    // The match is a case-insensitive suffix. With xbe name "b.xbe", "d:\dir\b.xbe" and "b.xbe"
    // match, but "d:\dir\ab.xbe" does not, because the character before the suffix is 'a'.
    if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0) continue;
    if (path.size() == name.size()) return image.module_name;
    const char before = path[path.size() - name.size() - 1];
    if (before == '\\' || before == ';') return image.module_name;
  }
  return nullptr;
}

// A blank-separated "--relaunched" word: the new instance matches whole
// arguments, so a path that only contains the text does not count.
bool HasRelaunchedWord(std::u16string_view line) {
  constexpr std::u16string_view kWord = u"--relaunched";
  for (size_t at = line.find(kWord); at != std::u16string_view::npos; at = line.find(kWord, at + 1)) {
    const size_t end = at + kWord.size();
    // In "x--relaunched" the word is preceded by 'x', and in "--relaunched2" it is followed by
    // '2', so neither counts.
    const bool starts = at == 0 || line[at - 1] == u' ' || line[at - 1] == u'\t';
    const bool ends = end == line.size() || line[end] == u' ' || line[end] == u'\t';
    if (starts && ends) return true;
  }
  return false;
}

WideString RelaunchCommandLine(std::u16string_view running, const std::string& application_path) {
  std::u16string_view arguments;
  // The arguments keep their leading blank. A quoted first token takes everything after its
  // closing quote, and an unquoted one takes everything from the first space. An unclosed quote or
  // a line without a space yields no arguments.
  if (!running.empty() && running[0] == u'"') {
    const size_t close = running.find(u'"', 1);
    if (close != std::u16string_view::npos) arguments = running.substr(close + 1);
  } else if (const size_t space = running.find(u' '); space != std::u16string_view::npos) {
    arguments = running.substr(space);
  }
  WideString line(1, u'"');
  line.append(Utf8ToWide(application_path)).append(1, u'"').append(arguments);
  // For running `game -w`, the result is `"<application>" -w --relaunched`. A line that already
  // carries the word keeps it once.
  if (!HasRelaunchedWord(line)) line += u" --relaunched";
  return line;
}

void RelaunchInto(const char* module) {
  // Guest files are flushed before the child can open them.
  FlushBeforeLeaving();
  const std::string application = (ExeDirectory() / module).string();
  const WideString command_line = RelaunchCommandLine(RawCommandLine(), application);
  std::vector<std::string> argv;
  for (const WideString& arg : SplitCommandLine(command_line)) argv.push_back(WideToUtf8(arg));
  // The new instance goes on with this run's disc: a disc chosen in the
  // launcher goes first, before any --iso it would otherwise take.
  if (const std::filesystem::path disc = files::IsoPathChosenForRun(); !disc.empty() && !argv.empty())
    argv.insert(argv.begin() + 1, "--iso=" + disc.string());
  // Cleanup runs before the child starts, so that whatever it releases is free when the child
  // needs it.
  if (RelaunchCleanup cleanup = relaunch_cleanup.load()) cleanup();

  platform::HeldProcess child;
  int error = 0;
  if (!platform::StartHeldProcess(application, argv, child, error)) {
    LogPrint(kLogError, "relaunch: cannot start %s (%lu)", module, static_cast<unsigned long>(error));
    // Flushing again after the error line makes the line itself reach the log before the process
    // ends.
    FlushBeforeLeaving();
    platform::EndProcessNow(1);
  }
  platform::NamedEvent event;
  // The event name uses the child's pid, so it can be made only after the start. It is made before
  // the release, and if creation fails the process ends without waiting.
  const bool event_created = platform::CreateNamedEvent(HandoverEventName(child.pid), event);
  relaunch_in_progress = true;
  if (!platform::ReleaseHeldProcess(child, error)) {
    LogPrint(kLogError, "relaunch: cannot start %s (%lu)", module, static_cast<unsigned long>(error));
    platform::CloseNamedEvent(event);
    FlushBeforeLeaving();
    platform::EndProcessNow(1);
  }
  if (event_created) {
    // The wait ends at the handover, at the child's exit, or after handover_timeout_ms (15000
    // unless a test changes it).
    platform::WaitForEventOrExit(event, child.pid, handover_timeout_ms.load());
    platform::CloseNamedEvent(event);
  }
  FlushBeforeLeaving();
  platform::EndProcessNow(0);
}

void Exit(int code) {
  LogPrint(kLogInfo, "Exit (%d)", code);
  FlushBeforeLeaving();
  platform::EndProcessNow(code);
}

bool RelaunchInProgress() { return relaunch_in_progress.load(); }

void SetRelaunchCleanup(RelaunchCleanup cleanup) { relaunch_cleanup.store(cleanup); }

void SetHandoverTimeoutForTest(int64_t milliseconds) { handover_timeout_ms = milliseconds; }

}  // namespace runtime
