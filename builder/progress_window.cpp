/*
 * Draws the build's progress window and turns its input into a decision. All state sits in one
 * file-level BuildWindowState. CreateProgressWindow fills in client and dpi, and each timer
 * message repaints the window and polls the gamepads. Once BuildJob's phase is done, A/B,
 * Enter/Escape, the close box and clicks on Start or Exit all end in DeleteCompilerFolder. It
 * records start_game, can remove the compiler folder, and destroys the window, which ends
 * RunBuild's message loop. PaintBuildProgress returns a list of fills and text lines built from
 * the layout and BuildJob's counters, and PaintProgressWindow rasterises that list. Tests can
 * reset the state and supply their own pad buttons.
 */
#include "builder/progress_window.h"

#include <cstdlib>
#include <system_error>

#include "base/command_line.h"
#include "base/log.h"
#include "platform/canvas/canvas.h"
#include "builder/build_job.h"
#include "builder/build_paths.h"
#include "input/gamepads.h"
#include "title/game_descriptor.h"

namespace {

namespace fs = std::filesystem;
using platform::Rect;

constexpr ProgressColor kBackground{10, 11, 10};
constexpr ProgressColor kBrightText{227, 232, 219};
constexpr ProgressColor kDimText{145, 153, 138};
constexpr ProgressColor kBarBackground{28, 33, 26};
constexpr ProgressColor kFill{145, 158, 130};

constexpr uint16_t kPadA = 0x1000;
constexpr uint16_t kPadB = 0x2000;
constexpr uint16_t kPadX = 0x4000;

constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkSpace = 0x20;


constexpr char kCancelQuestion[] =
    "Stop preparing the game? What is done so far is kept, and the next start carries on.";

BuildWindowState window_state;
std::function<uint16_t()> pad_source;

// Rounds half away from zero in 64-bit arithmetic: MulDiv(15, 144, 96) is 2160 / 96 = 22.5, which
// becomes 23.
int32_t MulDiv(int32_t value, int32_t numerator, int32_t denominator) {
  const int64_t product = int64_t(value) * numerator;
  return int32_t((product + (product >= 0 ? denominator / 2 : -denominator / 2)) / denominator);
}

bool IsDone() { return GetBuildJob().phase.load() == kBuildDone; }

// A test source, once set, replaces the real gamepads.
uint16_t ReadPadButtons() { return pad_source ? pad_source() : GetMergedPadButtons(); }

bool Inside(const Rect& rect, int32_t x, int32_t y) {
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

std::string Caption() { return WideToUtf8(GetGameDescriptor().title ? GetGameDescriptor().title : u""); }

// Sizes of the regular files under the compiler folder; links are not followed.
uint64_t MeasureCompilerFolder() {
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(CompilerDirectory(),
                                      fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code status_error;
    if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
    const uint64_t size = it->file_size(status_error);
    if (!status_error) total += size;
  }
  // A walk that fails part-way reports what it counted so far.
  return total;
}

// The compiler folder, derived from the whole program-folder path. Empty
// when that path is not one the folder may be removed from.
fs::path CompilerFolderToDelete() {
  // Refuses an empty, relative or root program folder. The compiler folder must be exactly
  // <program folder>/compiler before it may be removed.
  const fs::path program = ExeDirectory();
  if (program.empty() || !program.is_absolute() || program == program.root_path()) return {};
  const fs::path compiler = CompilerDirectory();
  if (compiler.parent_path() != program || compiler.filename() != "compiler") return {};
  return compiler;
}

// On failure the phase never became done, so the window is destroyed with start_game false and
// nothing deleted. On success the folder size is only measured for the label, and the window waits
// for the user unless this is an automatic run.
void PostFinished(platform::WindowHandle window, bool succeeded) {
  BuildWindowState& state = window_state;
  if (!succeeded) {
    DeleteCompilerFolder(window, false);
    return;
  }
  state.compiler_folder_bytes = MeasureCompilerFolder();
  if (IsAutoStartRun()) {
    LogPrint(kLogInfo, "game code: auto-starting after build");
    DeleteCompilerFolder(window, true);
  }
}

void Toggle() { window_state.delete_compiler_files = !window_state.delete_compiler_files; }

void Text(std::vector<ProgressDrawItem>& items, const Rect& rect, ProgressColor color,
          std::string text, ProgressDrawItem::Align align = ProgressDrawItem::kLeft) {
  items.push_back({ProgressDrawItem::kText, rect, color, std::move(text), align});
}

void Fill(std::vector<ProgressDrawItem>& items, const Rect& rect, ProgressColor color) {
  items.push_back({ProgressDrawItem::kFill, rect, color, {}, ProgressDrawItem::kLeft});
}

float CompiledFraction() {
  const BuildJob& job = GetBuildJob();
  const uint64_t total = job.total_bytes.load();
  // 0 until the worker has set a total, which avoids dividing by zero.
  return total == 0 ? 0.0f : float(job.compiled_bytes.load()) / float(total);
}

}  // namespace

BuildWindowState& GetBuildWindowState() { return window_state; }

void ResetBuildWindowStateForTest() { window_state = BuildWindowState{}; }

void SetPadButtonSourceForTest(std::function<uint16_t()> source) { pad_source = std::move(source); }

void PaintProgressWindow(platform::WindowHandle window) {
  if (!platform::IsWindow(window)) return;
  const BuildWindowState& state = window_state;
  platform::Canvas canvas = platform::MakeCanvas(state.client.width(), state.client.height());
  // Text is 15 pixels tall at 96 dpi and scales the same way as the layout.
  const int32_t text_height = MulDiv(15, int32_t(state.dpi != 0 ? state.dpi : 96), 96);
  for (const ProgressDrawItem& item :
       PaintBuildProgress(state.client, state.dpi, SteadyMilliseconds())) {
    const platform::CanvasColor color{item.color.r, item.color.g, item.color.b};
    if (item.kind == ProgressDrawItem::kFill) {
      platform::FillRect(canvas, item.rect, color);
    } else {
      const platform::TextAlign align = item.align == ProgressDrawItem::kCentre ? platform::TextAlign::kCentre
                                        : item.align == ProgressDrawItem::kRight ? platform::TextAlign::kRight
                                                                                 : platform::TextAlign::kLeft;
      platform::DrawTextLine(canvas, item.rect, item.text, color, align, text_height);
    }
  }
  platform::SetWindowPixels(window, std::move(canvas.bgra));
}

// Option names are matched as substrings anywhere on the command line. XBE_AUTO_START counts when
// its leading number is nonzero, and the autoplay variable when it is at least 1. The last four
// variables count when they are non-empty.
bool IsAutoStartRun() {
  const std::string command_line = WideToUtf8(RawCommandLine());
  for (const char* name : {"--auto-start", "--replay-input", "--launcher-autoplay-ms"}) {
    if (command_line.find(name) != std::string::npos) return true;
  }
  if (const char* value = std::getenv("XBE_AUTO_START"); value && LeadingDecimal(std::string_view(value)) != 0)
    return true;
  if (const char* value = std::getenv("XBE_LAUNCHER_AUTOPLAY_MS");
      value && LeadingDecimal(std::string_view(value)) >= 1)
    return true;
  for (const char* name : {"XBE_INPUT_REPLAY", "XBE_AUTOTEST_SCRIPT", "XBE_AUTOTEST", "ZEMTAR_AUTOTEST"}) {
    if (const char* value = std::getenv(name); value && value[0] != '\0') return true;
  }
  return false;
}

// Everything is measured in units of 10 pixels at 96 dpi. For a 520 × 130 client: title 10–30,
// status 30–50, bar 55–65 and bottom row 70–90 vertically. In the bottom row, Start spans x
// 340–420, Exit 430–510 and the checkbox row 10–330, with the box at 10–20 × 75–85 and its label
// starting at 25.
ProgressLayout LayoutBuildProgress(const Rect& client, uint32_t dpi) {
  ProgressLayout l;
  const int32_t u = MulDiv(10, int32_t(dpi != 0 ? dpi : 96), 96);
  const int32_t h = u / 2;
  const int32_t L = client.left, T = client.top, R = client.right;
  l.unit = u;
  l.title = {L + u, T + u, R - u, T + 3 * u};
  l.status = {L + u, T + 3 * u, R - u, T + 5 * u};
  l.bar = {L + u, T + 5 * u + h, R - u, T + 6 * u + h};
  l.bottom = {L + u, T + 6 * u + 2 * h, R - u, T + 8 * u + 2 * h};
  l.start_button = {R - 18 * u, l.bottom.top, R - 10 * u, l.bottom.bottom};
  l.exit_button = {R - 9 * u, l.bottom.top, R - u, l.bottom.bottom};
  l.check_row = {L + u, l.bottom.top, R - 19 * u, l.bottom.bottom};
  const int32_t middle = (l.bottom.top + l.bottom.bottom) / 2;
  l.check_box = {L + u, middle - h, L + 2 * u, middle + h};
  l.label_left = L + u + (3 * u) / 2;
  return l;
}

std::string BuildStatusLine() {
  const BuildJob& job = GetBuildJob();
  switch (job.phase.load()) {
    case kBuildCompiling: {
      const uint32_t total = job.files_total.load();
      // Shows the file in progress, counting from 1 and capped at the total: with 3 of 10 done it
      // reads "file 4 of 10".
      const uint32_t n = std::min(job.files_done.load() + 1, total);
      return "Compiling the game's code, file " + std::to_string(n) + " of " + std::to_string(total);
    }
    case kBuildLinking: return "Linking the game's code";
    case kBuildDone: return "Start the game now?";
    default: return "Translating the game's code";
  }
}

std::string TimeLeftText(int64_t now_ms) {
  const BuildJob& job = GetBuildJob();
  const uint64_t compiled = job.compiled_bytes.load();
  // Gives no estimate until at least as many files have finished as there are parallel jobs, since
  // earlier rates only reflect start-up.
  if (compiled == 0 || job.files_done.load() < job.parallel_jobs.load())
    return "Working out the time left";
  const double elapsed = double(now_ms - job.compile_start_ms.load());
  const double left = double(job.total_bytes.load() - compiled);
  // Assumes the same rate for the rest: 120000 ms elapsed, 30 MB compiled and 60 MB left give
  // 120000 × 60 / 30 / 60000 = 4 minutes.
  const int64_t minutes = int64_t(elapsed * left / double(compiled) / 60000.0 + 0.5);
  if (minutes < 1) return "Less than a minute left";
  return "About " + std::to_string(minutes) + (minutes == 1 ? " minute left" : " minutes left");
}

std::vector<ProgressDrawItem> PaintBuildProgress(const Rect& client, uint32_t dpi, int64_t now_ms) {
  const ProgressLayout l = LayoutBuildProgress(client, dpi);
  const int32_t phase = GetBuildJob().phase.load();
  std::vector<ProgressDrawItem> items;
  Fill(items, client, kBackground);
  Text(items, l.title, kBrightText,
       phase == kBuildDone ? "The game is ready." : "Preparing the game for this PC. This only happens once.");
  Text(items, l.status, kDimText, BuildStatusLine());

  float fraction = 0.0f;
  if (phase == kBuildCompiling) fraction = CompiledFraction();
  else if (phase == kBuildLinking || phase == kBuildDone) fraction = 1.0f;
  Fill(items, l.bar, kBarBackground);
  Rect filled = l.bar;
  filled.right = l.bar.left + int32_t(float(l.bar.width()) * fraction);
  Fill(items, filled, kFill);

  // Before the build is done, the bottom row shows the percentage on the left and the time left on
  // the right. The early return keeps the buttons hidden until the build is done.
  if (phase != kBuildDone) {
    int percent = 0;
    // Truncated, so 99.7% shows as 99 until linking begins.
    if (phase == kBuildCompiling) percent = int(CompiledFraction() * 100.0f);
    else if (phase == kBuildLinking) percent = 100;
    Text(items, l.bottom, kDimText, std::to_string(percent) + "%");
    if (phase == kBuildCompiling)
      Text(items, l.bottom, kDimText, TimeLeftText(now_ms), ProgressDrawItem::kRight);
    return items;
  }
  Fill(items, l.start_button, kFill);
  Text(items, l.start_button, kBackground, "Start (A)", ProgressDrawItem::kCentre);
  Fill(items, l.exit_button, kBarBackground);
  Text(items, l.exit_button, kBrightText, "Exit (B)", ProgressDrawItem::kCentre);
  Fill(items, l.check_box, kBarBackground);
  if (window_state.delete_compiler_files) {
    // The tick is drawn inset by a quarter unit on every side of the box.
    const int32_t inset = l.unit / 4;
    Fill(items, {l.check_box.left + inset, l.check_box.top + inset, l.check_box.right - inset,
                 l.check_box.bottom - inset},
         kFill);
  }
  Rect label = l.check_row;
  label.left = l.label_left;
  Text(items, label, kBrightText,
       "Delete the compiler files, " + std::to_string(window_state.compiler_folder_bytes >> 20) +
           " MB (X)");
  return items;
}

void DeleteCompilerFolder(platform::WindowHandle window, bool start_game) {
  window_state.start_game = start_game;
  // Deletes only after a successful build with the box ticked. A refused path is logged as
  // invalid_argument instead of being removed. The window is destroyed in every case.
  if (IsDone() && window_state.delete_compiler_files) {
    const fs::path folder = CompilerFolderToDelete();
    std::error_code ec;
    if (folder.empty()) ec = std::make_error_code(std::errc::invalid_argument);
    else fs::remove_all(folder, ec);
    if (ec) LogPrint(kLogError, "Game code: deleting the compiler folder failed: %s", ec.message().c_str());
    else LogPrint(kLogInfo, "Game code: compiler folder deleted");
  }
  platform::DestroyWindow(window);
}

intptr_t BuildProgressWndProc(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                              intptr_t lparam) {
  switch (message) {
    case kWmTimer: {
      PaintProgressWindow(window);
      // The previous buttons are recorded on every tick, even while building. A button already
      // held when the build finishes therefore does not count as a press.
      const uint16_t previous = window_state.previous_pad_buttons;
      const uint16_t now = ReadPadButtons();
      window_state.previous_pad_buttons = now;
      if (!IsDone()) return 0;
      // Only buttons newly down since the last tick act. If A and B arrive together, A wins and
      // the game starts.
      const uint16_t pressed = now & ~previous;
      if (pressed & kPadX) Toggle();
      if (pressed & (kPadA | kPadB)) DeleteCompilerFolder(window, (pressed & kPadA) != 0);
      return 0;
    }
    case platform::kWmKeyDown:
      if (IsDone()) {
        if (wparam == kVkSpace) Toggle();
        else if (wparam == kVkReturn) DeleteCompilerFolder(window, true);
        else if (wparam == platform::kVkEscape) DeleteCompilerFolder(window, false);
      }
      PaintProgressWindow(window);
      return 0;
    case platform::kWmLButtonUp: {
      if (!IsDone()) return 0;
      // Coordinates are signed 16-bit values, so positions left of or above the client area stay
      // negative.
      const int32_t x = int16_t(lparam & 0xFFFF);
      const int32_t y = int16_t((lparam >> 16) & 0xFFFF);
      // Hit tests use the same layout and state as painting, so clicks match what is drawn.
      const ProgressLayout l = LayoutBuildProgress(window_state.client, window_state.dpi);
      if (Inside(l.start_button, x, y)) DeleteCompilerFolder(window, true);
      else if (Inside(l.exit_button, x, y)) DeleteCompilerFolder(window, false);
      else if (Inside(l.check_row, x, y)) Toggle();
      return 0;
    }
    case platform::kWmClose:
      if (IsDone()) {
        DeleteCompilerFolder(window, false);
      } else if (platform::ShowMessageBox(window, kCancelQuestion, Caption(),
                                          platform::kMbYesNo | platform::kMbIconQuestion) ==
                 platform::kIdYes) {
        GetBuildJob().cancel_requested.exchange(true);
      }
      return 0;
    case kWmEraseBackground:
      // Reports the background as handled; PaintProgressWindow draws every pixel itself.
      return 1;
    case kWmBuildFinished:
      // 1 is the value RunBuild's worker posts for success.
      PostFinished(window, wparam == 1);
      return 0;
    case kWmPaint:
      PaintProgressWindow(window);
      return 0;
    default:
      return platform::DefWindowProc(window, message, wparam, lparam);
  }
}
