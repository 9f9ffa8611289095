/*
 * Reads the game's camera from guest memory and turns it into the renderer's row-major camera
 * record. ProvideFrameCameraInfo first pins the aspect ratio and samples the game state to decide
 * whether a live 3D scene is up. It then copies the view and projection matrices, rejecting
 * non-finite or implausible values. Position and field of view come from the camera settings
 * object when it is readable; otherwise the position is rebuilt from the view matrix.
 */
#include "title/frame_camera_provider.h"

#include <cmath>

#include "app/monitors.h"
#include "app/settings.h"
#include "title/game_state.h"
#include "title/guest_view.h"

using namespace title;

namespace {

constexpr float kDefaultFrameMs = 16.667f;

float FovFromProjection(const float* guest_projection) {
  return 2.0f * std::atan(1.0f / guest_projection[5]);
}

}  // namespace

void ForceGuestAspectRatio() {
  using namespace game_addr;
  const std::optional<uint32_t> c = Peek<uint32_t>(kView);
  if (!c || !GuestRangeValid(*c + 0x10, 4)) return;
  const std::optional<uint8_t> widescreen = Peek<uint8_t>(kWidescreen);
  if (!widescreen || !GuestRangeValid(kAspect, 4)) return;
  if (!IsWidescreenOutput() || *widescreen == 0) return;
  const float target = GetSettings().aspect_correct_render ? 1.3333334f : 1.2121212f;
  for (const uint32_t at : {*c + 0x10, kAspect}) {
    const float v = Field<float>(at, 0);
    // Non-finite values and values at or below 0.5 are left alone, and a value within 0.0001 of
    // the target is not rewritten, so a correct value is not written every frame.
    if (std::isfinite(v) && v > 0.5f && std::fabs(v - target) > 0.0001f) SetField(at, 0, target);
  }
}

void ProvideFrameCameraInfo(gpu::FrameCameraInfo* out) {
  using namespace game_addr;
  ForceGuestAspectRatio();
  GameStateSample s;
  ReadGameState(&s);

  *out = gpu::FrameCameraInfo{};
  // A frame time outside 0.5..200 ms, such as 0 before the first sample, falls back to about 60
  // Hz.
  out->frame_ms = s.frame_ms > 0.5f && s.frame_ms < 200.0f ? s.frame_ms : kDefaultFrameMs;
  out->g_frame = s.g_frame;
  out->scene_live = s.ui_modal == 0 && s.fmv_active == 0 && s.level_active != 0 &&
                    s.in_shell == 0 && (s.phase == 3 || s.state == 4);
  if (out->scene_live == 0) return;

  const std::optional<uint32_t> c = Peek<uint32_t>(kView);
  if (!c || !GuestRangeValid(*c + 0x24, 0xC0)) return;
  float v[16], p[16];
  for (int i = 0; i < 16; ++i) {
    v[i] = Field<float>(*c, 0x24 + 4 * i);
    p[i] = Field<float>(*c, 0xA4 + 4 * i);
    if (!std::isfinite(v[i]) || !std::isfinite(p[i])) return;
  }
  // Requires positive x and y scales and p[11] within 0.25 of -1; otherwise valid stays 0.
  if (!(p[0] > 0.05f) || !(p[5] > 0.05f) || std::fabs(1.0f + p[11]) > 0.25f) return;

  // The guest keeps matrices column by column, so swapping the indices transposes them: guest
  // element 4*col+r becomes output row r, column col.
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) {
      out->view[4 * r + col] = v[4 * col + r];
      out->projection[4 * r + col] = p[4 * col + r];
    }
  }
  // Row 2 becomes (row 3 - row 2) / 2: guest depth -1 lands on 1, +1 on 0.
  for (int col = 0; col < 4; ++col) {
    out->projection[8 + col] = 0.5f * (out->projection[12 + col] - out->projection[8 + col]);
  }
  out->forward[0] = -v[2];
  out->forward[1] = -v[6];
  out->forward[2] = -v[10];

  out->vertical_fov = FovFromProjection(p);
  if (const std::optional<uint32_t> settings = Peek<uint32_t>(kCameraSettings)) {
    const uint32_t cs = *settings;
    out->camera_settings = cs;
    if (GuestRangeValid(cs + 0x24, 0x60)) {
      const float fov = Field<float>(cs, 0x80);
      if (std::isfinite(fov) && fov > 0.1f && fov < 2.8f) out->vertical_fov = fov;
      const uint32_t target = Field<uint32_t>(cs, 0x24);
      if (GuestRangeValid(target + 0x30, 12)) {
        const float x = Field<float>(target, 0x30);
        const float y = Field<float>(target, 0x34);
        const float z = Field<float>(target, 0x38);
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) {
          out->position[0] = x;
          out->position[1] = y;
          out->position[2] = z;
          out->near_plane = 0.1f;
          out->valid = 1;
          return;
        }
      }
    }
  }
  // Without a readable target, each position component is minus the dot product of one guest
  // column with the translation in v[12..14].
  for (int i = 0; i < 3; ++i) {
    out->position[i] = -(v[4 * i] * v[12] + v[4 * i + 1] * v[13] + v[4 * i + 2] * v[14]);
  }
  out->near_plane = 0.1f;
  out->valid = 1;
}
