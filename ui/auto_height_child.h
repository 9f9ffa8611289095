#pragma once

// A bordered child region whose height follows its content, flattened into
// the parent's gamepad navigation. Dear ImGui 1.86 has no auto-resizing
// child, so the height is the content height measured on the previous frame.
namespace ui {

bool BeginAutoHeightChild(const char* id);
// Measures the content; call whatever BeginAutoHeightChild returned.
void EndAutoHeightChild();

}  // namespace ui
