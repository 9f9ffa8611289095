/*
 * Maps the shared window records onto SDL windows and turns SDL events into the shared layer's
 * messages. Each native handle is a heap-allocated NativeWindow tied to its SDL_Window through
 * window data under kNativeKey, so events can be traced back to a WindowHandle through
 * FindWindowByNative. Apply compares the requested state with the last applied copy and only makes
 * the SDL calls for fields that changed. WaitForEvents and PollEvents drain SDL's queue through
 * Translate, which posts messages and notes system changes; a registered wake event ends a wait
 * early. The display list is cached under its own mutex and refreshed on the window thread.
 */
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "base/log.h"
#include "platform/window/window_backend.h"

namespace platform {
namespace {

// The wparam of the kWmSize message posted when a window is minimized.
constexpr uint32_t kSizeMinimized = 1;
// Key under which each SDL_Window stores its NativeWindow.
constexpr const char* kNativeKey = "zemtar.native";

// x goes in the low 16 bits and y in the high 16 bits, each cut to 16 bits so a negative value
// keeps its two's-complement form within its half. For example, (-1, 5) packs to 0x0005FFFF.
intptr_t PackPoint(int32_t x, int32_t y) {
  return intptr_t(uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16));
}

// Letters and digits map by offset to the uppercase letter or digit character, so SDLK_c gives
// 'C'. F1 to F12 are offset from 0x70, and other keys come from the table. A result of 0 means no
// mapping, and TranslateKey drops that key.
uint32_t VirtualKeyFor(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + uint32_t(key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + uint32_t(key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + uint32_t(key - SDLK_F1);
  switch (key) {
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_RETURN: return 0x0D;
    case SDLK_SPACE: return 0x20;
    case SDLK_TAB: return 0x09;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return kVkShift;
    case SDLK_LCTRL: case SDLK_RCTRL: return 0x11;
    case SDLK_LALT: case SDLK_RALT: return kVkMenu;
    case SDLK_INSERT: return 0x2D;
    case SDLK_DELETE: return 0x2E;
    case SDLK_HOME: return 0x24;
    case SDLK_END: return 0x23;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    case SDLK_KP_ENTER: return 0x0D;  // told apart by its scancode
    case SDLK_MINUS: return 0xBD;
    case SDLK_EQUALS: return 0xBB;
    case SDLK_LEFTBRACKET: return 0xDB;
    case SDLK_RIGHTBRACKET: return 0xDD;
    case SDLK_BACKSLASH: return 0xDC;
    case SDLK_SEMICOLON: return 0xBA;
    case SDLK_QUOTE: return 0xDE;
    case SDLK_COMMA: return 0xBC;
    case SDLK_PERIOD: return 0xBE;
    case SDLK_SLASH: return 0xBF;
    case SDLK_BACKQUOTE: return 0xC0;
    default: return 0;
  }
}

// Only letters, F1 to F12 and Escape have a reverse mapping. KeyDown handles Shift and Alt through
// the modifier state, and every other key reads as up. For example, 'D' gives SDL_SCANCODE_A + 3.
SDL_Scancode ScancodeFor(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return SDL_Scancode(SDL_SCANCODE_A + (vk - 'A'));
  if (vk >= kVkF1 && vk < kVkF1 + 12) return SDL_Scancode(SDL_SCANCODE_F1 + (vk - kVkF1));
  if (vk == kVkEscape) return SDL_SCANCODE_ESCAPE;
  return SDL_SCANCODE_UNKNOWN;
}

// The frame the shared layer assumes around a client area, at 96 DPI.
Rect FrameOf(uint32_t style) { return AdjustWindowRectForDpi({0, 0, 0, 0}, style, 96); }

// applied is the last state passed to Apply, kept without its pixels, and applied_once stays false
// until the first Apply so that call pushes every field. pixels holds the image that Paint draws.
struct NativeWindow {
  SDL_Window* window = nullptr;
  // Layered windows are borderless, always on top, never created for Vulkan, and drawn from pixels
  // by Paint.
  bool layered = false;
  std::vector<uint32_t> pixels;
  WindowState applied;
  bool applied_once = false;
};

class SdlBackend final : public detail::WindowBackend {
 public:
  static std::unique_ptr<SdlBackend> Start() {
    // Keeps a fullscreen window from minimizing when it loses focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // Ctrl+C and SIGTERM keep their default action instead of becoming an
    // SDL quit event that no window would see.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Returns null when video cannot start. Both hints are set before this so that they are in
    // place when the subsystem starts.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    auto backend = std::make_unique<SdlBackend>();
    // Wake pushes this event type.
    backend->wake_event_ = SDL_RegisterEvents(1);
    // Fills the cache so Displays has data before the first display event.
    backend->RefreshDisplays();
    return backend;
  }

  ~SdlBackend() override {
    if (blank_ != nullptr) SDL_FreeCursor(blank_);
    if (arrow_ != nullptr) SDL_FreeCursor(arrow_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // The client rectangle is the state's outer rectangle less the frame. The window starts hidden
  // so that Apply decides visibility. It is borderless when layered or without the full caption
  // style, and resizable only with the full overlapped style.
  void* CreateNative(const WindowState& state) override {
    auto native = new NativeWindow;
    native->layered = (state.ex_style & kExStyleLayered) != 0;
    Rect client = ClientOf(state);
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (native->layered || (state.style & kStyleCaption) != kStyleCaption)
      flags |= SDL_WINDOW_BORDERLESS;
    else if ((state.style & kStyleOverlappedWindow) == kStyleOverlappedWindow)
      flags |= SDL_WINDOW_RESIZABLE;
    if (!native->layered) {
      // The renderer presents through a Vulkan surface of this window.
      native->window = SDL_CreateWindow(state.title.c_str(), client.left, client.top,
                                        client.width(), client.height(),
                                        flags | SDL_WINDOW_VULKAN);
    }
    // This runs when the Vulkan window could not be made and also for every layered window, which
    // never tries Vulkan. If both attempts fail, the record is freed and null returned.
    if (native->window == nullptr)
      native->window = SDL_CreateWindow(state.title.c_str(), client.left, client.top,
                                        client.width(), client.height(), flags);
    if (native->window == nullptr) {
      delete native;
      return nullptr;
    }
    // The link is set before Apply and before any event for this window can be looked up.
    SDL_SetWindowData(native->window, kNativeKey, native);
    // FullscreenTarget falls back to the newest ordinary window.
    if (!native->layered) last_window_ = native->window;
    if (native->layered) {
      // The pixels are copied before Apply so that its Paint has an image to draw.
      native->pixels = state.pixels;
      SDL_SetWindowAlwaysOnTop(native->window, SDL_TRUE);
    }
    Apply(native, state);
    return native;
  }

  void* SystemWindow(void* handle) override { return static_cast<NativeWindow*>(handle)->window; }

  void SetCursorShape(CursorShape shape) override {
    // Any shape other than kArrow gets the invisible cursor. If the cursor could not be made, the
    // current cursor stays.
    SDL_Cursor* cursor = shape == CursorShape::kArrow ? ArrowCursor() : BlankCursor();
    if (cursor != nullptr) SDL_SetCursor(cursor);
  }

  void SetCursorShown(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

  // A clipped pointer stops at the clip's edges, so its positions no longer
  // tell how far the mouse moved: while clipped, motion is read in SDL's
  // relative mode (raw counts). Where SDL has no relative mode the pointer
  // is reported by its absolute position instead (see Translate).
  void ClipCursor(void* handle, const Rect* client) override {
    SDL_Window* w = static_cast<NativeWindow*>(handle)->window;
    if (w == nullptr) return;
    // Null releases the confinement, and leaves relative mode only if this back end entered it.
    if (client == nullptr) {
      SDL_SetWindowMouseRect(w, nullptr);
      if (relative_) SDL_SetRelativeMouseMode(SDL_FALSE);
      relative_ = false;
      return;
    }
    const SDL_Rect rect{client->left, client->top, client->width(), client->height()};
    SDL_SetWindowMouseRect(w, &rect);
    // Relative mode is asked for only once. After a refusal it is never tried again, and motion is
    // reported by absolute position instead.
    if (!relative_ && !relative_refused_) {
      relative_ = SDL_SetRelativeMouseMode(SDL_TRUE) == 0;
      relative_refused_ = !relative_;
    }
  }

  // Always succeeds and gives global desktop coordinates.
  bool CursorPos(int32_t* x, int32_t* y) override {
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    *x = gx;
    *y = gy;
    return true;
  }

  // A warp into a window whose pointer is confined, or in relative mode,
  // only moves SDL's idea of the pointer; the global warp moves the real
  // one, and a warp is no motion in relative mode.
  void WarpCursor(int32_t x, int32_t y) override { SDL_WarpMouseGlobal(x, y); }

  void ReleaseMouseCapture(void* handle) override {
    SDL_Window* w = static_cast<NativeWindow*>(handle)->window;
    // Capture is released only when this window holds it.
    if (w != nullptr && (SDL_GetWindowFlags(w) & SDL_WINDOW_MOUSE_CAPTURE) != 0)
      SDL_CaptureMouse(SDL_FALSE);
  }

  // Returns true even when the pointer is over no window or over a window that is not ours; native
  // is null then.
  bool WindowUnderCursor(void** native) override {
    SDL_Window* w = SDL_GetMouseFocus();
    *native = w != nullptr ? SDL_GetWindowData(w, kNativeKey) : nullptr;
    return true;
  }

  void DestroyNative(void* handle) override {
    auto native = static_cast<NativeWindow*>(handle);
    // last_window_ is cleared before the window is destroyed so FullscreenTarget cannot return it
    // afterwards. Relative mode is turned off only if this window has a mouse rectangle.
    if (last_window_ == native->window) last_window_ = nullptr;
    // A clipped window that goes away takes the raw-count mode with it.
    if (relative_ && native->window != nullptr && SDL_GetWindowMouseRect(native->window) != nullptr) {
      SDL_SetRelativeMouseMode(SDL_FALSE);
      relative_ = false;
    }
    SDL_DestroyWindow(native->window);
    delete native;
  }

  // Each block runs on the first call or when its fields differ from the last applied state.
  void Apply(void* handle, const WindowState& state) override {
    auto native = static_cast<NativeWindow*>(handle);
    SDL_Window* w = native->window;
    const WindowState& old = native->applied;
    bool first = !native->applied_once;
    if (first || old.title != state.title) SDL_SetWindowTitle(w, state.title.c_str());
    if (first || old.style != state.style) {
      // A caption gets the system's frame; only the overlapped style sizes.
      bool bordered = (state.style & kStyleCaption) == kStyleCaption && !native->layered;
      // Sizing requires a border, so layered and captionless windows never resize.
      bool sizable = (state.style & kStyleOverlappedWindow) == kStyleOverlappedWindow && bordered;
      SDL_SetWindowBordered(w, bordered ? SDL_TRUE : SDL_FALSE);
      SDL_SetWindowResizable(w, sizable ? SDL_TRUE : SDL_FALSE);
    }
    // A style change also re-sends the size and position, because the client rectangle derived
    // from the same outer rectangle depends on the style's frame.
    if (first || old.rect != state.rect || old.style != state.style) {
      Rect client = ClientOf(state);
      SDL_SetWindowSize(w, client.width(), client.height());
      SDL_SetWindowPosition(w, client.left, client.top);
    }
    // Layered windows were made always on top in CreateNative, so their topmost flag is ignored.
    if (!native->layered && (first || old.topmost != state.topmost))
      SDL_SetWindowAlwaysOnTop(w, state.topmost ? SDL_TRUE : SDL_FALSE);
    if (first || old.visible != state.visible || old.minimized != state.minimized) {
      if (!state.visible) {
        SDL_HideWindow(w);
      } else {
        SDL_ShowWindow(w);
        // A minimized window is shown first and then minimized. Restore is called only when the
        // window was minimized before.
        if (state.minimized) SDL_MinimizeWindow(w);
        else if (old.minimized) SDL_RestoreWindow(w);
      }
    }
    // A visible layered window is repainted on every Apply.
    if (native->layered && state.visible) Paint(*native);
    native->applied = state;
    // Only native->pixels keeps the image; the applied copy does not hold it a second time.
    native->applied.pixels.clear();
    native->applied_once = true;
  }

  void Focus(void* handle) override { SDL_RaiseWindow(static_cast<NativeWindow*>(handle)->window); }

  void WaitForEvents(std::unique_lock<std::mutex>& lock) override {
    // The queue lock stays released for the whole wait so other threads can queue messages and
    // call Wake. The 100 ms limit lets a quiet size-move end even when no events arrive.
    lock.unlock();
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100)) {
      Translate(event);
      while (SDL_PollEvent(&event)) Translate(event);
    }
    // Runs after every wait, including one that timed out.
    EndQuietSizeMove();
    lock.lock();
  }

  void PollEvents() override {
    SDL_Event event;
    while (SDL_PollEvent(&event)) Translate(event);
    EndQuietSizeMove();
  }

  void Wake() override {
    // Translate ignores this event type; its only job is to end SDL_WaitEventTimeout.
    SDL_Event event{};
    event.type = wake_event_;
    SDL_PushEvent(&event);
  }

  // The renderer asks for the displays every frame from its own thread, and
  // SDL's video calls belong to the window thread: the list is read there
  // (at start, on display events and after mode changes) and handed out as a
  // copy.
  std::vector<DisplayInfo> Displays() override {
    std::lock_guard lock(displays_mutex_);
    return displays_;
  }

  // The list is built without the lock and swapped in under it, so readers never see half of it.
  // Names count from 1 in SDL's order, so index 1 becomes "DISPLAY2", and index 0 is the primary.
  // The work area falls back to the monitor rectangle when the usable bounds are unavailable.
  void RefreshDisplays() {
    std::vector<DisplayInfo> out;
    int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
      DisplayInfo d;
      d.device_name = "DISPLAY" + std::to_string(i + 1);
      if (const char* name = SDL_GetDisplayName(i)) d.device_string = name;
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) == 0) d.monitor = {r.x, r.y, r.x + r.w, r.y + r.h};
      d.work = d.monitor;
      if (SDL_GetDisplayUsableBounds(i, &r) == 0) d.work = {r.x, r.y, r.x + r.w, r.y + r.h};
      d.primary = i == 0;
      SDL_DisplayMode mode;
      if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
        d.has_current_mode = true;
        d.current_mode = ModeOf(mode);
      }
      if (SDL_GetDesktopDisplayMode(i, &mode) == 0) {
        d.has_desktop_mode = true;
        d.desktop_mode = ModeOf(mode);
      }
      int modes = SDL_GetNumDisplayModes(i);
      for (int m = 0; m < modes; ++m)
        if (SDL_GetDisplayMode(i, m, &mode) == 0) d.modes.push_back(ModeOf(mode));
      float hdpi = 0;
      // The DPI is truncated, so 96.7 becomes 96; without a positive value the DisplayInfo default
      // stays.
      if (SDL_GetDisplayDPI(i, nullptr, &hdpi, nullptr) == 0 && hdpi > 0) d.dpi = uint32_t(hdpi);
      out.push_back(std::move(d));
    }
    std::lock_guard lock(displays_mutex_);
    displays_ = std::move(out);
  }

  // Needs a target window, and the closest mode must match the asked width and height exactly:
  // asking for 1366x768 fails if the closest mode is 1360x768. The display index is used only to
  // look up the mode.
  bool ChangeMode(size_t display, uint32_t width, uint32_t height) override {
    SDL_Window* w = FullscreenTarget();
    if (w == nullptr) return false;
    SDL_DisplayMode want{};
    want.w = int(width);
    want.h = int(height);
    SDL_DisplayMode closest;
    if (SDL_GetClosestDisplayMode(int(display), &want, &closest) == nullptr) return false;
    if (closest.w != want.w || closest.h != want.h) return false;
    if (SDL_SetWindowDisplayMode(w, &closest) != 0) return false;
    const bool changed = SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) == 0;
    // The list is refreshed whether or not the switch to fullscreen succeeded.
    RefreshDisplays();
    return changed;
  }

  void RestoreMode(size_t) override {
    // The display index is unused; the current target window leaves fullscreen.
    if (SDL_Window* w = FullscreenTarget()) SDL_SetWindowFullscreen(w, 0);
    RefreshDisplays();
  }

  uint32_t WindowDpi(void* handle) override {
    // Returns 0 for a null handle, an unknown display or a DPI SDL cannot give, and truncates any
    // fraction.
    if (handle == nullptr) return 0;
    int display = SDL_GetWindowDisplayIndex(static_cast<NativeWindow*>(handle)->window);
    float hdpi = 0;
    if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) != 0) return 0;
    return hdpi > 0 ? uint32_t(hdpi) : 0;
  }

  int ShowMessageBox(WindowHandle, void* owner, const std::string& text,
                     const std::string& caption, uint32_t flags) override {
    // The low four bits of the flags pick the buttons and the next four pick the icon. Each
    // button's id is returned as pressed. The WindowHandle argument is unused; owner gives the
    // parent SDL window.
    SDL_MessageBoxButtonData ok{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kIdOk, "OK"};
    SDL_MessageBoxButtonData retry{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kIdRetry, "Retry"};
    SDL_MessageBoxButtonData cancel{SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kIdCancel, "Cancel"};
    std::vector<SDL_MessageBoxButtonData> buttons;
    switch (flags & 0xF) {
      case kMbOkCancel: buttons = {ok, cancel}; break;
      case kMbRetryCancel: buttons = {retry, cancel}; break;
      case kMbYesNo:
        buttons = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kIdYes, "Yes"},
                   {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kIdNo, "No"}};
        break;
      // An unknown kind gets one OK button that answers both Return and Escape.
      default: buttons = {ok}; buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT; break;
    }
    // Icon values other than error and warning show as information.
    uint32_t kind = SDL_MESSAGEBOX_INFORMATION;
    if ((flags & 0xF0) == kMbIconError) kind = SDL_MESSAGEBOX_ERROR;
    if ((flags & 0xF0) == kMbIconWarning) kind = SDL_MESSAGEBOX_WARNING;
    SDL_MessageBoxData data{kind,
                            owner != nullptr ? static_cast<NativeWindow*>(owner)->window : nullptr,
                            caption.c_str(),
                            text.c_str(),
                            int(buttons.size()),
                            buttons.data(),
                            nullptr};
    // Stays -1 when the box closes without a button.
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) {
      // SDL asks zenity first, then draws with X core fonts; neither there.
      LogPrint(kLogError, "message box could not be shown: %s", SDL_GetError());
      return 0;
    }
    return pressed < 0 ? 0 : pressed;  // closed without a button
  }

  void ShowPixels(void* handle, const std::vector<uint32_t>& bgra) override {
    auto native = static_cast<NativeWindow*>(handle);
    // The stored copy is also painted again when the window is exposed.
    native->pixels = bgra;
    Paint(*native);
  }

  // SDL's key state as the window thread last pumped it. Pumping belongs to
  // that thread alone; other threads (the overlay asks from the render
  // thread) read what its loop, which pumps all the time, has seen. Only
  // keys pressed while one of our windows has the keyboard focus count:
  // SDL clears the state when the focus leaves.
  bool KeyDown(uint32_t vk, bool pump) override {
    // Only the window thread should pass pump.
    if (pump) SDL_PumpEvents();
    SDL_Keymod mods = SDL_GetModState();
    // Shift and Alt come from the modifier state, so either side counts and no scancode lookup is
    // needed.
    if (vk == kVkShift) return (mods & KMOD_SHIFT) != 0;
    if (vk == kVkMenu) return (mods & KMOD_ALT) != 0;
    SDL_Scancode code = ScancodeFor(vk);
    if (code == SDL_SCANCODE_UNKNOWN) return false;
    return SDL_GetKeyboardState(nullptr)[code] != 0;
  }

 private:
  // Four-byte formats report 32 bits. For example, a padded 24-bit RGB format, where
  // SDL_BITSPERPIXEL gives 24, is reported as 32.
  static DisplayMode ModeOf(const SDL_DisplayMode& mode) {
    uint32_t bits = SDL_BYTESPERPIXEL(mode.format) == 4 ? 32 : SDL_BITSPERPIXEL(mode.format);
    return {uint32_t(mode.w), uint32_t(mode.h), bits, uint32_t(mode.refresh_rate)};
  }

  // Subtracts each frame edge from the outer rectangle. For example, with a frame of {-8, -31, 8,
  // 8}, the outer rectangle {100, 100, 900, 700} gives the client rectangle {108, 131, 892, 692}.
  static Rect ClientOf(const WindowState& state) {
    Rect frame = FrameOf(state.style);
    return {state.rect.left - frame.left, state.rect.top - frame.top,
            state.rect.right - frame.right, state.rect.bottom - frame.bottom};
  }

  // Needs at least w*h pixels in ARGB8888 with a row stride of w*4. The surface wraps the vector
  // without copying it, so it is freed before the pixels can change.
  static void Paint(NativeWindow& native) {
    SDL_Surface* target = SDL_GetWindowSurface(native.window);
    if (target == nullptr || native.pixels.empty()) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(native.window, &w, &h);
    // Any pixels beyond w*h are not drawn.
    if (native.pixels.size() < size_t(w) * size_t(h)) return;  // an image of another size
    SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(
        native.pixels.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (image == nullptr) return;
    // The pixels are premultiplied: copying them keeps them right over black.
    SDL_SetSurfaceBlendMode(image, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(image, nullptr, target, nullptr);
    SDL_FreeSurface(image);
    SDL_UpdateWindowSurface(native.window);
  }

  // The exclusive mode belongs to a window on SDL: the focused one, else the
  // newest ordinary (not layered) window.
  SDL_Window* FullscreenTarget() const {
    // The focused window is used only when it is ours and not layered. Otherwise the newest
    // ordinary window is used, which may be null.
    SDL_Window* focus = SDL_GetKeyboardFocus();
    if (focus != nullptr) {
      auto native = static_cast<NativeWindow*>(SDL_GetWindowData(focus, kNativeKey));
      if (native != nullptr && !native->layered) return focus;
    }
    return last_window_;
  }

  // Gives 0 for a null window, a window without our data, or a native object with no record.
  static WindowHandle LookUp(SDL_Window* w) {
    void* native = w != nullptr ? SDL_GetWindowData(w, kNativeKey) : nullptr;
    return native != nullptr ? detail::FindWindowByNative(native) : 0;
  }

  static WindowHandle HandleOf(uint32_t window_id) { return LookUp(SDL_GetWindowFromID(window_id)); }

  // The invisible cursor, made once: a transparent colour cursor, or a
  // monochrome one with an empty mask where colour cursors are missing.
  SDL_Cursor* BlankCursor() {
    if (blank_ != nullptr) return blank_;
    constexpr int kSize = 32;
    if (SDL_Surface* image = SDL_CreateRGBSurfaceWithFormat(0, kSize, kSize, 32, SDL_PIXELFORMAT_ARGB8888)) {
      // A zero fill makes every ARGB pixel fully transparent.
      SDL_FillRect(image, nullptr, 0);
      blank_ = SDL_CreateColorCursor(image, kSize / 2, kSize / 2);
      SDL_FreeSurface(image);
    }
    if (blank_ == nullptr) {
      // 32*32/8 = 128 bytes. With both data and mask all zero, every pixel is transparent.
      static const Uint8 zeros[kSize * kSize / 8] = {};
      blank_ = SDL_CreateCursor(zeros, zeros, kSize, kSize, kSize / 2, kSize / 2);
    }
    return blank_;
  }

  SDL_Cursor* ArrowCursor() {
    if (arrow_ == nullptr) arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    return arrow_;
  }

  // SDL does not say when the user starts or ends moving or sizing a window.
  // A move or size the program did not ask for starts one; it ends once the
  // window has kept still for a moment.
  void NoteSystemSizeMove(WindowHandle h) {
    // Switching to another window first ends the earlier session. Each qualifying event pushes the
    // deadline 250 ms further out: moves at 1000 and 1200 ms end the session at the first check
    // after 1450 ms.
    if (sizing_window_ != h) {
      if (sizing_window_ != 0) detail::PostSystemMessage(sizing_window_, kWmExitSizeMove, 0, 0);
      detail::PostSystemMessage(h, kWmEnterSizeMove, 0, 0);
      sizing_window_ = h;
    }
    sizing_deadline_ = SDL_GetTicks() + kSizeMoveQuietMs;
  }

  void EndQuietSizeMove() {
    // SDL_TICKS_PASSED stays correct when the tick count wraps around.
    if (sizing_window_ == 0 || !SDL_TICKS_PASSED(SDL_GetTicks(), sizing_deadline_)) return;
    detail::PostSystemMessage(sizing_window_, kWmExitSizeMove, 0, 0);
    sizing_window_ = 0;
  }

  void Translate(const SDL_Event& e) {
    // Unlisted types, including the wake event, are ignored.
    switch (e.type) {
      case SDL_WINDOWEVENT: TranslateWindowEvent(e.window); break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: TranslateKey(e.key); break;
      case SDL_TEXTINPUT: {
        WindowHandle h = HandleOf(e.text.windowID);
        // Only bytes below 0x80 are posted, each as one character with a count of 1. Every byte of
        // a multi-byte UTF-8 sequence is at least 0x80, so "é" posts nothing.
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(e.text.text); *p; ++p)
          if (*p < 0x80) detail::PostSystemMessage(h, kWmChar, *p, 1);
        break;
      }
      case SDL_MOUSEMOTION: {
        const WindowHandle h = HandleOf(e.motion.windowID);
        // The raw report comes first, as raw input does on Windows.
        if (h != 0 && e.motion.which != SDL_TOUCH_MOUSEID) {
          if (relative_refused_) {
            // The absolute desktop position is the window's position plus the window-relative
            // position.
            int wx = 0, wy = 0;
            SDL_GetWindowPosition(SDL_GetWindowFromID(e.motion.windowID), &wx, &wy);
            detail::PostSystemMessage(h, kWmInput, 0,
                                      QueueRawMouseInput(AbsoluteMouseInput(
                                          wx + e.motion.x, wy + e.motion.y, VirtualDesktopRect())));
          } else if (e.motion.xrel != 0 || e.motion.yrel != 0) {
            RawMouseInput raw;
            raw.last_x = e.motion.xrel;
            raw.last_y = e.motion.yrel;
            detail::PostSystemMessage(h, kWmInput, 0, QueueRawMouseInput(raw));
          }
        }
        detail::PostSystemMessage(h, kWmSetCursor, h, intptr_t(kHtClient | (kWmMouseMove << 16)));
        detail::PostSystemMessage(h, kWmMouseMove, 0, PackPoint(e.motion.x, e.motion.y));
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const bool down = e.type == SDL_MOUSEBUTTONDOWN;
        const WindowHandle h = HandleOf(e.button.windowID);
        // Raw button bits (down; up is the next bit), then the ordinary message.
        static constexpr struct {
          uint8_t button;
          uint16_t raw_down;
          uint32_t down, up;
          uintptr_t wparam;
        } kButtons[] = {{SDL_BUTTON_LEFT, 0x001, kWmLButtonDown, kWmLButtonUp, 0},
                        {SDL_BUTTON_RIGHT, 0x004, kWmRButtonDown, kWmRButtonUp, 0},
                        {SDL_BUTTON_MIDDLE, 0x010, kWmMButtonDown, kWmMButtonUp, 0},
                        {SDL_BUTTON_X1, 0x040, kWmXButtonDown, kWmXButtonUp, uintptr_t(1) << 16},
                        {SDL_BUTTON_X2, 0x100, kWmXButtonDown, kWmXButtonUp, uintptr_t(2) << 16}};
        // Buttons not in the table post nothing.
        for (const auto& b : kButtons) {
          if (b.button != e.button.button) continue;
          if (h != 0 && e.button.which != SDL_TOUCH_MOUSEID) {
            RawMouseInput raw;
            raw.button_flags = uint16_t(down ? b.raw_down : b.raw_down << 1);
            detail::PostSystemMessage(h, kWmInput, 0, QueueRawMouseInput(raw));
          }
          detail::PostSystemMessage(h, down ? b.down : b.up, b.wparam, PackPoint(e.button.x, e.button.y));
        }
        break;
      }
      case SDL_MOUSEWHEEL:
        // One notch is 120, placed in the high 16 bits of wparam. The int16_t cast keeps the sign
        // within 16 bits, so y = -1 gives 0xFF88 and a wparam of 0xFF880000.
        if (e.wheel.y != 0)
          detail::PostSystemMessage(HandleOf(e.wheel.windowID), kWmMouseWheel,
                                    uintptr_t(uint32_t(int16_t(e.wheel.y * 120)) << 16), 0);
        if (e.wheel.x != 0)
          detail::PostSystemMessage(HandleOf(e.wheel.windowID), kWmMouseHWheel,
                                    uintptr_t(uint32_t(int16_t(e.wheel.x * 120)) << 16), 0);
        break;
      case SDL_DISPLAYEVENT:
        // The focused window is told only when it is ours.
        RefreshDisplays();
        if (WindowHandle h = LookUp(SDL_GetKeyboardFocus()))
          detail::PostSystemMessage(h, kWmDisplayChange, 32, 0);
        break;
      default: break;
    }
  }

  void TranslateWindowEvent(const SDL_WindowEvent& e) {
    // Windows that are not ours are ignored.
    WindowHandle h = HandleOf(e.windowID);
    if (h == 0) return;
    SDL_Window* w = SDL_GetWindowFromID(e.windowID);
    switch (e.event) {
      case SDL_WINDOWEVENT_CLOSE: detail::PostSystemMessage(h, kWmClose, 0, 0); break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        // Foreground is noted before the messages are posted, so the state is current when they
        // are handled.
        detail::NoteSystemForeground(h, true);
        detail::PostSystemMessage(h, kWmActivate, 1, 0);
        detail::PostSystemMessage(h, kWmSetFocus, 0, 0);
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        detail::NoteSystemForeground(h, false);
        detail::PostSystemMessage(h, kWmActivate, 0, 0);
        detail::PostSystemMessage(h, kWmKillFocus, 0, 0);
        break;
      case SDL_WINDOWEVENT_ENTER:
        detail::PostSystemMessage(h, kWmSetCursor, h, intptr_t(kHtClient | (kWmMouseMove << 16)));
        break;
      case SDL_WINDOWEVENT_LEAVE: detail::PostSystemMessage(h, kWmMouseLeave, 0, 0); break;
      case SDL_WINDOWEVENT_MOVED:
      case SDL_WINDOWEVENT_SIZE_CHANGED: {
        int x, y, cw, ch;
        SDL_GetWindowPosition(w, &x, &y);
        SDL_GetWindowSize(w, &cw, &ch);
        uint32_t flags = SDL_GetWindowFlags(w);
        // The frame is taken from a style chosen by the borderless flag, and the outer rectangle
        // is rebuilt from SDL's client position and size.
        uint32_t style = (flags & SDL_WINDOW_BORDERLESS) ? kStylePopup : kStyleOverlappedWindow;
        Rect frame = FrameOf(style);
        const Rect rect{x + frame.left, y + frame.top, x + cw + frame.right, y + ch + frame.bottom};
        detail::NoteSystemRect(h, rect);
        // Not an echo of what the program applied: the user moves or sizes it.
        if (auto native = static_cast<NativeWindow*>(SDL_GetWindowData(w, kNativeKey))) {
          // A move is compared by position and a resize by size with the client rectangle last
          // applied. Storing the new rect means later echo checks use it and Apply does not send
          // it back.
          const Rect asked = ClientOf(native->applied);
          const bool echo = e.event == SDL_WINDOWEVENT_MOVED
                                ? asked.left == e.data1 && asked.top == e.data2
                                : asked.width() == e.data1 && asked.height() == e.data2;
          // Layered windows and windows never applied do not start a size-move.
          if (!echo && native->applied_once && !native->layered) NoteSystemSizeMove(h);
          native->applied.rect = rect;
        }
        // kWmMove carries the client position and kWmSize the client size.
        if (e.event == SDL_WINDOWEVENT_MOVED)
          detail::PostSystemMessage(h, kWmMove, 0, PackPoint(x, y));
        else
          detail::PostSystemMessage(h, kWmSize, 0, PackPoint(cw, ch));
        break;
      }
      case SDL_WINDOWEVENT_MINIMIZED:
        detail::NoteSystemMinimized(h, true);
        detail::PostSystemMessage(h, kWmSize, kSizeMinimized, 0);
        break;
      case SDL_WINDOWEVENT_RESTORED:
        // A restore is only noted; no message is posted.
        detail::NoteSystemMinimized(h, false);
        break;
      case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        RefreshDisplays();
        detail::PostSystemMessage(h, kWmDpiChanged, 0, 0);
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        // Repaints the stored pixels when there are any.
        if (auto native = static_cast<NativeWindow*>(SDL_GetWindowData(w, kNativeKey)))
          if (!native->pixels.empty()) Paint(*native);
        break;
      default: break;
    }
  }

  // lparam holds a repeat count of 1 in bit 0, the low byte of the SDL scancode in bits 16-23, Alt
  // in bit 29, the previous state in bit 30 and release in bit 31. The Alt key itself counts as
  // Alt. A first press of A with Alt held gives 0x20040001.
  void TranslateKey(const SDL_KeyboardEvent& e) {
    uint32_t vk = VirtualKeyFor(e.keysym.sym);
    if (vk == 0) return;
    bool down = e.type == SDL_KEYDOWN;
    bool alt = (e.keysym.mod & KMOD_ALT) != 0 || vk == kVkMenu;
    uint32_t message = down ? (alt ? kWmSysKeyDown : kWmKeyDown) : (alt ? kWmSysKeyUp : kWmKeyUp);
    uint32_t lparam = 1u | (uint32_t(e.keysym.scancode & 0xFF) << 16);
    if (alt) lparam |= 1u << 29;
    if (e.repeat || !down) lparam |= 1u << 30;
    if (!down) lparam |= 1u << 31;
    detail::PostSystemMessage(HandleOf(e.windowID), message, vk, intptr_t(lparam));
  }

  static constexpr uint32_t kSizeMoveQuietMs = 250;

  uint32_t wake_event_ = 0;
  SDL_Cursor* blank_ = nullptr;
  SDL_Cursor* arrow_ = nullptr;
  // relative_ is true while ClipCursor has SDL's relative mode on, and relative_refused_ stays set
  // once SDL refuses it.
  bool relative_ = false;
  bool relative_refused_ = false;
  // Zero when no size-move session is open.
  WindowHandle sizing_window_ = 0;
  uint32_t sizing_deadline_ = 0;
  // Cleared only when this exact window is destroyed.
  SDL_Window* last_window_ = nullptr;
  // Guards only displays_.
  std::mutex displays_mutex_;
  std::vector<DisplayInfo> displays_;
};

}  // namespace

namespace detail {
// Null when video cannot start.
std::unique_ptr<WindowBackend> MakeSdlBackend() { return SdlBackend::Start(); }
}  // namespace detail

}  // namespace platform
