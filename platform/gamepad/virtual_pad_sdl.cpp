#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/gamepad/gamepad.h"

// Virtual pads for tests: every SDL gamepad button and axis, mapped one to
// one, with rumble reported back to the test.
namespace platform::gamepad {
namespace {

struct VirtualPad {
  std::string name;
  std::function<void(uint16_t, uint16_t)> on_rumble;
};

struct VirtualPads {
  std::mutex mutex;
  std::map<JoystickId, std::unique_ptr<VirtualPad>> pads;  // guarded by mutex
};

// Never destroyed: SDL calls a pad's rumble callback on whichever thread
// rumbles it, the "pad ports" thread among them, until the process ends.
VirtualPads& Pads() {
  static auto* pads = new VirtualPads;
  return *pads;
}

int SDLCALL RumbleCallback(void* userdata, Uint16 low, Uint16 high) {
  auto* pad = static_cast<VirtualPad*>(userdata);
  if (pad->on_rumble) pad->on_rumble(low, high);
  return 0;
}

SDL_Joystick* Find(JoystickId id) {
  return id != 0 ? SDL_JoystickFromInstanceID(SDL_JoystickID(id - 1)) : nullptr;
}

}  // namespace

JoystickId AttachVirtualPad(const VirtualPadDesc& desc) {
  auto pad = std::make_unique<VirtualPad>();
  pad->name = desc.name;
  pad->on_rumble = desc.on_rumble;
  SDL_VirtualJoystickDesc native{};
  native.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  native.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  native.naxes = SDL_CONTROLLER_AXIS_MAX;
  native.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  native.vendor_id = desc.vendor_id;
  native.product_id = desc.product_id;
  native.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
  native.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  native.name = pad->name.c_str();
  native.userdata = pad.get();
  native.Rumble = RumbleCallback;
  const int index = SDL_JoystickAttachVirtualEx(&native);
  if (index < 0) return 0;
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
  if (instance < 0) return 0;
  // SDL's automatic mapping of a virtual pad leaves the touchpad out.
  // The mapping must name the device's CRC to win over the automatic one.
  const SDL_JoystickGUID native_guid = SDL_JoystickGetDeviceGUID(index);
  char guid[64];
  SDL_JoystickGetGUIDString(native_guid, guid, sizeof guid);
  Uint16 crc = 0;
  SDL_GetJoystickGUIDInfo(native_guid, nullptr, nullptr, nullptr, &crc);
  char crc_text[16];
  std::snprintf(crc_text, sizeof crc_text, "crc:%04x,", unsigned(crc));
  const std::string mapping =
      std::string(guid) + "," + pad->name +
      ",a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
      "leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,misc1:b15,"
      "paddle1:b16,paddle2:b17,paddle3:b18,paddle4:b19,touchpad:b20,leftx:a0,lefty:a1,"
      "rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5," + crc_text;
  SDL_GameControllerAddMapping(mapping.c_str());
  // A virtual joystick only reports state while it is open.
  SDL_JoystickOpen(index);
  const JoystickId id = JoystickId(instance) + 1;
  std::lock_guard lock(Pads().mutex);
  Pads().pads[id] = std::move(pad);
  return id;
}

void DetachVirtualPad(JoystickId id) {
  if (SDL_Joystick* joystick = Find(id)) SDL_JoystickClose(joystick);
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == SDL_JoystickID(id - 1)) {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  }
  std::lock_guard lock(Pads().mutex);
  Pads().pads.erase(id);
}

void SetVirtualButton(JoystickId id, int button, bool down) {
  if (SDL_Joystick* joystick = Find(id))
    SDL_JoystickSetVirtualButton(joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
}

void SetVirtualAxis(JoystickId id, int axis, int16_t value) {
  // A trigger's raw -32768..32767 reads as 0..32767 through the gamepad API.
  int raw = value;
  if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
    raw = std::min((std::max(raw, 0) * 65535 + 32766) / 32767 - 32768, 32767);
  if (SDL_Joystick* joystick = Find(id)) SDL_JoystickSetVirtualAxis(joystick, axis, int16_t(raw));
}

}  // namespace platform::gamepad
