#pragma once

#include <cstdint>

// End of the render session of the active back end (shader summary, shader
// cache saved). Called when the game window closes and after the message loop.
//
// Stand-in until the graphics front end lands: there is never a back end, so
// it does nothing.
void EndGraphicsSession();

// Drops what the render back end caches for guest memory [address,
// address + size), which is about to be freed. Nothing for a 0 argument.
//
// Stand-in until the graphics front end lands: there is never a back end, so
// there is nothing to drop.
void InvalidateGuestRange(uint32_t address, uint32_t size);
