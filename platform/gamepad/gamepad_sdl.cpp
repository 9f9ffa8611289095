/*
 * Wraps SDL2's game-controller API so callers see SDL3 numbering: instance ids are shifted up by
 * one so that 0 means none, and controller types are renumbered. Hot-plugging is found by diffing
 * device lists. Init seeds the list of present pads, and each PumpEvents refreshes SDL, compares
 * the new list with the old one and queues removed and added events. PollEvent drains those events
 * oldest first. One PumpState behind one mutex holds that list, the event queue, the test clock
 * and the rumble observer.
 */
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/gamepad/gamepad.h"

namespace platform::gamepad {
namespace {

// Shared by the pumping thread and every caller; each access below takes the mutex.
struct PumpState {
  std::mutex mutex;
  // Ids in the shifted numbering, the baseline PumpEvents diffs against.
  std::vector<JoystickId> present;  // as seen at the last pump
  std::deque<Event> events;
  std::function<uint64_t()> ticks;
  std::function<void(JoystickId, uint16_t, uint16_t, uint32_t)> rumble_observer;
};

// Never destroyed: the "pad ports" thread pumps until the process ends,
// past static destruction.
PumpState& State() {
  static auto* state = new PumpState;
  return *state;
}

// A Pad* is the SDL_GameController* that Open handed out, cast back unchanged.
SDL_GameController* Native(Pad* pad) { return reinterpret_cast<SDL_GameController*>(pad); }

// SDL2 numbers types differently from SDL3 (SDL2 has no "standard" type).
int Sdl3Type(SDL_GameControllerType type) {
  // Listed SDL2 types map to the header's SDL3 numbers, UNKNOWN maps to 0, and every other SDL2
  // type falls to 1.
  switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360: return 2;
    case SDL_CONTROLLER_TYPE_XBOXONE: return 3;
    case SDL_CONTROLLER_TYPE_PS3: return 4;
    case SDL_CONTROLLER_TYPE_PS4: return 5;
    case SDL_CONTROLLER_TYPE_PS5: return 6;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return 7;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return 8;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return 9;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return 10;
    case SDL_CONTROLLER_TYPE_UNKNOWN: return 0;
    default: return 1;
  }
}

// Walks SDL's device indices, keeps only devices SDL recognises as game controllers and skips
// negative instance ids; SDL instance 0 comes back as id 1.
std::vector<JoystickId> CurrentGamepads() {
  std::vector<JoystickId> ids;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!SDL_IsGameController(i)) continue;
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id >= 0) ids.push_back(JoystickId(id) + 1);
  }
  return ids;
}

}  // namespace

// Instance ids are kept one above SDL2's, so that 0 stays "none" as in SDL3.
void SetHint(const char* name, const char* value) {
  // Only this hint name is translated; every other name reaches SDL unchanged.
  if (std::strcmp(name, "SDL_JOYSTICK_DIRECTINPUT") == 0) name = SDL_HINT_DIRECTINPUT_ENABLED;
  SDL_SetHint(name, value);
}

bool Init() {
  // The controller subsystem brings SDL's events up, which would otherwise
  // catch SIGINT and SIGTERM as quit events nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // On failure the shared state is left as it was, and SDL's error text is left for GetError.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
  // Events are found by comparing devices at each pump; keep SDL's queue,
  // which the window layer reads, free of them.
  SDL_GameControllerEventState(SDL_IGNORE);
  SDL_JoystickEventState(SDL_IGNORE);
  // Seeding the baseline keeps pads attached before Init from being reported as added on the first
  // pump; clearing drops events left from an earlier Init/Quit cycle.
  std::lock_guard lock(State().mutex);
  State().present = CurrentGamepads();
  State().events.clear();
  return true;
}

void Quit() {
  // Quit empties the baseline, so a later Init seeds it afresh.
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  std::lock_guard lock(State().mutex);
  State().present.clear();
  State().events.clear();
}

std::string GetError() {
  const char* text = SDL_GetError();
  return text != nullptr ? text : "";
}

int Version() {
  SDL_version v;
  SDL_GetVersion(&v);
  // For example, SDL 2.30.1 gives 2030001.
  return v.major * 1000000 + v.minor * 1000 + v.patch;
}

int AddMappingsFromFile(const std::string& utf8_path) {
  return SDL_GameControllerAddMappingsFromFile(utf8_path.c_str());
}

std::vector<JoystickId> GetGamepads() {
  // Refreshes SDL's joystick state first, so the list reflects recent plugging.
  SDL_GameControllerUpdate();
  return CurrentGamepads();
}

Pad* Open(JoystickId id) {
  // Id 0 is none; otherwise id - 1 is SDL2's instance id, which is matched to a device index for
  // opening.
  if (id == 0) return nullptr;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == SDL_JoystickID(id - 1))
      return reinterpret_cast<Pad*>(SDL_GameControllerOpen(i));
  }
  // Set so that GetError can explain the null return.
  SDL_SetError("no gamepad with id %u", unsigned(id));
  return nullptr;
}

void Close(Pad* pad) {
  if (pad != nullptr) SDL_GameControllerClose(Native(pad));
}

JoystickId GetId(Pad* pad) {
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(Native(pad));
  // Returns 0 when the pad has no joystick or SDL reports a negative instance id.
  SDL_JoystickID id = joystick != nullptr ? SDL_JoystickInstanceID(joystick) : -1;
  return id >= 0 ? JoystickId(id) + 1 : 0;
}

const char* GetName(Pad* pad) { return SDL_GameControllerName(Native(pad)); }
uint16_t GetVendor(Pad* pad) { return SDL_GameControllerGetVendor(Native(pad)); }
uint16_t GetProduct(Pad* pad) { return SDL_GameControllerGetProduct(Native(pad)); }
int GetType(Pad* pad) { return Sdl3Type(SDL_GameControllerGetType(Native(pad))); }

bool GetButton(Pad* pad, int button) {
  return SDL_GameControllerGetButton(Native(pad), SDL_GameControllerButton(button)) != 0;
}

int16_t GetAxis(Pad* pad, int axis) {
  return SDL_GameControllerGetAxis(Native(pad), SDL_GameControllerAxis(axis));
}

// The observer runs under the non-recursive mutex, so it must not call GetTicks, PollEvent or
// other functions here that lock it. It sees every call, repeats included, before SDL is asked.
bool Rumble(Pad* pad, uint16_t low, uint16_t high, uint32_t duration_ms) {
  {
    std::lock_guard lock(State().mutex);
    if (State().rumble_observer) State().rumble_observer(GetId(pad), low, high, duration_ms);
  }
  return SDL_GameControllerRumble(Native(pad), low, high, duration_ms) == 0;
}

// A test clock, when one is set, is called under the mutex; otherwise SDL's own clock is used.
uint64_t GetTicks() {
  {
    std::lock_guard lock(State().mutex);
    if (State().ticks) return State().ticks();
  }
  return SDL_GetTicks64();
}

void SetTicksForTest(std::function<uint64_t()> ticks) {
  std::lock_guard lock(State().mutex);
  State().ticks = std::move(ticks);
}

void SetRumbleObserverForTest(
    std::function<void(JoystickId, uint16_t, uint16_t, uint32_t)> observer) {
  std::lock_guard lock(State().mutex);
  State().rumble_observer = std::move(observer);
}

// SDL is updated before the lock is taken. Removed events are queued before added ones: a baseline
// of {1,2} and a new list of {2,3} queue "removed 1" and then "added 3".
void PumpEvents() {
  SDL_GameControllerUpdate();
  std::vector<JoystickId> now = CurrentGamepads();
  std::lock_guard lock(State().mutex);
  auto& before = State().present;
  for (JoystickId id : before)
    if (std::find(now.begin(), now.end(), id) == now.end())
      State().events.push_back({kEventGamepadRemoved, id});
  for (JoystickId id : now)
    if (std::find(before.begin(), before.end(), id) == before.end())
      State().events.push_back({kEventGamepadAdded, id});
  // The new list becomes the baseline for the next pump.
  before = std::move(now);
}

// Leaves *out untouched and returns false when nothing is queued.
bool PollEvent(Event* out) {
  std::lock_guard lock(State().mutex);
  if (State().events.empty()) return false;
  *out = State().events.front();
  State().events.pop_front();
  return true;
}

}  // namespace platform::gamepad
