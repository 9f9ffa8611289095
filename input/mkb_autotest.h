#pragma once

// The mouse-and-keyboard test script named by XBE_MKB_AUTOTEST (or, when that
// is "1", by XBE_MKB_AUTOTEST_SCRIPT). Loads once, after the settings; also
// pushes the [controls] gamepad values into the gamepad module.
void LoadMkbAutotest();
