#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/x86_abi.h"
#include "title/game_options.h"

// The options store against the game's status object: writing the options
// in (and driving the game's live setters), reading them back, and the
// replacements of the game's four option routines.

namespace game_options_addr {
constexpr uint32_t kStatus = 0x5ECC78;  // GameStatus, 0x640 bytes
constexpr uint32_t kStatusSize = 0x640;
constexpr uint32_t kSecondBlockInUse = 0x5ED034;
}  // namespace game_options_addr

bool IsGameStatusReadable();
// Writes every field (and the second block while it is in use); with
// apply_now also sets live volumes, vibration and layout through the game.
void ApplyGameOptionsToGuest(X86Context& ctx, unsigned char* mem, const GameOptions& opts,
                             bool apply_now);
// Defaults when the status object cannot be read; valid is 0.
void CaptureGameOptionsFromGuest(GameOptions* out, unsigned char* mem);
// Once play has started, writes options queued by the loader or the overlay.
void ApplyPendingGameOptions(X86Context& ctx, unsigned char* mem);
void SetGuestVolume(X86Context& ctx, unsigned char* mem, uint32_t sound_object, float volume);

// Where the guest's xmm0 lives in the context (the float argument of the
// game's volume setter).
constexpr size_t kContextXmm0Offset = 144;
// The register lies in the part of the context the translated code owns.
static_assert(kContextXmm0Offset >= offsetof(X86Context, translated1) &&
              kContextXmm0Offset + 16 <= offsetof(X86Context, last_icall_target));

extern "C" {
void sub_000DA750(X86Context& ctx, unsigned char* mem);  // status-object initialisation
void sub_000DBF50(X86Context& ctx, unsigned char* mem);  // profile load
void sub_000DD0D0(X86Context& ctx, unsigned char* mem);  // options changed
void sub_000DC090(X86Context& ctx, unsigned char* mem);  // profile save
}
