#pragma once

// The Controls tab: mouse-and-keyboard settings, three gamepad values and
// the action bindings, with key capture through the UI.

// One frame of the section. Sets *changed (may be null) on any edit; with
// `save_now` it also writes the settings file after releasing the input
// state's lock.
void DrawControlsSection(bool save_now, bool* changed);
// The standalone "Zemtar Controls (F1)" window, while the overlay is open.
void DrawControlsWindow(double frames_per_second);
