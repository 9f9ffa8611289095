#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Windows, the main thread's message queue, displays and message boxes.
//
// The program keeps the Windows message model: window procedures, message
// numbers, posted and sent messages, a WM_QUIT that ends the loop. The layer
// turns SDL events (or, headless, injected events) into those messages.
// Window state (style, rectangle, visibility) lives here for both back ends,
// so tests read back exactly what the program asked for.
namespace platform {

using WindowHandle = uint32_t;  // 0 = none; never reused
using MonitorHandle = uint32_t; // 1-based index into EnumerateDisplays; 0 = none
using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wparam,
                                intptr_t lparam);

// Message numbers, as on Windows.
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmMove = 0x0003;
constexpr uint32_t kWmSize = 0x0005;
constexpr uint32_t kWmActivate = 0x0006;
constexpr uint32_t kWmSetFocus = 0x0007;
constexpr uint32_t kWmKillFocus = 0x0008;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmSetCursor = 0x0020;
constexpr uint32_t kWmDisplayChange = 0x007E;
constexpr uint32_t kWmNcMouseMove = 0x00A0;
constexpr uint32_t kWmInput = 0x00FF;
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmKeyUp = 0x0101;
constexpr uint32_t kWmChar = 0x0102;
constexpr uint32_t kWmSysKeyDown = 0x0104;
constexpr uint32_t kWmSysKeyUp = 0x0105;
constexpr uint32_t kWmMouseMove = 0x0200;
constexpr uint32_t kWmLButtonDown = 0x0201;
constexpr uint32_t kWmLButtonUp = 0x0202;
constexpr uint32_t kWmRButtonDown = 0x0204;
constexpr uint32_t kWmRButtonUp = 0x0205;
constexpr uint32_t kWmMButtonDown = 0x0207;
constexpr uint32_t kWmMButtonUp = 0x0208;
constexpr uint32_t kWmMouseWheel = 0x020A;
constexpr uint32_t kWmXButtonDown = 0x020B;
constexpr uint32_t kWmXButtonUp = 0x020C;
constexpr uint32_t kWmMouseHWheel = 0x020E;
constexpr uint32_t kWmEnterSizeMove = 0x0231;
constexpr uint32_t kWmExitSizeMove = 0x0232;
constexpr uint32_t kWmNcMouseLeave = 0x02A2;
constexpr uint32_t kWmMouseLeave = 0x02A3;
constexpr uint32_t kWmDpiChanged = 0x02E0;
constexpr uint32_t kWmApp = 0x8000;

// Virtual-key codes the program tests.
constexpr uint32_t kVkShift = 0x10;
constexpr uint32_t kVkMenu = 0x12;
constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkF1 = 0x70;
constexpr uint32_t kVkF3 = 0x72;
constexpr uint32_t kVkF4 = 0x73;

// Window styles, as on Windows.
constexpr uint32_t kStylePopup = 0x80000000u;
constexpr uint32_t kStyleVisible = 0x10000000u;
constexpr uint32_t kStyleMinimize = 0x20000000u;
constexpr uint32_t kStyleOverlappedWindow = 0x00CF0000u;
constexpr uint32_t kStyleCaption = 0x00C00000u;
constexpr uint32_t kExStyleLayered = 0x00080000u;

// ShowWindow commands.
enum class ShowCommand { kHide, kShow, kMinimize, kRestore };

// SetWindowPos: which z-order change, and flags.
enum class ZOrder { kNone, kTopmost, kNotTopmost };
constexpr uint32_t kSwpNoSize = 0x0001;
constexpr uint32_t kSwpNoMove = 0x0002;
constexpr uint32_t kSwpNoZOrder = 0x0004;
constexpr uint32_t kSwpNoActivate = 0x0010;
constexpr uint32_t kSwpFrameChanged = 0x0020;
constexpr uint32_t kSwpShowWindow = 0x0040;

// Message boxes.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbOkCancel = 0x1;
constexpr uint32_t kMbRetryCancel = 0x5;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbIconInformation = 0x40;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdRetry = 4;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// WM_SETCURSOR's hit test (low word of lparam) for the client area.
constexpr uint32_t kHtClient = 1;

// The pointer's shapes: the system arrow and an invisible (blank) cursor.
enum class CursorShape : uint8_t { kNone, kArrow, kBlank };

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Message {
  WindowHandle window = 0;
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

// What the program asked of a window, readable in both back ends.
struct WindowState {
  std::string title;
  std::string class_name;
  uint32_t style = 0;
  uint32_t ex_style = 0;
  Rect rect;  // outer window rectangle in screen coordinates
  bool visible = false;
  bool minimized = false;
  bool topmost = false;
  bool foreground = false;
  int set_pos_calls = 0;
  CursorShape class_cursor = CursorShape::kArrow;  // set by DefWindowProc on WM_SETCURSOR
  std::vector<uint32_t> pixels;  // layered windows: the premultiplied BGRA image
};

struct DisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits_per_pixel = 32;
  uint32_t refresh_hz = 0;
  bool operator==(const DisplayMode&) const = default;
};

struct DisplayInfo {
  std::string device_name;    // stable name the settings store ("DISPLAY1", ...)
  std::string device_string;  // human-readable monitor name, may be empty
  Rect monitor;
  Rect work;
  bool primary = false;
  bool has_current_mode = false;
  DisplayMode current_mode;
  bool has_desktop_mode = false;
  DisplayMode desktop_mode;   // the mode outside any exclusive change
  std::vector<DisplayMode> modes;
  uint32_t dpi = 0;  // effective DPI, 0 when unknown
};

enum class Backend { kHeadless, kSdl };

// Chooses the back end before any window exists. kSdl falls back to headless
// (false) when SDL's video cannot start, for example without a display.
bool InitWindowSystem(Backend backend);
Backend ActiveBackend();

// Windows. CreateWindow registers the window with the calling thread, which
// becomes the window thread: its queue receives the window's messages.
WindowHandle CreateWindow(const std::string& class_name, const std::string& title,
                          uint32_t style, uint32_t ex_style, int32_t x, int32_t y, int32_t width,
                          int32_t height, WindowProc proc);
// A layered popup showing a premultiplied BGRA image at its own pixel size.
WindowHandle CreateLayeredWindow(const std::string& class_name, const std::string& title,
                                 int32_t x, int32_t y, uint32_t width, uint32_t height,
                                 const std::vector<uint32_t>& bgra);
bool DestroyWindow(WindowHandle window);
bool IsWindow(WindowHandle window);
bool IsWindowVisible(WindowHandle window);
bool IsIconic(WindowHandle window);
void ShowWindow(WindowHandle window, ShowCommand command);
void SetWindowPos(WindowHandle window, ZOrder z, int32_t x, int32_t y, int32_t width,
                  int32_t height, uint32_t flags);
uint32_t GetWindowStyle(WindowHandle window);
void SetWindowStyle(WindowHandle window, uint32_t style);
Rect GetWindowRect(WindowHandle window);
// The client area, {0, 0, width, height}: the window rectangle without the
// frame its style has.
Rect GetClientRect(WindowHandle window);
void SetWindowTitle(WindowHandle window, const std::string& title);
// BringWindowToTop, SetForegroundWindow, SetActiveWindow and SetFocus in one.
void FocusWindow(WindowHandle window);
WindowState GetWindowState(WindowHandle window);
// Shows a BGRA image of the client area's size in an ordinary window, the
// stand-in for painting it with GDI; kept in WindowState.pixels (headless:
// only there, for tests to read back).
void SetWindowPixels(WindowHandle window, std::vector<uint32_t> bgra);
// The native window for a renderer's surface (SDL_Window*), null headless.
void* NativeWindow(WindowHandle window);
// Called on the destroying thread just before a window's native object goes
// away, so whoever keeps the pointer (a swap chain's surface) lets go of it.
using NativeWindowGoneHook = void (*)(void* native);
void AddNativeWindowGoneHook(NativeWindowGoneHook hook);

// The queue. Posting is allowed from any thread; SendMessage from another
// thread blocks until the window thread has run the procedure (inside
// GetMessage or PeekMessage), as on Windows; on the window thread it calls
// the procedure directly. Posting or sending to a window that does not exist
// does nothing (send returns 0).
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void PostQuitMessage(int exit_code);
// > 0 with a message, 0 for WM_QUIT, -1 on error (called off the window thread).
int GetMessage(Message* out);
// Removes the first message in [first, last] (0, 0 = any) when `remove`.
bool PeekMessage(Message* out, uint32_t first, uint32_t last, bool remove);
intptr_t DispatchMessage(const Message& message);
intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Displays.
std::vector<DisplayInfo> EnumerateDisplays();
bool GetDisplay(MonitorHandle monitor, DisplayInfo* out);
// The display holding most of the window; none or off-screen gives the
// primary display when `default_to_primary`, else the nearest one.
MonitorHandle MonitorFromWindow(WindowHandle window, bool default_to_primary);
MonitorHandle PrimaryMonitor();
// Exclusive display mode: changes the named display's mode (the window's
// display when the name is empty); false leaves it unchanged.
bool ChangeDisplayMode(const std::string& device_name, uint32_t width, uint32_t height);
void RestoreDisplayMode(const std::string& device_name);
// Per-window DPI, 0 when the back end does not know it.
uint32_t GetWindowDpi(WindowHandle window);
// The rectangle a window of this style needs around a client rectangle.
Rect AdjustWindowRectForDpi(const Rect& client, uint32_t style, uint32_t dpi);

// Message box owned by `owner` (or none). Headless: logged and answered by
// the responder.
int ShowMessageBox(WindowHandle owner, const std::string& text, const std::string& caption,
                   uint32_t flags);

// Raw mouse input, as WM_INPUT delivers it: lparam names one report, read
// with GetRawMouseInput while it is recent (the last 1024 reports are kept).
struct RawMouseInput {
  uint32_t type = 0;          // 0 = mouse
  uint16_t flags = 0;         // 0x01 absolute, 0x02 virtual desktop
  uint16_t button_flags = 0;  // down/up bits: 0x001/0x002 left, 0x004/0x008 right,
                              // 0x010/0x020 middle, 0x040/0x080 X1, 0x100/0x200 X2
  uint16_t button_data = 0;
  int32_t last_x = 0;  // relative counts, or 0..65535 when absolute
  int32_t last_y = 0;
};
// Keeps a report and returns the lparam that names it.
intptr_t QueueRawMouseInput(const RawMouseInput& input);
bool GetRawMouseInput(intptr_t handle, RawMouseInput* out);

// A pointer at (x, y) in screen coordinates as an absolute report over the
// desktop that `desktop` spans (flags 0x01 | 0x02, 0..65535 on each axis).
RawMouseInput AbsoluteMouseInput(int32_t x, int32_t y, const Rect& desktop);
// The rectangle all displays span.
Rect VirtualDesktopRect();

// The pointer, as on Windows: one current cursor and a display counter for
// the process, a class cursor per window, one clip rectangle. While a clip
// is set the window reads motion as raw relative counts (positions stop at
// the clip's edges). Coordinates are screen coordinates.
struct CursorInfo {
  bool showing = false;  // the display counter is >= 0
  CursorShape shape = CursorShape::kNone;
  int32_t x = 0;
  int32_t y = 0;
  WindowHandle window = 0;  // the window under the pointer, 0 = none of ours
};
// Returns the previous cursor.
CursorShape SetCursor(CursorShape shape);
CursorShape GetCursor();
// Moves the display counter up or down by one; returns the new count.
int ShowCursor(bool show);
bool GetCursorInfo(CursorInfo* out);
// Returns the previous class cursor (kNone for an unknown window).
CursorShape SetClassCursor(WindowHandle window, CursorShape shape);
// Confines the pointer to `rect` over `window`; null releases the clip.
bool ClipCursor(WindowHandle window, const Rect* rect);
// False when the pointer is not clipped.
bool GetClipCursor(Rect* out);
bool SetCursorPos(int32_t x, int32_t y);
bool GetCursorPos(int32_t* x, int32_t* y);
// Gives up the window's mouse capture (SetCapture) when it holds it.
void ReleaseMouseCapture(WindowHandle window);
// The client rectangle in screen coordinates.
Rect ClientRectOnScreen(WindowHandle window);

// Keyboard state at this moment.
bool IsKeyDown(uint32_t virtual_key);

}  // namespace platform
