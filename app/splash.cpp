/*
 * Shows the title's splash image in a layered window centred on the primary monitor and keeps it
 * up for a minimum time. ShowSplash stores the window handle, the earliest close time and a
 * pending flag in atomics; CloseSplash uses that flag once, sleeps until the earliest time and
 * then asks the main window to show; DestroySplash removes the window. A test clock can stand in
 * for the time source and the sleep.
 */
#include "app/splash.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/command_line.h"
#include "app/game_window.h"
#include "app/instance.h"
#include "base/log.h"
#include "platform/image/image_file.h"
#include "platform/window/window.h"
#include "title/game_descriptor.h"

namespace {

// One second in nanoseconds.
constexpr int64_t kMinimumShownNs = 1'000'000'000;

std::atomic<platform::WindowHandle> splash_window{0};
std::atomic<int64_t> earliest_close_ns{0};
std::atomic<bool> close_pending{false};
std::atomic<const SplashClock*> test_clock{nullptr};

int64_t NowNs() {
  const SplashClock* clock = test_clock.load();
  return clock != nullptr ? clock->now_ns() : SteadyNowNs();
}

void SleepMs(uint32_t ms) {
  const SplashClock* clock = test_clock.load();
  if (clock != nullptr) clock->sleep_ms(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool ShowSplash() {
  if (IsRelaunchedRun()) return false;
  const GameDescriptor& title = GetGameDescriptor();
  platform::DecodedImage image;
  std::string path;
  bool found = false;
  // .bmp is tried before .png; a file that exists but fails to decode, or is 0 pixels wide or
  // high, is logged and the next extension is tried.
  for (const char* extension : {".bmp", ".png"}) {
    path = (ExeDirectory() / (WideToUtf8(title.splash_name) + extension)).string();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    std::string error;
    if (platform::DecodeImageFile(path, &image, &error) && image.width != 0 && image.height != 0) {
      found = true;
      break;
    }
    LogPrint(kLogWarning, "splash: %s could not be read (%s)", path.c_str(), error.c_str());
  }
  if (!found || image.bgra.empty()) return false;

  platform::DisplayInfo primary;
  platform::GetDisplay(platform::PrimaryMonitor(), &primary);
  // On a 1920-wide monitor a 640-wide image gets x = 640; an image larger than the monitor gives a
  // negative position.
  const int32_t x = (primary.monitor.width() - int32_t(image.width)) / 2;
  const int32_t y = (primary.monitor.height() - int32_t(image.height)) / 2;
  platform::WindowHandle window =
      platform::CreateLayeredWindow(WideToUtf8(title.base_name) + "Splash",
                                    WideToUtf8(title.title), x, y, image.width, image.height,
                                    image.bgra);
  if (window == 0) return false;
  const uint32_t keep = platform::kSwpNoMove | platform::kSwpNoSize;
  // Shown as topmost to come to the front, then dropped to not-topmost so it does not stay above
  // other windows.
  platform::SetWindowPos(window, platform::ZOrder::kTopmost, 0, 0, 0, 0,
                         keep | platform::kSwpShowWindow);
  platform::SetWindowPos(window, platform::ZOrder::kNotTopmost, 0, 0, 0, 0, keep);
  splash_window.store(window);
  earliest_close_ns.store(NowNs() + kMinimumShownNs);
  close_pending.store(true);
  LogPrint(kLogDebug, "splash: %s, %ux%u", path.c_str(), image.width, image.height);
  return true;
}

void CloseSplash() {
  // The exchange lets only the first call after ShowSplash wait; every later call returns at once.
  if (!close_pending.exchange(false)) return;
  for (;;) {
    const int64_t now = NowNs();
    const int64_t earliest = earliest_close_ns.load();
    if (now >= earliest) {
      ShowMainWindow(true);
      return;
    }
    // Rounds up to whole milliseconds (1.2 ms left sleeps 2 ms); the loop rechecks the clock in
    // case the sleep ends early.
    SleepMs(uint32_t((earliest - now + 999'999) / 1'000'000));
  }
}

void DestroySplash() {
  // Exchanging to zero makes a second call find no window and do nothing.
  platform::WindowHandle window = splash_window.exchange(0);
  if (window != 0) platform::DestroyWindow(window);
}

bool SplashVisible() { return splash_window.load() != 0; }

void SetSplashClockForTest(const SplashClock* clock) { test_clock.store(clock); }
