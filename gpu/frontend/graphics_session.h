#pragma once

#include <cstdint>

// End of the render session of the active back end (shader summary, shader
// cache saved). Called when the game window closes and after the message
// loop; never while holding the UI mutex, which the render thread takes.
void EndGraphicsSession();

// Drops what the render back end keeps for guest memory [address, address +
// size), which is about to be freed. Nothing for a 0 argument.
void InvalidateGuestRange(uint32_t address, uint32_t size);
