#pragma once

#include <cstdint>

#include "app/telemetry.h"

// What the game is doing, read from its own objects at the executable's
// fixed addresses: title menu, video, loading, play or pause, with the
// frame time and clocks. Every read is guarded; what cannot be read keeps
// its start value.

struct GameStateSample {
  uint8_t phase = 0;  // GamePhase
  float frame_ms = 0;
  float elapsed_s = 0;
  uint32_t g_frame = 0;
  uint32_t reserved = 0;
  uint32_t world = 0;
  int32_t state = 0;
  int32_t level_active = 0;
  uint32_t player = 0;
  uint32_t front_end = 0;
  uint8_t play_started = 0;
  uint8_t in_shell = 1;
  uint8_t fmv_active = 0;
  uint8_t ui_modal = 0;
  uint8_t pointer_menu = 0;
  uint8_t no_pointer = 0;
  double sim_elapsed_s = 0;
};

// The executable's fixed addresses used by more than one piece of title code.
namespace game_addr {
constexpr uint32_t kWorld = 0x586A04;
constexpr uint32_t kFrontEnd = 0x5CCB90;
constexpr uint32_t kVideoA = 0x5C4198;
constexpr uint32_t kVideoB = 0x5C4250;
constexpr uint32_t kPlayStarted = 0x5ED2B8;
constexpr uint32_t kInShell = 0x5ECEA7;
constexpr uint32_t kView = 0x5DEFC8;
constexpr uint32_t kCameraSettings = 0x5CC6E8;
constexpr uint32_t kAspect = 0x5CCBCC;
constexpr uint32_t kWidescreen = 0x5CCBD0;
constexpr uint32_t kSlotRequest = 0x55673C;
constexpr uint32_t kSlotWords = 0x556740;
constexpr uint32_t kPortPresent = 0x5DED2C;
constexpr uint32_t kPortStride = 148;
}  // namespace game_addr

// The game is playing a full-motion video.
bool IsGameVideoPlaying();
// Fills the sample; may settle a pending controller-slot request.
void ReadGameState(GameStateSample* out);
// The telemetry's phase provider: the sample's first five fields.
void ProvideGamePhase(PerfPhaseSample& out);
// "title_menu" for 0 and anything unknown.
const char* GamePhaseLogName(uint8_t phase);
// Gives a pending controller-slot request a port when the requested pad is
// missing or mouse and keyboard are in use.
void ResolveControllerSlotRequest();
