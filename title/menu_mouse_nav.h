#pragma once

#include <cstdint>
#include <vector>

#include "input/mkb_frame.h"
#include "runtime/x86_abi.h"

// The mouse on the game's controller-built menus: the selectable items of
// the current page's 2D scene graph with their screen rectangles (menu
// space), the item under the cursor, and the menu events a controller would
// send (accept, back, previous, next, left, right), slider drags and list
// scrolling.

struct MenuRect {
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  uint8_t valid = 0;
};

struct MenuItemRect {
  uint32_t node = 0;
  uint32_t class_word = 0;
  MenuRect bounds;
  uint8_t slider = 0;
  uint8_t toggle = 0;
  float track_x0 = 273, track_x1 = 420;
};

// Row vectors: (x, y) maps to x * m[0] + y * m[1] + m[3].
struct MenuTransform {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// Run by the HUD hook each tick while input is live and the overlay closed.
void RunMenuMouseNavigation(X86Context& ctx, unsigned char* mem);

void PostMenuEvent(X86Context& ctx, unsigned char* mem, uint32_t menu, uint32_t event);
void FocusMenuItem(X86Context& ctx, unsigned char* mem, uint32_t parent, uint32_t item, uint32_t menu);
void AdjustSlider(X86Context& ctx, unsigned char* mem, uint32_t slider, int32_t steps);
void ScrollList(X86Context& ctx, unsigned char* mem, uint32_t list, int32_t delta);
bool ScreenHasOpenPopup(unsigned char* mem, uint32_t menu);
bool NodeHasHandler(unsigned char* mem, uint32_t component, uint32_t event_id);
MenuTransform NodeTransform(unsigned char* mem, uint32_t node);
void CollectMenuItems(unsigned char* mem, uint32_t node, uint32_t active_parent, uint32_t transform_object,
                      std::vector<MenuItemRect>* items, int depth);
void ComputeNodeBounds(unsigned char* mem, uint32_t node, uint32_t transform_object, MenuRect& rect,
                       int depth);
void ExtendRect(MenuRect& rect, float x, float y);
bool HandleListWidget(X86Context& ctx, unsigned char* mem, uint32_t menu, uint32_t list,
                      uint32_t transform_object, const MenuMouseInput& input, int32_t* hit,
                      int32_t* count);
// The smallest valid rectangle containing the point (edges included); -1 for none.
int32_t HitTestMenuItems(const std::vector<MenuItemRect>& items, float x, float y);

void ResetMenuMouseNavForTest();
