#pragma once

// The swap chain's window handle for the game window: its SDL window when
// it has one, else an off-screen window that follows the game window's size
// and minimised state. Without a game window (tests, tools), off-screen
// buffers of the given size.

#include "platform/d3d12/d3d12_runtime.h"
#include "platform/window/window.h"

namespace gpu {

// Registered once per game window; later calls return the same handle.
HWND PresentHandleFor(platform::WindowHandle window, uint32_t fallback_width, uint32_t fallback_height);

}  // namespace gpu
