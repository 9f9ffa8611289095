/*
 * Samples the game's world, front-end, video and view objects into a GameStateSample and derives a
 * phase from them: 1 for a video, 0 for the shell, 3 for play in state 0, 4 for any other live
 * level state, and 2 otherwise. ReadGameState also settles a pending controller-slot request, so
 * reading the sample can write guest memory. ProvideGamePhase passes five of the fields to
 * telemetry.
 */
#include "title/game_state.h"

#include <cmath>

#include "input/mkb_frame.h"
#include "input/mkb_state.h"
#include "kernel/guest_memory.h"
#include "title/guest_view.h"

using namespace title;

const char* GamePhaseLogName(uint8_t phase) {
  switch (phase) {
    case 1:
      return "fmv";
    case 2:
      return "loading_transition";
    case 3:
      return "gameplay_active";
    case 4:
      return "paused";
    default:
      return "title_menu";
  }
}

void ResolveControllerSlotRequest() {
  using namespace game_addr;
  if (!GuestRangeValid(kSlotRequest, 16)) return;
  // A request of 0 means none is pending.
  const uint32_t n = Field<uint32_t>(kSlotRequest, 0);
  if (n == 0) return;
  bool missing = n > 3;
  if (!missing) {
    // The present byte of port n lies at kPortPresent + 148 * n. For example, n 2 reads 0x5DED2C +
    // 296. A page that is not committed leaves missing false.
    const uint32_t present = kPortPresent + kPortStride * n;
    missing = kernel::IsGuestPageCommitted(present) && Field<uint8_t>(present, 0) == 0;
  }
  // Mouse and keyboard count as in use when no pad input is active and input_mode is not 2.
  const bool mkb_in_use = !IsPadInputActive() && GetControlsSettings()->input_mode != 2;
  if (!missing && !mkb_in_use) return;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t slot = kSlotWords + 4 * i;
    // Only empty slot words are filled. A request above 3 gives empty word i the port i + 1.
    if (Field<uint32_t>(slot, 0) == 0) SetField<uint32_t>(slot, 0, n <= 3 ? n : i + 1);
  }
  // Clearing the request stops it from being handled again on the next sample.
  SetField<uint32_t>(kSlotRequest, 0, 0);
}

bool IsGameVideoPlaying() {
  const std::optional<uint32_t> video_a = Peek<uint32_t>(game_addr::kVideoA);
  const std::optional<uint32_t> video_b = Peek<uint32_t>(game_addr::kVideoB);
  // Both words must be readable, A nonzero and B zero.
  return video_a && video_b && *video_a != 0 && *video_b == 0;
}

void ReadGameState(GameStateSample* out) {
  using namespace game_addr;
  GameStateSample s;
  const std::optional<uint32_t> world = Peek<uint32_t>(kWorld);
  if (!world) {
    *out = s;
    return;
  }
  ResolveControllerSlotRequest();
  const uint32_t w = *world;
  if (!GuestRangeValid(w, 0xD8)) {
    *out = s;
    return;
  }
  s.world = w;
  const float dt = Field<float>(w, 0x38);
  // Accepted only from 0 to under 5 seconds. For example, 0.016 becomes 16 ms.
  if (std::isfinite(dt) && dt >= 0.0f && dt < 5.0f) s.frame_ms = dt * 1000.0f;
  s.state = Field<int32_t>(w, 0x70);
  s.player = Field<uint32_t>(w, 0xD0);
  s.level_active = Field<int32_t>(w, 0xD4);
  // Each clock is a whole part stored as 64 bits plus a float fraction at +8. The real clock is
  // used outside play and the simulated one during play.
  const double real = double(Field<uint64_t>(w, 0x40)) + double(Field<float>(w, 0x48));
  const double sim = double(Field<uint64_t>(w, 0x50)) + double(Field<float>(w, 0x58));
  s.sim_elapsed_s = std::isfinite(sim) ? sim : 0.0;

  s.fmv_active = IsGameVideoPlaying();

  if (const std::optional<uint8_t> started = Peek<uint8_t>(kPlayStarted)) {
    s.play_started = *started & 1;
    if (s.play_started != 0) {
      const std::optional<uint8_t> shell = Peek<uint8_t>(kInShell);
      // in_shell stays 1 until the play-started bit is set. After that it is 0 only when the shell
      // byte is readable and zero.
      s.in_shell = shell && *shell == 0 ? 0 : 1;
    }
  }

  bool screen_flag = false;
  if (const std::optional<uint32_t> f = Peek<uint32_t>(kFrontEnd); f && GuestRangeValid(*f, 0x3BC)) {
    s.front_end = *f;
    s.ui_modal = Field<uint8_t>(*f, 0x3B4) != 0;
    screen_flag = Field<uint8_t>(*f, 0x324) != 0 || Field<uint8_t>(*f, 0x3B5) != 0;
  }
  if (const std::optional<uint32_t> c = Peek<uint32_t>(kView); c && GuestRangeValid(*c + 0x1C, 4)) {
    s.g_frame = Field<uint32_t>(*c, 0x1C);
  }

  // Video wins over the shell, and the shell wins over any level state.
  if (s.fmv_active != 0) {
    s.phase = 1;
  } else if (s.in_shell != 0) {
    s.phase = 0;
  } else if (s.level_active != 0 && s.state != 8) {
    s.phase = s.state == 0 ? 3 : 4;
  } else {
    s.phase = 2;
  }
  const bool playing = s.phase == 3 || s.phase == 4;
  const double elapsed = playing ? s.sim_elapsed_s : real;
  s.elapsed_s = std::isfinite(elapsed) ? float(elapsed) : 0.0f;
  const bool paused_menu = playing && s.state == 4 && s.ui_modal == 0;
  s.pointer_menu = screen_flag || paused_menu;
  // The pointer is hidden in the shell, under a modal UI, and in any non-zero state other than the
  // unmodal pause menu.
  s.no_pointer = s.phase == 0 || s.ui_modal != 0 || (s.phase == 4 && !paused_menu);
  *out = s;
}

void ProvideGamePhase(PerfPhaseSample& out) {
  GameStateSample s;
  ReadGameState(&s);
  out.phase = s.phase;
  out.g_dt_ms = s.frame_ms;
  out.g_elapsed_s = s.elapsed_s;
  out.g_frame = s.g_frame;
  out.reserved = s.reserved;
}
