/*
 * Keeps up to four host game controllers in fixed port slots through the SDL gamepad wrapper and
 * turns them into PadState values and rumble. SDL calls and the pad and rumble tables sit behind
 * one mutex in a function-local singleton. Strength, deadzones, touchpad choice and hooks are
 * atomics, so their setters need no lock. Every reader pumps events first, which handles hot-plug
 * and refreshes or ends rumble. StartGamepads must succeed before any pad is seen; when an
 * autotest script is active, port 0 comes from the script and real pads are not read.
 */
#include "input/gamepads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "base/command_line.h"
#include "app/gpu_enumeration.h"
#include "base/log.h"
#include "app/settings.h"
#include "input/autotest_script.h"
#include "platform/gamepad/gamepad.h"
#include "title/game_descriptor.h"

namespace gp = platform::gamepad;

namespace {

constexpr int kPorts = 4;
// While a port's scaled rumble is non-zero the pump resends it at this interval, each send asking
// for kRumbleForever milliseconds.
constexpr uint64_t kRumbleRefreshMs = 3000;
constexpr uint32_t kRumbleForever = 0xFFFF;

// SDL gamepad buttons (SDL3 numbers).
constexpr int kButtonSouth = 0, kButtonEast = 1, kButtonWest = 2, kButtonNorth = 3;
constexpr int kButtonBack = 4, kButtonStart = 6, kButtonLeftStick = 7, kButtonRightStick = 8;
constexpr int kButtonLeftShoulder = 9, kButtonRightShoulder = 10;
constexpr int kButtonDpadUp = 11, kButtonDpadDown = 12, kButtonDpadLeft = 13,
              kButtonDpadRight = 14, kButtonTouchpad = 20;

// Position i becomes bit i of PadState.buttons: D-pad up, down, left, right in bits 0-3, then
// start, back, left stick, right stick.
constexpr std::array<int, 8> kDigitalSource = {kButtonDpadUp,   kButtonDpadDown, kButtonDpadLeft,
                                               kButtonDpadRight, kButtonStart,   kButtonBack,
                                               kButtonLeftStick, kButtonRightStick};
// These buttons fill analog[0..5] as 0 or 255; analog[6] and analog[7] come from the trigger axes.
constexpr std::array<int, 6> kFaceSource = {kButtonSouth, kButtonEast, kButtonWest,
                                            kButtonNorth, kButtonRightShoulder,
                                            kButtonLeftShoulder};

// Requested values are the game's after the title filter; scaled ones are after the strength;
// last_send drives the keep-alive; a non-zero test_end marks a running TestRumble.
struct PortRumble {
  uint16_t requested_left = 0, requested_right = 0;
  uint16_t scaled_left = 0, scaled_right = 0;
  uint64_t last_send = 0;
  uint64_t test_end = 0;
};

struct Gamepads {
  std::mutex mutex;  // every SDL call and the tables below
  bool started = false;
  bool xinput_mode = false;
  std::array<gp::Pad*, kPorts> pads{};
  std::array<PortRumble, kPorts> rumble{};
  // ~0 means not pumped yet, so the first read after a start always pumps.
  uint64_t last_pump = ~0ull;
  std::atomic<uint32_t> rumble_strength{100};
  std::atomic<uint32_t> deadzone_left{15};
  std::atomic<uint32_t> deadzone_right{15};
  std::atomic<bool> touchpad_as_back{true};
  std::atomic<GamepadShutdownHook> shutdown_hook{nullptr};
  std::atomic<GamepadFrameHook> frame_hook{nullptr};
};

Gamepads& State() {
  static Gamepads state;
  return state;
}

// XInput under Wine or with the compat setting, otherwise the WGI back end; a change only takes
// effect through StartGamepads or ReapplyGamepadBackend.
bool WantedXInputMode() { return IsWine() || GetSettings().controller_xinput_compat; }

// Duration rule: both scaled values 0 stops the motors.
uint32_t RumbleDuration(uint32_t strength, uint16_t left, uint16_t right) {
  // strength*value < 100 is the same test as the scaled value strength*value/100 being 0; for
  // example strength 50 with value 1 scales to 0, and both sides 0 gives duration 0.
  return (strength * left < 100 && strength * right < 100) ? 0 : kRumbleForever;
}

// An id already in a slot is ignored; otherwise the first free slot is used, and a failed open
// leaves it null and logs the SDL error. With all four slots taken, nothing happens. Ports are
// logged counting from 1.
void OpenGamepadLocked(gp::JoystickId id) {
  Gamepads& s = State();
  for (gp::Pad* pad : s.pads)
    if (pad != nullptr && gp::GetId(pad) == id) return;
  for (int slot = 0; slot < kPorts; ++slot) {
    if (s.pads[slot] != nullptr) continue;
    s.pads[slot] = gp::Open(id);
    const char* text = nullptr;
    std::string error;
    if (s.pads[slot] != nullptr) {
      text = gp::GetName(s.pads[slot]);
    } else {
      error = gp::GetError();
      text = error.c_str();
    }
    LogPrint(1, "input: controller %d %s: %s", slot + 1,
             s.pads[slot] != nullptr ? "plugged in" : "failed to open", text ? text : "");
    return;
  }
}

// Caller holds the mutex.
void PumpGamepadEvents() {
  Gamepads& s = State();
  const uint64_t now = gp::GetTicks();
  // Every reader calls this, so it runs at most once per tick value; before a start it does
  // nothing.
  if (!s.started || now == s.last_pump) return;
  s.last_pump = now;
  for (int port = 0; port < kPorts; ++port) {
    gp::Pad* pad = s.pads[port];
    if (pad == nullptr) continue;
    PortRumble& r = s.rumble[port];
    const bool on = r.scaled_left != 0 || r.scaled_right != 0;
    // A finished test rumble hands the motors back to the game's current scaled rumble, or stops
    // them if there is none.
    if (r.test_end != 0 && now >= r.test_end) {
      r.test_end = 0;
      if (on) {
        gp::Rumble(pad, r.scaled_left, r.scaled_right, kRumbleForever);
        r.last_send = now;
      } else {
        gp::Rumble(pad, 0, 0, 0);
      }
    } else if (on && now - r.last_send >= kRumbleRefreshMs) {
      gp::Rumble(pad, r.scaled_left, r.scaled_right, kRumbleForever);
      r.last_send = now;
    }
  }
  gp::PumpEvents();
  gp::Event event;
  while (gp::PollEvent(&event)) {
    // Only the matching slot is cleared; the other pads keep their port numbers and nothing is
    // compacted.
    if (event.type == gp::kEventGamepadRemoved) {
      for (int slot = 0; slot < kPorts; ++slot) {
        if (s.pads[slot] != nullptr && gp::GetId(s.pads[slot]) == event.which) {
          gp::Close(s.pads[slot]);
          s.pads[slot] = nullptr;
          LogPrint(1, "input: controller %d unplugged", slot + 1);
        }
      }
    } else if (event.type == gp::kEventGamepadAdded) {
      OpenGamepadLocked(event.which);
    }
  }
}

int16_t RoundToShort(double v) {
  v = std::round(v);  // halves away from zero
  // Clamping after rounding keeps the cast in range, so 32767.6 rounds to 32768 and becomes 32767.
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

void FilterPad(uint32_t port, PadState* state) {
  if (auto filter = GetGameDescriptor().filter_pad_state) filter(port, state);
}

}  // namespace

void ApplyRadialDeadzone(int16_t* x_value, int16_t* y_value, uint32_t percent) {
  if (percent == 0) return;
  // The deadzone is capped at 45% of full deflection, and the stick is measured as a radius in a
  // unit circle.
  const double dz = std::min(percent / 100.0, 0.45);
  const double x = *x_value / 32767.0;
  const double y = *y_value / 32767.0;
  const double m = std::hypot(x, y);
  if (m <= dz) {
    *x_value = 0;
    *y_value = 0;
    return;
  }
  // The part outside the deadzone is stretched back to 0..1 with the direction kept. At 15%,
  // x=16384, y=0 gives m=0.5, so (0.5-0.15)/0.85 is about 0.412 and x becomes about 13493. Radii
  // above 1 cap at 1.
  const double s = std::min((m - dz) / (1.0 - dz), 1.0) / m * 32767.0;
  *x_value = RoundToShort(x * s);
  *y_value = RoundToShort(y * s);
}

void StartGamepads() {
  Gamepads& s = State();
  const bool wanted = WantedXInputMode();
  // An already started layer only reapplies the back end when the wanted mode has changed.
  if (s.started) {
    if (wanted != s.xinput_mode) ReapplyGamepadBackend();
    return;
  }
  // Hints must be set before Init; WGI and XInput are switched in opposite directions, so only one
  // of them serves a pad.
  gp::SetHint("SDL_JOYSTICK_THREAD", "1");
  gp::SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  gp::SetHint("SDL_JOYSTICK_WGI", wanted ? "0" : "1");
  gp::SetHint("SDL_JOYSTICK_RAWINPUT", "0");
  gp::SetHint("SDL_XINPUT_ENABLED", wanted ? "1" : "0");
  gp::SetHint("SDL_JOYSTICK_DIRECTINPUT", "0");
  if (!gp::Init()) {
    LogPrint(kLogError, "input: SDL failed to start, no controllers: %s", gp::GetError().c_str());
    return;
  }
  const int version = gp::Version();
  s.xinput_mode = wanted;
  // Mapping files load in this order: the environment's file, then the exe folder, config and
  // assets; missing files are skipped.
  if (const char* env = std::getenv("SDL_GAMECONTROLLERCONFIG_FILE"); env != nullptr && *env)
    LoadGamepadMappings(Utf8ToWide(env));
  const std::filesystem::path exe = ExeDirectory();
  for (const auto& file : {exe / "gamecontrollerdb.txt", exe / "config" / "gamecontrollerdb.txt",
                           exe / "assets" / "gamecontrollerdb.txt"})
    LoadGamepadMappings(Utf8ToWide(file.string()));
  // The packed version is major*1000000 + minor*1000 + patch, so 3002010 prints as 3.2.10.
  LogPrint(kLogInfo, "input: SDL %d.%d.%d backend=%s", version / 1000000, version / 1000 % 1000,
           version % 1000, GetGamepadBackendName().c_str());
  // The lock is taken only after Init; pads already present at start are opened here, and later
  // ones arrive through the pump.
  std::lock_guard lock(s.mutex);
  s.started = true;
  s.last_pump = ~0ull;
  for (gp::JoystickId id : gp::GetGamepads()) OpenGamepadLocked(id);
}

void ReapplyGamepadBackend() {
  Gamepads& s = State();
  const bool wanted = WantedXInputMode();
  {
    std::lock_guard lock(s.mutex);
    // Closing and quitting only happen when started and the wanted mode differs; SDL quits outside
    // the lock before a fresh start.
    if (!s.started || wanted == s.xinput_mode) return;
    for (gp::Pad*& pad : s.pads) {
      gp::Close(pad);
      pad = nullptr;
    }
    s.started = false;
  }
  gp::Quit();
  StartGamepads();
}

std::string GetGamepadBackendName() {
  if (!State().xinput_mode) return "WGI + HIDAPI";
  return IsWine() ? "XInput + HIDAPI [Wine/Proton]" : "XInput + HIDAPI [Compat]";
}

void LoadGamepadMappings(const std::u16string& path) {
  if (path.empty()) return;
  const std::string utf8 = WideToUtf8(path);
  std::error_code error;
  // symlink_status does not follow links, so a symbolic link counts as not regular and is skipped,
  // as is any path that cannot be read.
  const auto status = std::filesystem::symlink_status(utf8, error);
  if (error || status.type() != std::filesystem::file_type::regular) return;
  const int added = gp::AddMappingsFromFile(utf8);
  if (added < 0)
    LogPrint(2, "input: failed to load %s: %s", utf8.c_str(), gp::GetError().c_str());
  else
    LogPrint(kLogInfo, "input: loaded %d gamepad mapping(s) from %s", added, utf8.c_str());
}

PadState GetPadState(uint32_t port) {
  LoadAutotestScript();
  PadState state;
  // With a script active, only port 0 gets its state and the other ports stay default
  // (disconnected); real pads are not pumped. The title filter below runs in every case.
  if (IsAutotestActive()) {
    if (port == 0) state = AutotestPortState();
  } else {
    Gamepads& s = State();
    std::lock_guard lock(s.mutex);
    PumpGamepadEvents();
    if (port < kPorts && s.pads[port] != nullptr) {
      gp::Pad* pad = s.pads[port];
      state.connected = 1;
      // Buttons come from kDigitalSource, and the touchpad, when enabled, is ORed into back.
      for (int i = 0; i < 8; ++i)
        if (gp::GetButton(pad, kDigitalSource[i])) state.buttons |= uint16_t(1u << i);
      if (s.touchpad_as_back.load() && gp::GetButton(pad, kButtonTouchpad)) state.buttons |= kPadBack;
      for (int i = 0; i < 6; ++i) state.analog[i] = gp::GetButton(pad, kFaceSource[i]) ? 255 : 0;
      // Trigger axes 4 and 5 keep only their positive range, shifted right 7: 32767 gives 255 and
      // 16384 gives 128.
      for (int i = 0; i < 2; ++i) {
        const int16_t v = gp::GetAxis(pad, 4 + i);
        state.analog[6 + i] = v > 0 ? uint8_t(v >> 7) : 0;
      }
      state.thumb[0] = gp::GetAxis(pad, 0);
      // Complement flips the Y axes so that up is positive: ~v is -v-1, so -32768 gives 32767 and
      // 32767 gives -32768 without overflow.
      state.thumb[1] = int16_t(~gp::GetAxis(pad, 1));
      state.thumb[2] = gp::GetAxis(pad, 2);
      state.thumb[3] = int16_t(~gp::GetAxis(pad, 3));
      // Deadzones apply after the flip, each stick with its own percent.
      ApplyRadialDeadzone(&state.thumb[0], &state.thumb[1], s.deadzone_left.load());
      ApplyRadialDeadzone(&state.thumb[2], &state.thumb[3], s.deadzone_right.load());
    }
  }
  FilterPad(port, &state);
  return state;
}

uint16_t GetMergedPadButtons() {
  // A different layout from PadState.buttons: shoulders and face buttons become bits here, and the
  // sticks' clicks are left out.
  static constexpr std::pair<int, uint16_t> kMap[] = {
      {kButtonDpadUp, 0x0001},       {kButtonDpadDown, 0x0002},      {kButtonDpadLeft, 0x0004},
      {kButtonDpadRight, 0x0008},    {kButtonStart, 0x0010},         {kButtonBack, 0x0020},
      {kButtonLeftShoulder, 0x0100}, {kButtonRightShoulder, 0x0200}, {kButtonSouth, 0x1000},
      {kButtonEast, 0x2000},         {kButtonWest, 0x4000},          {kButtonNorth, 0x8000}};
  Gamepads& s = State();
  std::lock_guard lock(s.mutex);
  PumpGamepadEvents();
  uint16_t merged = 0;
  for (gp::Pad* pad : s.pads) {
    if (pad == nullptr) continue;
    for (const auto& [button, bit] : kMap)
      if (gp::GetButton(pad, button)) merged |= bit;
  }
  return merged;
}

GamepadInfo GetGamepadInfo(uint32_t port) {
  Gamepads& s = State();
  std::lock_guard lock(s.mutex);
  PumpGamepadEvents();
  GamepadInfo info;
  if (port >= kPorts || s.pads[port] == nullptr) return info;
  gp::Pad* pad = s.pads[port];
  info.connected = true;
  if (const char* name = gp::GetName(pad)) info.name = name;
  info.vendor_id = gp::GetVendor(pad);
  info.product_id = gp::GetProduct(pad);
  const int type = gp::GetType(pad);
  // Each flag holds when either the USB vendor and product ids or SDL's reported type match.
  info.is_dualsense = (info.vendor_id == 0x054C &&
                       (info.product_id == 0x0CE6 || info.product_id == 0x0DF2)) ||
                      type == gp::kTypePs5;
  info.is_xbox = info.vendor_id == 0x045E || type == gp::kTypeXbox360 || type == gp::kTypeXboxOne;
  info.is_nintendo =
      info.vendor_id == 0x057E || type == gp::kTypeSwitchPro || type == gp::kTypeJoyConPair;
  info.is_steam_deck = info.vendor_id == 0x28DE && info.product_id == 0x1205;
  return info;
}

void SetPadRumble(uint32_t port, uint16_t left, uint16_t right) {
  // The title filter runs before the port check, and it may change the values stored and sent.
  if (auto filter = GetGameDescriptor().filter_rumble) filter(port, &left, &right);
  if (port >= kPorts) return;
  Gamepads& s = State();
  std::lock_guard lock(s.mutex);
  PortRumble& r = s.rumble[port];
  r.requested_left = left;
  r.requested_right = right;
  // The request is stored even with no pad in the port. Strength 60 turns left 40000 into 24000.
  const uint32_t strength = std::min<uint32_t>(s.rumble_strength.load(), 100);
  r.scaled_left = uint16_t(strength * left / 100);
  r.scaled_right = uint16_t(strength * right / 100);
  // Resetting last_send makes the keep-alive count from this send; zeros are also sent, with
  // duration 0, to stop the motors.
  r.last_send = gp::GetTicks();
  if (s.pads[port] != nullptr)
    gp::Rumble(s.pads[port], r.scaled_left, r.scaled_right, RumbleDuration(strength, left, right));
}

std::pair<uint16_t, uint16_t> GetPadRumble(uint32_t port) {
  if (port >= kPorts) return {0, 0};
  Gamepads& s = State();
  std::lock_guard lock(s.mutex);
  return {s.rumble[port].requested_left, s.rumble[port].requested_right};
}

void SetRumbleStrength(uint32_t percent) {
  Gamepads& s = State();
  const uint32_t strength = std::min<uint32_t>(percent, 100);
  // The new strength is stored first so that later sends use it, then every port's stored request
  // is rescaled.
  s.rumble_strength = strength;
  std::lock_guard lock(s.mutex);
  const uint64_t now = gp::GetTicks();
  for (int port = 0; port < kPorts; ++port) {
    PortRumble& r = s.rumble[port];
    r.scaled_left = uint16_t(strength * r.requested_left / 100);
    r.scaled_right = uint16_t(strength * r.requested_right / 100);
    r.last_send = now;
    // A send happens only for ports with a request, or for all pads when the strength is 0, so
    // that they go quiet.
    if (s.pads[port] != nullptr &&
        (strength == 0 || r.requested_left != 0 || r.requested_right != 0))
      gp::Rumble(s.pads[port], r.scaled_left, r.scaled_right,
                 RumbleDuration(strength, r.requested_left, r.requested_right));
  }
}

uint32_t GetRumbleStrength() { return State().rumble_strength.load(); }

void TestRumble(uint32_t port, uint16_t left, uint16_t right, uint32_t duration_ms) {
  if (port >= kPorts) return;
  Gamepads& s = State();
  std::lock_guard lock(s.mutex);
  if (s.pads[port] == nullptr) return;
  const uint32_t strength = std::min<uint32_t>(s.rumble_strength.load(), 100);
  // The duration is held to 50..2000 ms; the game's requested and scaled values are left alone so
  // the pump can restore them.
  const uint32_t duration = std::clamp<uint32_t>(duration_ms, 50, 2000);
  gp::Rumble(s.pads[port], uint16_t(left * strength / 100), uint16_t(right * strength / 100),
             duration);
  // The pump checks this time and restores the game's rumble once it passes.
  s.rumble[port].test_end = gp::GetTicks() + duration;
}

void SetStickDeadzones(uint32_t left_percent, uint32_t right_percent) {
  State().deadzone_left = std::min<uint32_t>(left_percent, 40);
  State().deadzone_right = std::min<uint32_t>(right_percent, 40);
}

void SetTouchpadAsBack(bool on) { State().touchpad_as_back = on; }
bool IsTouchpadAsBack() { return State().touchpad_as_back.load(); }

void SetShutdownHook(GamepadShutdownHook hook) { State().shutdown_hook = hook; }
void SetFrameHook(GamepadFrameHook hook) { State().frame_hook = hook; }
GamepadFrameHook GetFrameHook() { return State().frame_hook.load(); }

void StopGamepads() {
  Gamepads& s = State();
  // The hook runs before the mutex is taken, so it can call functions here that lock it.
  if (GamepadShutdownHook hook = s.shutdown_hook.load()) hook();
  std::lock_guard lock(s.mutex);
  // Pads stay open and requested values are kept, so GetPadRumble still reports them; only the
  // motors and the keep-alive stop.
  for (int port = 0; port < kPorts; ++port) {
    s.rumble[port].scaled_left = s.rumble[port].scaled_right = 0;
    s.rumble[port].test_end = 0;
    if (s.pads[port] != nullptr) gp::Rumble(s.pads[port], 0, 0, 0);
  }
}
