#pragma once

// Automated and recorded runs must come out the same every time: while any
// scripted run, input recording or replay, gamepad test script or
// mouse-and-keyboard test script is active, the title applies no cheat,
// syncs no option and publishes no game state. Asked at the moment of use;
// nothing is cached.
bool IsDeterministicMode();
