#pragma once

// The in-game overlay's drawing, called by the renderer's Present between
// Dear ImGui's new frame and render, under the UI mutex, on every frame the
// present predicate lets through: autosave, the HUD line, the cheats pill,
// the toasts and, while open, the settings window.
namespace settings_ui {

void Draw(double frames_per_second);

}  // namespace settings_ui
