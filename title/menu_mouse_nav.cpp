/*
 * Drives the game's front-end menus with the mouse. RunMenuMouseNavigation finds the front-end
 * screen's current page and walks its focus chain to the parent of the focused item. It collects
 * on-screen rectangles for that parent's selectable children through CollectMenuItems, BuildItem
 * and ComputeNodeBounds, then hit-tests the cursor against them. Clicks, wheel steps and back
 * presses become guest calls: posted navigation events, focus changes, slider steps and list
 * scrolls. Rectangles come from each node's matrices up its transform chain, applied to polygon
 * corners and text boxes. The only file-level state is the last logged layout, so each distinct
 * layout is logged once.
 */
#include "title/menu_mouse_nav.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/log.h"
#include "input/mkb_state.h"
#include "title/game_state.h"
#include "title/guest_call.h"
#include "title/guest_view.h"

using namespace title;

namespace {

// Each child entry's first word holds one of these tags, which decides whether the entry is
// recursed into or measured.
constexpr uint32_t kTagGroup = 0x47524F50, kTagObject = 0x4F424A20, kTagPoly = 0x504F4C59,
                   kTagText = 0x54455854;
// Compared against a node's first word.
constexpr uint32_t kClassSlider = 0x4FECB8, kClassList = 0x4FED10, kClassTransform = 0x4FEF84;

// Event ids posted to the menu; handlers for 1004 and 1005, tested in CollectMenuItems, mark an
// item as selectable.
constexpr uint32_t kEventPrevious = 1006, kEventNext = 1007, kEventLeft = 1008, kEventRight = 1009,
                   kEventAccept = 1010, kEventBack = 1011;

// Guest routines, called with register and stack arguments through CallGuestFromHook.
constexpr uint32_t kPostEvent = 0x0024DDC0, kFocusItem = 0x0024CAD0;
constexpr uint32_t kSliderUp = 0x0012D3E0, kSliderDown = 0x0012D490;
constexpr uint32_t kListDown = 0x0012C270, kListUp = 0x0012C3F0;

// Bytes that must be readable before a menu node's fields are read.
constexpr uint32_t kNodeSize = 76;

struct Point {
  float x, y;
};

// Uses the x and y rows and the translation row of a row-vector matrix, ignoring z; e.g. identity
// with m[3][0] = 100 maps (10, 20) to (110, 20).
Point Apply(const MenuTransform& t, float x, float y) {
  return {x * t.m[0][0] + y * t.m[1][0] + t.m[3][0], x * t.m[0][1] + y * t.m[1][1] + t.m[3][1]};
}

// Finite and within -512..1024 on both axes; other points never enter a rectangle.
bool OnScreen(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= -512 && p.x <= 1024 && p.y >= -512 &&
         p.y <= 1024;
}

float FiniteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The object's transform object, when it passes the guard.
uint32_t OwnTransform(uint32_t node, uint32_t inherited) {
  // Keeps the inherited transform object when the pointer at 0x48 is null or unreadable, so
  // children stay on their parent's chain.
  const uint32_t t = Peek<uint32_t>(node + 0x48).value_or(0);
  return GuestRangeValid(t, 16) ? t : inherited;
}

// The children (or handler) list: a count in 1..limit then that many words.
std::vector<uint32_t> ReadList(uint32_t list, uint32_t limit) {
  const uint32_t count = Peek<uint32_t>(list).value_or(0);
  // Empty on a count of 0, a count above the limit or an unreadable word block; e.g. a count of 3
  // needs 16 readable bytes.
  if (count < 1 || count > limit || !GuestRangeValid(list, 4 + 4 * count)) return {};
  std::vector<uint32_t> out(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = Field<uint32_t>(list, 4 + 4 * i);
  return out;
}

// Takes at most 63 printable ASCII bytes and stops at the first control, non-ASCII or unreadable
// byte, so no terminator is needed.
std::string PrintableName(uint32_t address) {
  std::string name;
  for (uint32_t i = 0; i < 63; ++i) {
    const std::optional<uint8_t> c = Peek<uint8_t>(address + i);
    if (!c || *c < 0x20 || *c > 0x7E) break;
    name.push_back(char(*c));
  }
  return name;
}

// The last layout logged by LogLayout. items starts at the largest size_t, so the first layout
// never matches it.
struct ScreenLog {
  std::string name;
  size_t items = size_t(-1);
  long first_y = 0;
};
ScreenLog* screen_log = new ScreenLog;  // released at process exit

// Empty name, no hovered item (-1) and zero items.
void ClearScreenInfo() { SetMenuScreenInfo("", -1, 0); }

}  // namespace

// Off-screen and non-finite points are ignored, so only an on-screen point marks the rectangle
// valid.
void ExtendRect(MenuRect& r, float x, float y) {
  if (!OnScreen({x, y})) return;
  r.x0 = std::min(r.x0, x);
  r.y0 = std::min(r.y0, y);
  r.x1 = std::max(r.x1, x);
  r.y1 = std::max(r.y1, y);
  r.valid = 1;
}

// Multiplies each level's matrix on the right of the running product, from the starting level up
// through the word at 8, for at most 32 levels. The node's own matrix therefore comes first and
// its ancestors follow. A node not of the transform class may start from the holder at +4 when
// that one is. A matrix with any non-finite entry is skipped without ending the walk.
MenuTransform NodeTransform(unsigned char*, uint32_t node) {
  MenuTransform t;
  uint32_t level = node;
  if (Peek<uint32_t>(node).value_or(0) != kClassTransform) {
    const uint32_t holder = Peek<uint32_t>(node + 4).value_or(0);
    if (Peek<uint32_t>(holder).value_or(0) == kClassTransform) level = holder;
  }
  for (int i = 0; i < 32 && GuestRangeValid(level, 16); ++i) {
    const uint32_t matrix = Field<uint32_t>(level, 4);
    if (GuestRangeValid(matrix, 64)) {
      float m[4][4];
      bool finite = true;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          m[r][c] = Field<float>(matrix, uint32_t(16 * r + 4 * c));
          finite = finite && std::isfinite(m[r][c]);
        }
      if (finite) {
        MenuTransform product;
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += t.m[r][k] * m[k][c];
            product.m[r][c] = sum;
          }
        t = product;
      }
    }
    level = Field<uint32_t>(level, 8);
  }
  return t;
}

// True when any of up to 128 handlers in the list at component+0x10 starts with event_id. An
// unreadable handler reads as ~0 and never matches.
bool NodeHasHandler(unsigned char*, uint32_t component, uint32_t event_id) {
  const uint32_t list = Peek<uint32_t>(component + 0x10).value_or(0);
  for (uint32_t handler : ReadList(list, 128))
    if (Peek<uint32_t>(handler).value_or(~0u) == event_id) return true;
  return false;
}

void ComputeNodeBounds(unsigned char* mem, uint32_t node, uint32_t transform_object, MenuRect& rect,
                       int depth) {
  // Recurses into group and object children only to depth 9.
  if (depth >= 9 || !GuestRangeValid(node, kNodeSize)) return;
  const uint32_t c = Field<uint32_t>(node, 0x1C);
  if (!GuestRangeValid(c, 0x1C)) return;
  const std::vector<uint32_t> children = ReadList(Field<uint32_t>(c, 0x18), 256);
  transform_object = OwnTransform(node, transform_object);
  // Every drawable of this node is mapped with the node's own transform object, or the inherited
  // one.
  const MenuTransform t = NodeTransform(mem, transform_object);
  for (uint32_t entry : children) {
    if (!GuestRangeValid(entry, 48)) continue;
    const uint32_t tag = Field<uint32_t>(entry, 0);
    const uint32_t child = Field<uint32_t>(entry, 8);
    if (tag == kTagGroup || tag == kTagObject) {
      ComputeNodeBounds(mem, child, transform_object, rect, depth + 1);
    } else if (tag == kTagPoly) {
      // Corners come from the geometry block, 0x28 bytes apart and offset by the child's position.
      // When that block is unreadable, four inline corners 12 bytes apart in the entry are used
      // instead.
      Point corners[4];
      const uint32_t geometry = Peek<uint32_t>(child + 0x1C).value_or(0);
      if (GuestRangeValid(geometry, 200)) {
        const float ox = FiniteOr(Peek<float>(child + 0x10).value_or(0), 0);
        const float oy = FiniteOr(Peek<float>(child + 0x14).value_or(0), 0);
        for (int i = 0; i < 4; ++i) {
          const uint32_t at = geometry + 0x28 + 0x28 * uint32_t(i);
          corners[i] = {Field<float>(at, 0) + ox, Field<float>(at, 4) + oy};
        }
      } else {
        for (int i = 0; i < 4; ++i) {
          const uint32_t at = entry + 0x10 + 0xC * uint32_t(i);
          corners[i] = {Field<float>(at, 0), Field<float>(at, 4)};
        }
      }
      // Each polygon is boxed on its own, so one wider than 480 and taller than 380 can be left
      // out whole.
      MenuRect box;
      for (const Point& p : corners) {
        const Point s = Apply(t, p.x, p.y);
        if (OnScreen(s)) ExtendRect(box, s.x, s.y);
      }
      // A full-screen backdrop is no item's outline.
      if (box.valid && !(box.x1 - box.x0 > 480 && box.y1 - box.y0 > 380)) {
        ExtendRect(rect, box.x0, box.y0);
        ExtendRect(rect, box.x1, box.y1);
      }
    } else if (tag == kTagText) {
      // The position comes from the entry. At (0, 0) it falls back to the child's position when
      // both coordinates are readable, under 600 in magnitude and not both zero.
      float x = FiniteOr(Field<float>(entry, 0x18), 0);
      float y = FiniteOr(Field<float>(entry, 0x1C), 0);
      if (x == 0 && y == 0) {
        const std::optional<float> nx = PeekFloat(child + 0x10);
        const std::optional<float> ny = PeekFloat(child + 0x14);
        if (nx && ny && std::fabs(*nx) < 600 && std::fabs(*ny) < 600 && (*nx != 0 || *ny != 0)) {
          x = *nx;
          y = *ny;
        }
      }
      const float w = Field<float>(entry, 0x24);
      const float h = Field<float>(entry, 0x28);
      // A width below 4 or a height below 16 counts as missing, giving the 140 by 18 default.
      const float width = std::isfinite(w) && w >= 4 ? w : 140;
      const float height = std::isfinite(h) && h >= 16 ? h : 18;
      const Point a = Apply(t, x, y);
      const Point b = Apply(t, x + width, y + height);
      ExtendRect(rect, a.x, a.y);
      ExtendRect(rect, b.x, b.y);
    }
  }
}

namespace {

// A selectable item's rectangle, or nothing when it has none.
std::optional<MenuItemRect> BuildItem(unsigned char* mem, uint32_t node, uint32_t component,
                                      uint32_t class_word, uint32_t transform_object) {
  MenuItemRect item;
  item.node = node;
  item.class_word = class_word;
  item.slider = class_word == kClassSlider;
  ComputeNodeBounds(mem, node, transform_object, item.bounds, 0);
  const MenuTransform t = NodeTransform(mem, transform_object);
  std::optional<Point> ends[2];
  // Sliders also read two end points, at 0x94/0x98 and 0x9C/0xA0. When the drawables gave no
  // bounds, the ends' box, padded 8 above and 12 below, stands in.
  if (item.slider && GuestRangeValid(node, 0xB0)) {
    for (int i = 0; i < 2; ++i) {
      const Point p = Apply(t, Field<float>(node, 0x94 + 8 * uint32_t(i)), Field<float>(node, 0x98 + 8 * uint32_t(i)));
      if (std::isfinite(p.x) && std::isfinite(p.y)) ends[i] = p;
    }
    if (!item.bounds.valid) {
      MenuRect r;
      for (const auto& e : ends)
        if (e) ExtendRect(r, e->x, e->y);
      if (r.valid) {
        r.y0 -= 8;
        r.y1 += 12;
        item.bounds = r;
      }
    }
  }
  // An item with no on-screen rectangle is not collected at all.
  if (!item.bounds.valid) return std::nullopt;
  MenuRect& b = item.bounds;
  if (item.slider) {
    // The track spans the end points when they are more than 8 apart. Otherwise it is the bounds
    // clipped to x 273..420, or that span itself when the clip leaves less than 16.
    if (ends[0] && ends[1] && std::fabs(ends[0]->x - ends[1]->x) > 8) {
      item.track_x0 = std::min(ends[0]->x, ends[1]->x);
      item.track_x1 = std::max(ends[0]->x, ends[1]->x);
    } else {
      item.track_x0 = std::max(273.0f, b.x0);
      item.track_x1 = std::min(420.0f, b.x1);
      if (item.track_x1 - item.track_x0 < 16) {
        item.track_x0 = 273;
        item.track_x1 = 420;
      }
    }
    // Slider rows widen to at least x 20..465 and toggle rows to 20..488, so clicks anywhere on
    // that span hit them.
    b.x0 = std::min(b.x0, 20.0f);
    b.x1 = std::max(b.x1, 465.0f);
  }
  // A handler for the left or right event makes the item a toggle.
  if (NodeHasHandler(mem, component, kEventLeft) || NodeHasHandler(mem, component, kEventRight)) {
    item.toggle = 1;
    b.x0 = std::min(b.x0, 20.0f);
    b.x1 = std::max(b.x1, 488.0f);
  }
  // Rows shorter than 18 grow to 18 around their centre; e.g. y 100..110 becomes 96..114.
  if (b.y1 - b.y0 < 18) {
    const float centre = (b.y0 + b.y1) / 2;
    b.y0 = centre - 9;
    b.y1 = centre + 9;
  }
  return item;
}

}  // namespace

void CollectMenuItems(unsigned char* mem, uint32_t node, uint32_t active_parent, uint32_t transform_object,
                      std::vector<MenuItemRect>* items, int depth) {
  // Goes down from active_parent to depth 13 and prunes any other node whose component flag bit 0
  // is clear.
  if (depth >= 13 || !GuestRangeValid(node, kNodeSize)) return;
  const uint32_t c = Field<uint32_t>(node, 0x1C);
  if (!GuestRangeValid(c, 0x1C)) return;
  transform_object = OwnTransform(node, transform_object);
  const uint32_t flags = Field<uint32_t>(c, 0xC);
  if (node != active_parent && (flags & 1) == 0) return;
  // A direct object child of active_parent also needs flag bit 1. It becomes an item when it
  // handles 1004 or 1005 or is a list or slider, and its subtree is then not searched. A
  // non-selectable child falls through and is searched.
  if (node != active_parent && Field<uint32_t>(c, 0) == kTagObject &&
      Field<uint32_t>(node, 0x24) == active_parent) {
    if ((flags & 3) != 3) return;
    const uint32_t class_word = Field<uint32_t>(node, 0);
    const bool selectable = NodeHasHandler(mem, c, 1004) || NodeHasHandler(mem, c, 1005) ||
                            class_word == kClassList || class_word == kClassSlider;
    if (selectable) {
      if (auto item = BuildItem(mem, node, c, class_word, transform_object)) items->push_back(*item);
      return;
    }
  }
  // The transform object gathered so far is carried down to each object or group child.
  for (uint32_t entry : ReadList(Field<uint32_t>(c, 0x18), 256)) {
    if (!GuestRangeValid(entry, 12)) continue;
    const uint32_t tag = Field<uint32_t>(entry, 0);
    const uint32_t child = Field<uint32_t>(entry, 8);
    if ((tag == kTagObject || tag == kTagGroup) && GuestRangeValid(child, kNodeSize))
      CollectMenuItems(mem, child, active_parent, transform_object, items, depth + 1);
  }
}

// Picks the smallest-area rectangle containing the point, edges included, so an inner item wins
// over one around it. Ties keep the earlier index, and -1 means none.
int32_t HitTestMenuItems(const std::vector<MenuItemRect>& items, float x, float y) {
  int32_t best = -1;
  float best_area = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuRect& r = items[i].bounds;
    if (!r.valid || x < r.x0 || x > r.x1 || y < r.y0 || y > r.y1) continue;
    const float area = (r.x1 - r.x0) * (r.y1 - r.y0);
    if (best < 0 || area < best_area) {
      best = int32_t(i);
      best_area = area;
    }
  }
  return best;
}

void PostMenuEvent(X86Context& ctx, unsigned char* mem, uint32_t menu, uint32_t event) {
  // The menu goes in esi with eax and edx zeroed; only a successful call is followed by
  // ResolveControllerSlotRequest.
  if (CallGuestFromHook(ctx, mem, kPostEvent, {.eax = 0u, .edx = 0u, .esi = menu}, {event}))
    ResolveControllerSlotRequest();
}

void FocusMenuItem(X86Context& ctx, unsigned char* mem, uint32_t parent, uint32_t item, uint32_t menu) {
  CallGuestFromHook(ctx, mem, kFocusItem, {.ebx = parent, .esi = 0u, .edi = item}, {menu, 1});
}

// One call moves by |steps|. Positive steps use the up routine; zero or negative steps use the
// down routine.
void AdjustSlider(X86Context& ctx, unsigned char* mem, uint32_t slider, int32_t steps) {
  if (!GuestRangeValid(slider, 4)) return;
  CallGuestFromHook(ctx, mem, steps > 0 ? kSliderUp : kSliderDown, {.ecx = slider},
                    {uint32_t(std::abs(steps))});
}

void ScrollList(X86Context& ctx, unsigned char* mem, uint32_t list, int32_t delta) {
  if (delta == 0 || !GuestRangeValid(list, 4)) return;
  // One single-row call per unit of |delta|, capped at 8 and stopped by the first failed call;
  // e.g. delta -11 makes 8 up calls.
  const int32_t calls = std::min(std::max(std::abs(delta), 1), 8);
  for (int32_t i = 0; i < calls; ++i)
    if (!CallGuestFromHook(ctx, mem, delta > 0 ? kListDown : kListUp, {.ecx = list}, {1})) return;
}

bool ScreenHasOpenPopup(unsigned char*, uint32_t menu) {
  // Follows the chain from menu+0x234 through the link at 0x38 for at most 256 nodes. A node with
  // nonzero words at 4 and 0xC counts as an open popup.
  uint32_t node = Peek<uint32_t>(menu + 0x234).value_or(0);
  for (int i = 0; i < 256 && GuestRangeValid(node, 60); ++i) {
    if (Field<uint32_t>(node, 4) != 0 && Field<uint32_t>(node, 0xC) != 0) return true;
    node = Field<uint32_t>(node, 0x38);
  }
  return false;
}

bool HandleListWidget(X86Context& ctx, unsigned char* mem, uint32_t menu, uint32_t list,
                      uint32_t transform_object, const MenuMouseInput& input, int32_t* hit,
                      int32_t* count) {
  // Maps the cursor onto the list's visible rows. The function returns true only when it acted;
  // *hit is then the row or -1, and *count is the row count.
  if (!GuestRangeValid(list, 208) || Field<uint32_t>(list, 0) != kClassList) return false;
  const int32_t top = Field<int32_t>(list, 0x9C), bottom = Field<int32_t>(list, 0xA0);
  const int32_t n = Field<int32_t>(list, 0xC8);
  const uint32_t array = Field<uint32_t>(list, 0x78);
  if (top >= bottom || int64_t{bottom} - top <= 27 || n < 1 || n > 32 ||
      !GuestRangeValid(array, 4 * uint32_t(n)))
    return false;
  // Rows are 28 units tall; e.g. top 100 and bottom 200 give 3 rows.
  const int32_t rows = int32_t((int64_t{bottom} - top) / 28);
  *count = rows;
  transform_object = OwnTransform(list, transform_object);
  const MenuTransform t = NodeTransform(mem, transform_object);
  const int32_t selected = Field<int32_t>(list, 0x64);
  const int32_t first = Field<int32_t>(list, 0x68);
  const bool scroll_mode = Field<uint32_t>(list, 0x94) != 0;
  const bool wrap = Field<uint8_t>(list, 0xCC) != 0;
  // A modulo that is never negative; e.g. -1 with 3 rows gives 2.
  auto modulo = [rows](int64_t v) { return int32_t(((v % rows) + rows) % rows); };

  if (input.valid) {
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t item = Field<uint32_t>(array, 4 * uint32_t(i));
      if (!GuestRangeValid(item, 32)) continue;
      // An entry's row counts from the first visible index in scroll mode, otherwise from the
      // selected index minus one. Rows are wrapped when wrapping is on, and entries off the
      // visible rows are skipped.
      int64_t row = scroll_mode ? int64_t{first} + i : int64_t{selected} - 1 + i;
      if (wrap) row = modulo(row);
      if (row < 0 || row >= rows) continue;
      // The label's size bounds the entry when it is plausible; otherwise 260 by 22, and the
      // height never drops below 18.
      float width = 260, height = 22;
      const uint32_t label = Field<uint32_t>(item, 0x1C);
      if (GuestRangeValid(label, 0x2C)) {
        const float w = Field<float>(label, 0x24), h = Field<float>(label, 0x28);
        if (std::isfinite(w) && w >= 8 && w <= 512) width = w;
        if (std::isfinite(h) && h >= 8 && h <= 120) height = std::max(h, 18.0f);
      }
      const float x = Field<float>(item, 0x10), y = Field<float>(item, 0x14);
      MenuRect box;
      for (const Point& p : {Apply(t, x, y), Apply(t, x + width, y + height)})
        if (OnScreen(p)) ExtendRect(box, p.x, p.y);
      if (!box.valid || input.x < box.x0 || input.x > box.x1 || input.y < box.y0 || input.y > box.y1)
        continue;
      *hit = int32_t(row);
      // Over an entry, the wheel scrolls one row. Otherwise the selection scrolls to that row, and
      // a click also accepts.
      if (input.wheel != 0) {
        ScrollList(ctx, mem, list, input.wheel > 0 ? -1 : 1);
      } else {
        if (row != selected) ScrollList(ctx, mem, list, int32_t(row - selected));
        if (input.click) PostMenuEvent(ctx, mem, menu, kEventAccept);
      }
      return true;
    }
  }
  *hit = -1;
  // Off every entry, a wheel step still scrolls the list.
  if (input.wheel != 0) {
    ScrollList(ctx, mem, list, input.wheel > 0 ? -1 : 1);
    return true;
  }
  return false;
}

namespace {

bool PageAcceptsInput(uint32_t screen, uint32_t menu) {
  // Needs readable screen and menu blocks, a zero word at 0xC0 and a nonzero word at 0xC4.
  return GuestRangeValid(screen, 0x300) && GuestRangeValid(menu, 0x240) &&
         Field<uint32_t>(screen, 0xC0) == 0 && Field<uint32_t>(screen, 0xC4) != 0;
}

void LogLayout(const std::string& name, const std::vector<MenuItemRect>& items, uint32_t parent,
               uint32_t focus) {
  // Logs only when the name, item count or first item's top, in units of 4, changed since the last
  // log. -99999 stands for an empty layout.
  const long first_y = items.empty() ? -99999 : std::lround(items[0].bounds.y0 / 4);
  if (name == screen_log->name && items.size() == screen_log->items && first_y == screen_log->first_y)
    return;
  std::string list;
  char buffer[160];
  for (size_t j = 0; j < items.size(); ++j) {
    const MenuRect& r = items[j].bounds;
    std::snprintf(buffer, sizeof buffer, " [%zu:(%.1f,%.1f)-(%.1f,%.1f)%s%s]", j, r.x0, r.y0, r.x1, r.y1,
                  items[j].slider ? " SLDP" : "", items[j].toggle ? " TOG" : "");
    list += buffer;
  }
  LogPrint(kLogInfo, "ui_menu: screen='%s' items=%zu active_parent=0x%08X focus=0x%08X%s", name.c_str(),
           items.size(), parent, focus, list.c_str());
  *screen_log = {name, items.size(), first_y};
}

void ClickItem(X86Context& ctx, unsigned char* mem, uint32_t menu, uint32_t parent,
               const MenuItemRect& item, const MenuMouseInput& in) {
  // Focuses the item first when the parent's focused word at 0x28 names another node.
  const uint32_t focused = GuestRangeValid(parent, 44) ? Field<uint32_t>(parent, 0x28) : 0;
  if (focused != item.node) FocusMenuItem(ctx, mem, parent, item.node, menu);
  if (item.slider) {
    // A slider needs a click or a held button, a nonzero word at 0xAC, lo < hi and a cursor within
    // 20 units of the track.
    if (!(in.click || in.left_down) || !GuestRangeValid(item.node, 176)) return;
    const int32_t lo = Field<int32_t>(item.node, 0x84), value = Field<int32_t>(item.node, 0x88);
    const int32_t hi = Field<int32_t>(item.node, 0x8C), step = Field<int32_t>(item.node, 0x90);
    if (Field<int32_t>(item.node, 0xAC) == 0 || lo >= hi) return;
    if (in.x < item.track_x0 - 20 || in.x > item.track_x1 + 20) return;
    // The x fraction along the track maps onto lo..hi, and the move is whole steps; e.g. lo 0, hi
    // 100, step 10, value 20, cursor at 75%: target 75, steps (75-20)/10 = 5.
    const float f = std::clamp((in.x - item.track_x0) / std::max(item.track_x1 - item.track_x0, 1.0f), 0.0f, 1.0f);
    const int64_t target = std::llround(double(lo) + double(int64_t{hi} - lo) * f);
    const int64_t steps = (target - value) / (step < 2 ? 1 : step);
    if (steps != 0) AdjustSlider(ctx, mem, item.node, int32_t(steps));
  } else if (item.toggle) {
    // Toggles step left for x in 240..355 and right elsewhere.
    if (in.click) PostMenuEvent(ctx, mem, menu, in.x >= 240 && in.x < 355 ? kEventLeft : kEventRight);
  } else if (in.click) {
    PostMenuEvent(ctx, mem, menu, kEventAccept);
  }
}

}  // namespace

void RunMenuMouseNavigation(X86Context& ctx, unsigned char* mem) {
  // Uses ecx as the screen when 0x260 bytes there are readable, otherwise the front-end pointer;
  // the menu lies at screen+0xB0.
  const uint32_t screen = GuestRangeValid(ctx.ecx, 0x260) ? ctx.ecx
                                                          : Peek<uint32_t>(game_addr::kFrontEnd).value_or(0);
  const uint32_t menu = screen + 0xB0;

  // With the cursor captured, only a pending click is handled, as accept plus a pad pulse when the
  // page takes input, and the screen info is cleared.
  if (IsCursorCaptured()) {
    if (TakeMenuClickFlag()) {
      if (PageAcceptsInput(screen, menu) && !ScreenHasOpenPopup(mem, menu))
        PostMenuEvent(ctx, mem, menu, kEventAccept);
      PulseMenuPadButtons(true, false, false);
    }
    return ClearScreenInfo();
  }
  // Input mode 2, a page that refuses input, a page index above 15 or an unreadable page each
  // clear the screen info.
  if (GetControlsSettings()->input_mode == 2 || !PageAcceptsInput(screen, menu)) return ClearScreenInfo();
  const uint32_t index = Field<uint32_t>(screen, 0x254);
  if (index > 15) return ClearScreenInfo();
  const uint32_t page = Field<uint32_t>(screen, 0x258 + 4 * index);
  if (!GuestRangeValid(page, 104)) return ClearScreenInfo();
  const std::string name = PrintableName(page + 8);

  // Down the focus chain to the deepest node whose focused child is a leaf.
  uint32_t node = 0, transform_object = 0;
  if (const uint32_t root = Field<uint32_t>(page, 0x54); GuestRangeValid(root, 16)) {
    const uint32_t a = Field<uint32_t>(root, 0xC);
    if (GuestRangeValid(a, 12)) node = Field<uint32_t>(a, 8);
  }
  uint32_t parent = node, focus = 0;
  bool settled = false;
  // Each step moves to the focused child at 0x28. It stops at a node whose focused child is
  // invalid, or whose child has no valid focused child; in the second case focus is that child.
  // After 16 steps the last node reached is the parent.
  for (int i = 0; i < 16 && !settled; ++i) {
    if (!GuestRangeValid(node, kNodeSize)) {
      parent = node;
      settled = true;
      break;
    }
    transform_object = OwnTransform(node, transform_object);
    const uint32_t child = Field<uint32_t>(node, 0x28);
    if (!GuestRangeValid(child, kNodeSize)) {
      parent = node;
      settled = true;
    } else if (!GuestRangeValid(Field<uint32_t>(child, 0x28), kNodeSize)) {
      parent = node;
      focus = child;
      settled = true;
    } else {
      node = child;
    }
  }
  if (!settled) parent = node;

  std::vector<MenuItemRect> items;
  if (GuestRangeValid(parent, kNodeSize)) CollectMenuItems(mem, parent, parent, transform_object, &items, 0);

  MenuMouseInput cursor;
  GetMenuCursor(&cursor);
  // Hover is reported on every pass, before popups and pending input are looked at.
  const int32_t hovered = cursor.valid ? HitTestMenuItems(items, cursor.x, cursor.y) : -1;
  SetMenuScreenInfo(name.c_str(), hovered, int32_t(items.size()));
  if (IsMkbAutotestActive()) LogLayout(name, items, parent, focus);

  // An open popup blocks mouse actions, but the hover info above is already set.
  if (ScreenHasOpenPopup(mem, menu)) return;
  MenuMouseInput in;
  if (!TakeMenuMouseInput(&in)) return;
  // On the attract page a click only pulses a pad button.
  if (name == "AttractMode") {
    if (in.click) PulseMenuPadButtons(false, false, true);
    return;
  }
  if (in.back) return PostMenuEvent(ctx, mem, menu, kEventBack);
  // A focused list handles the input itself when HandleListWidget acts, and its row hit replaces
  // the item-level screen info.
  if (GuestRangeValid(focus, 208) && Field<uint32_t>(focus, 0) == kClassList) {
    int32_t hit = -1, rows = 0;
    if (HandleListWidget(ctx, mem, menu, focus, transform_object, in, &hit, &rows))
      return SetMenuScreenInfo(name.c_str(), hit, rows);
  }
  // A wheel step posts previous or next, and the same input still goes on to the item hit test.
  if (in.wheel != 0) PostMenuEvent(ctx, mem, menu, in.wheel > 0 ? kEventPrevious : kEventNext);
  const int32_t hit = in.valid ? HitTestMenuItems(items, in.x, in.y) : -1;
  SetMenuScreenInfo(name.c_str(), hit, int32_t(items.size()));
  if (hit < 0) {
    // A click on a page without items accepts and pulses; a miss on a page with items does
    // nothing.
    if (items.empty() && in.click) {
      PostMenuEvent(ctx, mem, menu, kEventAccept);
      PulseMenuPadButtons(true, false, false);
    }
    return;
  }
  ClickItem(ctx, mem, menu, parent, items[size_t(hit)], in);
}

// The next layout is logged again, whatever it is.
void ResetMenuMouseNavForTest() { *screen_log = ScreenLog{}; }
