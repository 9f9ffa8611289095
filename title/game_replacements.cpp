/*
 * Replaces seven game routines. Each one does its own work before or after running the game's
 * routine of the same name through RunGameRoutine. The two damage routines check the cheat state,
 * and deterministic mode turns both off: under god mode the player's damage routine is skipped
 * entirely, and under one-hit kills the general damage argument is raised. The view-setup
 * replacement classifies the game state, squeezes the projection and stores the frame flags that
 * the overlay-quad, HUD-span and HUD-element replacements read. Floats changed for a single
 * routine call go through TemporaryFloats, so the game's stored values are back once that call
 * returns.
 */
#include "title/game_replacements.h"

#include <array>
#include <bit>
#include <cmath>
#include <optional>

#include "kernel/guest_memory.h"
#include "title/cheats.h"
#include "title/deterministic_mode.h"
#include "title/game_routine.h"
#include "title/guest_call.h"
#include "title/guest_view.h"
#include "title/hud_hook.h"
#include "title/widescreen_flags.h"
#include "ui/ui_aspect.h"

using namespace title;

namespace {

// Rows of 163 bytes, one row per character type; TypeFlag indexes it.
constexpr uint32_t kTypeTable = 0x5C4F00;
constexpr uint32_t kHudMatrix = 0x5EC038;  // 4 x 4 floats, 16-byte rows
constexpr uint32_t kHudMatrixBuilt = 0x5EC078;
constexpr uint32_t kHudScale = 0x51F584;
constexpr uint32_t kClearRoutine = 0x0047FE50;
constexpr uint32_t kSquareElementClass = 0x51C314;
// Multiplying x by 3/4 undoes a horizontal stretch of 4/3.
constexpr float kSqueeze = 0.75f;

bool Finite(float v) { return std::isfinite(v); }

// Floats of guest memory changed around one game routine and put back after
// it, also when it leaves by an exception.
class TemporaryFloats {
 public:
  // Saves the current value before writing, so the destructor can put it back. Callers in this
  // file set at most four floats per object, within the eight slots.
  void Set(uint32_t address, float value) {
    saved_[count_++] = {address, Field<float>(address, 0)};
    SetField<float>(address, 0, value);
  }
  // Restores in reverse order, so an address set twice ends with its oldest value. Poke is
  // guarded, so a page that has gone away is skipped rather than written.
  ~TemporaryFloats() {
    while (count_ > 0) {
      --count_;
      Poke<float>(saved_[count_].first, saved_[count_].second);
    }
  }

 private:
  std::array<std::pair<uint32_t, float>, 8> saved_{};
  size_t count_ = 0;
};

}  // namespace

// The type id at character+8 picks the row. Both indices must be at most 162 to stay in the 163 x
// 163 table. For example, type 2 and i 84 read kTypeTable + 326 + 84.
bool TypeFlag(uint32_t character, uint32_t i) {
  const std::optional<uint32_t> type = Peek<uint32_t>(character + 8);
  if (!type || *type > 162 || i > 162) return false;
  return Peek<uint8_t>(kTypeTable + 163 * *type + i).value_or(0) != 0;
}

extern "C" {

void sub_000FEF40(X86Context& ctx, unsigned char* mem) {
  // The replacement applies only when ecx is the player object and the 20 bytes at esp are
  // readable. In every other case the game's routine runs unchanged.
  uint32_t player = 0;
  const bool guarded = !IsDeterministicMode() && IsCheatActive(kCheatGodMode) &&
                       GetPlayerState(mem, nullptr, &player) && ctx.ecx == player &&
                       GuestRangeValid(ctx.esp, 20);
  if (!guarded) return RunGameRoutine(ctx, mem, "sub_000FEF40");
  // The damage never lands: return 0 with the return address and the four
  // arguments popped.
  ctx.eax = 0;
  ctx.esp += 20;
}

// The damage amount is the first stack argument at esp+4. It is raised to 999999 before the game's
// routine runs, and the game's routine always runs.
void sub_0001FBE0(X86Context& ctx, unsigned char* mem) {
  const uint32_t target = ctx.ecx;
  if (!IsDeterministicMode() && IsCheatActive(kCheatOneHitKills) && target != 0 &&
      GuestRangeValid(target, 0x4C0) && GuestRangeValid(ctx.esp + 4, 4)) {
    uint32_t player = 0;
    GetPlayerState(mem, nullptr, &player);
    // The object the player points to at +0x764 is excluded along with the player itself.
    const bool controlled = player != 0 && Peek<uint32_t>(player + 0x764).value_or(0) == target;
    const float damage = Field<float>(ctx.esp, 4);
    // Non-finite or non-positive damage is left alone, as are targets whose byte 0x4BA is set,
    // whose type id is 92, or whose row in the type table fails the flag tests.
    if (target != player && Finite(damage) && damage > 0 && !TypeFlag(target, 106) && !controlled &&
        Field<uint8_t>(target, 0x4BA) == 0 && TypeFlag(target, 84) && !TypeFlag(target, 94) &&
        Field<uint32_t>(target, 8) != 92) {
      SetField<float>(ctx.esp, 4, 999999.0f);
    }
  }
  RunGameRoutine(ctx, mem, "sub_0001FBE0");
}

void sub_000C25A0(X86Context& ctx, unsigned char* mem) {
  // Reads the low byte of the first stack argument; an unreadable argument counts as false. The
  // value in eax is passed on with it.
  const uint32_t arg = ctx.esp + 4;
  const bool set = arg >= 0x10000 && Peek<uint8_t>(arg).value_or(0) != 0;
  RecordLevelEnd(ctx.eax, set);
  RunGameRoutine(ctx, mem, "sub_000C25A0");
}

void sub_00315480(X86Context& ctx, unsigned char* mem) {
  // Flags are cleared before the game's routine, so a frame that ends up unclassified carries none
  // from the previous frame.
  ClearWidescreenFrameFlags();
  RunGameRoutine(ctx, mem, "sub_00315480");
  const uint32_t c = ClassifyGameState(mem);
  SetUiAspectActive((c & 1) != 0);
  // Bit 0 of the class turns aspect correction on. When it is clear, the projection and the flags
  // are left as the game set them.
  if ((c & 1) == 0) return;
  // This is the same address as game_addr::kView. The four floats at +0x270 are 16 bytes apart.
  const uint32_t view = Peek<uint32_t>(0x5DEFC8).value_or(0);
  if (!GuestRangeValid(view + 0x270, 0x40)) return;
  // The first column of the projection: a 4:3 projection seen 4/3 wider.
  for (uint32_t offset : {0x270u, 0x280u, 0x290u, 0x2A0u}) {
    const float v = Field<float>(view, offset);
    // Zero and non-finite entries are kept, so a projection that has not been built is not
    // touched.
    if (Finite(v) && v != 0) SetField<float>(view, offset, v * kSqueeze);
  }
  SetWidescreenFrameFlags({true, (c & (1u << 8)) != 0, (c & (1u << 16)) != 0});
}

void sub_003154A0(X86Context& ctx, unsigned char* mem) {
  // The page flag is read before the clear, because the pillars below depend on the value from the
  // view-setup replacement.
  const bool page = GetWidescreenFrameFlags().page;
  ClearWidescreenFrameFlags();
  RunGameRoutine(ctx, mem, "sub_003154A0");
  if (!page) return;
  const uint32_t esp = ctx.esp;
  // esp of at least 0x10440 keeps esp - 0x440 at or above 0x10000. Both ends of the area below esp
  // must be committed before the rectangle block is written there.
  if (esp < 0x10440 || !kernel::IsGuestPageCommitted(esp - 0x440) || !kernel::IsGuestPageCommitted(esp - 1))
    return;
  // 16-byte aligned and 64 bytes below the aligned esp. For example, esp 0x12345678 gives
  // 0x12345630, and the eight ints take 32 of those bytes.
  const uint32_t block = (esp & ~15u) - 64;
  // Two rectangles of four ints each. Their x spans 0 to 80 and 560 to 640 over height 480,
  // leaving 80 to 560 uncovered.
  const int32_t rects[8] = {0, 0, 80, 480, 560, 0, 640, 480};
  for (uint32_t i = 0; i < 8; ++i) SetField<int32_t>(block, 4 * i, rects[i]);
  // Moving esp down to the block makes the call's pushes land below the rectangles instead of over
  // them. RestoreEsp returns esp to its earlier value when the scope ends, including by an
  // exception.
  ctx.esp = block;
  // Opaque black pillars left and right of the centred 480-wide page.
  struct RestoreEsp {
    X86Context& ctx;
    uint32_t esp;
    ~RestoreEsp() { ctx.esp = esp; }
  } restore{ctx, esp};
  // Every stack argument is a 32-bit word, so 1.0f goes as its bit pattern. 2 and the block
  // address come first.
  CallGuestFromHook(ctx, mem, kClearRoutine, {},
                    {2, block, 0xF0, 0xFF000000u, std::bit_cast<uint32_t>(1.0f), 0});
}

// Runs only while HUD scaling is on and both the matrix and the scale pair are readable; otherwise
// the game's routine runs unchanged.
void sub_002FA180(X86Context& ctx, unsigned char* mem) {
  if (!GetWidescreenFrameFlags().hud_scaling_active || !GuestRangeValid(kHudMatrix, 0x44) ||
      !GuestRangeValid(kHudScale, 8)) {
    return RunGameRoutine(ctx, mem, "sub_002FA180");
  }
  // The matrix is built only when bit 0 of the built byte is clear, and that bit is then set.
  // Later calls reuse the stored matrix.
  if ((Field<uint8_t>(kHudMatrixBuilt, 0) & 1) == 0) {
    const float sx = Field<float>(kHudScale, 0), sy = Field<float>(kHudScale, 4);
    for (uint32_t i = 0; i < 16; ++i) SetField<float>(kHudMatrix, 4 * i, 0.0f);
    SetField<float>(kHudMatrix, 0x00, sx);
    SetField<float>(kHudMatrix, 0x14, sy);
    // Row 3 holds the translation. With sx = 2/640 it is 0.0015625 - 1 = -0.9984375.
    SetField<float>(kHudMatrix, 0x30, 0.5f * sx - 1.0f);
    SetField<float>(kHudMatrix, 0x34, 8.5f * sy + 1.0f);
    SetField<float>(kHudMatrix, 0x3C, 1.0f);
    SetField<uint8_t>(kHudMatrixBuilt, 0, Field<uint8_t>(kHudMatrixBuilt, 0) | 1);
  }
  // The first float of each row is squeezed only for the game's call. The destructor restores it
  // afterwards, so the stored matrix never accumulates repeated 0.75 factors.
  TemporaryFloats squeeze;
  for (uint32_t row = 0; row < 4; ++row) {
    const uint32_t at = kHudMatrix + 16 * row;
    const float v = Field<float>(at, 0);
    if (Finite(v) && v != 0) squeeze.Set(at, v * kSqueeze);
  }
  RunGameRoutine(ctx, mem, "sub_002FA180");
}

void sub_002FB690(X86Context& ctx, unsigned char* mem) {
  const uint32_t e = ctx.ecx;
  if (!GuestRangeValid(e, 0xF0)) return RunGameRoutine(ctx, mem, "sub_002FB690");
  // Four vertices 0x28 bytes apart start at +0x28, with x at +0 and y at +4. For example, vertex 3
  // is at e + 0xA0.
  auto x_at = [e](uint32_t i) { return e + 0x28 + 0x28 * i; };
  float x[4], y[4];
  for (uint32_t i = 0; i < 4; ++i) {
    x[i] = Field<float>(x_at(i), 0);
    y[i] = Field<float>(x_at(i), 4);
  }
  const bool xs_finite = Finite(x[0]) && Finite(x[1]) && Finite(x[2]) && Finite(x[3]);
  const WidescreenFrameFlags flags = GetWidescreenFrameFlags();
  TemporaryFloats shape;

  // ClassifyGameState returns 0 or a word with bit 24 set, so nonzero means widescreen handling is
  // in force.
  if (Field<uint32_t>(e, 0) == kSquareElementClass && !flags.hud_scaling_active &&
      ClassifyGameState(mem) != 0) {
    float h = std::fabs(y[2] - y[0]);
    // The height comes from vertices 0 and 2. When that is under 0.5 or not finite, the float at
    // +0xEC is used instead.
    if (!Finite(h) || h < 0.5f) h = std::fabs(Field<float>(e, 0xEC));
    if (xs_finite && Finite(h) && h >= 0.5f) {
      // Square on the stretched output: the width follows the height.
      const float m = (x[0] + x[1]) / 2, w = h * 0.5f * kSqueeze;
      const float s01 = x[0] <= x[1] ? 1.0f : -1.0f, s23 = x[2] <= x[3] ? 1.0f : -1.0f;
      const float nx[4] = {m - s01 * w, m + s01 * w, m - s23 * w, m + s23 * w};
      for (uint32_t i = 0; i < 4; ++i) shape.Set(x_at(i), nx[i]);
    }
  } else if (flags.hud_scaling_active && flags.in_game_menu && xs_finite && Finite(y[0]) &&
             Finite(y[2]) && std::fabs(x[1] - x[0]) > 480 && std::fabs(y[2] - y[0]) > 380) {
    // A full-screen backdrop still covers the squeezed HUD.
    const float m = (x[0] + x[1]) / 2;
    // The element is widened by 4/3 about its centre. For a span of 0 to 640, the centre is 320
    // and the span becomes about -106.7 to 746.7.
    for (uint32_t i = 0; i < 4; ++i) shape.Set(x_at(i), m + (x[i] - m) * 1.3333334f);
  }
  // The game draws with the temporary x values. shape restores them after the call returns.
  RunGameRoutine(ctx, mem, "sub_002FB690");
}

}  // extern "C"
