/*
 * Carries out the new instance's side of the relaunch handover. OpenHandover opens the named event
 * and records that a handover is pending; SignalHandover later shows the window and sets the event
 * once. The pending flag is the only gate, so the event is touched only after it was opened.
 */
#include "app/handover.h"

#include <atomic>
#include <mutex>

#include "base/command_line.h"
#include "app/game_window.h"
#include "base/log.h"
#include "platform/process/held_process.h"
#include "platform/process/named_event.h"
#include "title/game_descriptor.h"

namespace {

std::atomic<bool> handover_pending{false};
platform::NamedEvent handover_event;  // written by OpenHandover before pending is set

}  // namespace

std::string HandoverEventName(int process_id) {
  const char16_t* base_name = GetGameDescriptor().base_name;
  return "Local\\" + (base_name != nullptr ? WideToUtf8(base_name) : std::string()) + "Handover-" +
         std::to_string(process_id);
}

bool OpenHandover() {
  const bool opened = platform::OpenNamedEvent(HandoverEventName(platform::CurrentProcessId()), handover_event);
  handover_pending = opened;
  if (opened) LogPrint(kLogDebug, "handover: the previous instance waits for the first frames");
  return opened;
}

bool IsHandoverPending() { return handover_pending.load(); }

void SignalHandover() {
  // The exchange lets only one caller go on, even when several threads signal at the same time.
  if (!handover_pending.exchange(false)) return;
  const platform::WindowHandle window = GetMainWindow();
  if (window != 0 && platform::IsWindow(window)) ShowMainWindow(false);
  platform::SetNamedEvent(handover_event);
  platform::CloseNamedEvent(handover_event);
}

void ResetHandoverForTest() {
  if (handover_pending.exchange(false)) platform::CloseNamedEvent(handover_event);
}
