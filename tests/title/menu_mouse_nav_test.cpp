/*
 * Tests menu mouse navigation against a guest menu tree that SetUp builds: the screen in ecx, its
 * menu at screen+0xB0, a named page, a root and anchor leading to the active parent, and items
 * whose text child carries a label rectangle. Mouse fills MkbState's ui fields for one frame, and
 * Run calls RunMenuMouseNavigation. Results are read from MkbState's menu fields and from recorded
 * calls to the event-post and focus routines. Events checks that every post went to the menu and
 * returns the posted codes in order. A test that needs a fresh tree calls SetUp again, since every
 * object is built there.
 */
#include "title/menu_mouse_nav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "input/input_recorder.h"
#include "input/mkb_state.h"
#include "tests/support/title_guest_fixture.h"
#include "tests/support/title_guest_routines.h"

namespace {

using test_support::CallsTo;
using test_support::GuestRoutineCalls;

constexpr uint32_t kTagObject = 0x4F424A20, kTagGroup = 0x47524F50, kTagText = 0x54455854;
// Guest routines for posting a menu event and focusing an item; tests read their recorded calls.
constexpr uint32_t kPostEvent = 0x0024DDC0, kFocusItem = 0x0024CAD0;

// A menu page as the game lays it out: screen, page object, root, the
// active parent with its items, each item's label as a text child.
class MenuMouseNavTest : public test_support::TitleGuestTest {
 protected:
  void SetUp() override {
    TitleGuestTest::SetUp();
    test_support::InstallTitleGuestRoutines();
    ResetMenuMouseNavForTest();
    ResetInputRecorderForTest();
    ResetMkbStateForTest();
    GetMkbState().controls.input_mode = 1;
    screen = NewObject(0x300);
    menu = screen + 0xB0;
    Put<uint32_t>(screen + 0xC4, 1);
    page = NewObject(0x68);
    SetPageName("Options");
    // The current page pointer sits at screen +0x258, and its name is read from page +8.
    Put<uint32_t>(screen + 0x258, page);
    const uint32_t root = NewObject(0x10), anchor = NewObject(0x10);
    // The active parent is reached as page +0x54 to root, root +0xC to anchor, then anchor +8 to
    // parent.
    Put<uint32_t>(page + 0x54, root);
    Put<uint32_t>(root + 0xC, anchor);
    parent = MakeNode(0x111, kTagGroup, 1, 0);
    Put<uint32_t>(anchor + 8, parent);
    ctx.ecx = screen;
  }
  void TearDown() override { ResetMkbStateForTest(); }

  void SetPageName(const char* name) { std::memcpy(mem() + page + 8, name, std::strlen(name) + 1); }

  // A node holds its class word at 0, a component block at +0x1C and its owner at +0x24. The
  // component holds the tag at 0, flags at +0xC, a child list at +0x18 with 16 slots and a handler
  // list at +0x10 with 8 slots. Each list is a count word followed by pointers.
  uint32_t MakeNode(uint32_t class_word, uint32_t tag, uint32_t flags, uint32_t owner) {
    const uint32_t node = NewObject(0xD0);
    const uint32_t c = NewObject(0x20);
    Put<uint32_t>(node, class_word);
    Put<uint32_t>(node + 0x1C, c);
    Put<uint32_t>(node + 0x24, owner);
    Put<uint32_t>(c, tag);
    Put<uint32_t>(c + 0xC, flags);
    Put<uint32_t>(c + 0x18, NewObject(4 + 4 * 16));
    Put<uint32_t>(c + 0x10, NewObject(4 + 4 * 8));
    return node;
  }
  // Appends at index n by writing the entry to list+4+4n and raising the count; the first child
  // goes to list+4 and makes the count 1.
  void AddChild(uint32_t node, uint32_t tag, uint32_t child, uint32_t entry = 0) {
    const uint32_t list = Get<uint32_t>(Get<uint32_t>(node + 0x1C) + 0x18);
    const uint32_t n = Get<uint32_t>(list);
    if (entry == 0) entry = NewObject(0x30);
    Put<uint32_t>(entry, tag);
    Put<uint32_t>(entry + 8, child);
    Put<uint32_t>(list + 4 + 4 * n, entry);
    Put<uint32_t>(list, n + 1);
  }
  void AddHandler(uint32_t node, uint32_t event) {
    const uint32_t list = Get<uint32_t>(Get<uint32_t>(node + 0x1C) + 0x10);
    const uint32_t n = Get<uint32_t>(list);
    const uint32_t handler = NewObject(4);
    Put<uint32_t>(handler, event);
    Put<uint32_t>(list + 4 + 4 * n, handler);
    Put<uint32_t>(list, n + 1);
  }
  // A selectable item under the parent whose label spans (x, y, w, h).
  uint32_t AddItem(float x, float y, float w, float h) {
    const uint32_t item = MakeNode(0x222, kTagObject, 3, parent);
    // Each item gets handler 1004, and its label rectangle goes in the text entry at +0x18, +0x1C,
    // +0x24 and +0x28.
    AddHandler(item, 1004);
    const uint32_t entry = NewObject(0x30);
    Put<float>(entry + 0x18, x);
    Put<float>(entry + 0x1C, y);
    Put<float>(entry + 0x24, w);
    Put<float>(entry + 0x28, h);
    AddChild(item, kTagText, NewObject(0x20), entry);
    AddChild(parent, kTagObject, item);
    return item;
  }
  // Marks the cursor valid and moved every call, so each Run sees fresh input.
  void Mouse(float x, float y, bool click, bool back = false, int wheel = 0) {
    MkbState& s = GetMkbState();
    s.ui_x = x;
    s.ui_y = y;
    s.ui_valid = 1;
    s.ui_moved = 1;
    s.ui_click = click;
    s.ui_back = back;
    s.ui_wheel = wheel;
  }
  void Run() { RunMenuMouseNavigation(ctx, mem()); }
  std::vector<uint32_t> Events() {
    std::vector<uint32_t> out;
    for (const auto& c : CallsTo(kPostEvent)) {
      EXPECT_EQ(c.esi, menu);
      out.push_back(c.args[0]);
    }
    return out;
  }

  uint32_t screen = 0, menu = 0, page = 0, parent = 0;
};

TEST_F(MenuMouseNavTest, TheSmallerOfTwoOverlappingItemsIsHovered) {
  AddItem(20, 20, 300, 200);
  AddItem(50, 50, 60, 30);
  // (60, 60) lies in both 20..320 by 20..220 and 50..110 by 50..80; the smaller 60x30 item, index
  // 1, wins. At (500, 400) neither contains the point and hovered is -1.
  Mouse(60, 60, false);
  Run();
  const MkbState& s = GetMkbState();
  EXPECT_EQ(s.menu_screen, "Options");
  EXPECT_EQ(s.menu_hovered, 1);
  EXPECT_EQ(s.menu_item_count, 2);
  Mouse(500, 400, false);
  Run();
  EXPECT_EQ(GetMkbState().menu_hovered, -1);
}

TEST_F(MenuMouseNavTest, ClickFocusesAndAcceptsButNotUnderAnOpenPopup) {
  const uint32_t item = AddItem(50, 50, 100, 20);
  Mouse(60, 55, true);
  Run();
  // The click focuses the item through kFocusItem, with parent in ebx, item in edi, and menu and 1
  // as arguments, then posts 1010.
  const auto focus = CallsTo(kFocusItem);
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].ebx, parent);
  EXPECT_EQ(focus[0].edi, item);
  EXPECT_EQ(focus[0].args[0], menu);
  EXPECT_EQ(focus[0].args[1], 1u);
  EXPECT_EQ(Events(), std::vector<uint32_t>{1010});

  GuestRoutineCalls().clear();
  // A popup at menu +0x234 with 1 at its +4 and +0xC blocks both the click and the wheel, so no
  // guest routine is called.
  const uint32_t popup = NewObject(0x40);
  Put<uint32_t>(popup + 4, 1);
  Put<uint32_t>(popup + 0xC, 1);
  Put<uint32_t>(menu + 0x234, popup);
  Mouse(60, 55, true, false, 1);
  Run();
  EXPECT_TRUE(GuestRoutineCalls().empty());
}

TEST_F(MenuMouseNavTest, ToggleSidesAndBackAndWheel) {
  // A second handler, 1008, is added. Clicks at x 240 and 354 post 1008, while clicks at 239 and
  // 355 post 1009.
  AddHandler(AddItem(100, 50, 100, 20), 1008);
  const struct {
    float x;
    uint32_t event;
  } cases[] = {{239, 1009}, {240, 1008}, {354, 1008}, {355, 1009}};
  for (const auto& c : cases) {
    GuestRoutineCalls().clear();
    Mouse(c.x, 55, true);
    Run();
    EXPECT_EQ(Events(), std::vector<uint32_t>{c.event}) << c.x;
  }
  GuestRoutineCalls().clear();
  // Back posts 1011, and a wheel of -2 away from every item posts a single 1007.
  Mouse(240, 55, false, true);
  Run();
  EXPECT_EQ(Events(), std::vector<uint32_t>{1011});
  GuestRoutineCalls().clear();
  Mouse(600, 400, false, false, -2);
  Run();
  EXPECT_EQ(Events(), std::vector<uint32_t>{1007});
}

TEST_F(MenuMouseNavTest, SliderClickMovesToTheClickedValueInOneCall) {
  const uint32_t slider = MakeNode(0x4FECB8, kTagObject, 3, parent);
  AddChild(parent, kTagObject, slider);
  // The range ends are 0 and 10, the current value is 2, and the track runs from x 100 to 300. A
  // click at x 200 is halfway, (200-100)/(300-100) = 0.5, so the target is 5 and one step call
  // moves by 3.
  Put<int32_t>(slider + 0x84, 0);
  Put<int32_t>(slider + 0x88, 2);
  Put<int32_t>(slider + 0x8C, 10);
  Put<int32_t>(slider + 0x90, 1);
  Put<int32_t>(slider + 0xAC, 1);
  Put<float>(slider + 0x94, 100);
  Put<float>(slider + 0x98, 50);
  Put<float>(slider + 0x9C, 300);
  Put<float>(slider + 0xA0, 50);
  Mouse(200, 50, true);
  Run();
  const auto steps = CallsTo(0x0012D3E0);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].ecx, slider);
  EXPECT_EQ(steps[0].args[0], 3u);  // from 2 to 5
  EXPECT_TRUE(Events().empty());
}

TEST_F(MenuMouseNavTest, ListRowsScrollTheSelectionAndAccept) {
  const uint32_t list = MakeNode(0x4FED10, kTagObject, 3, parent);
  // The list is linked from parent +0x28. A height of 112 at +0xA0 over rows 28 apart gives four
  // rows, with three items placed at y 0, 28 and 56.
  Put<uint32_t>(parent + 0x28, list);
  Put<int32_t>(list + 0x9C, 0);
  Put<int32_t>(list + 0xA0, 112);  // four rows
  Put<int32_t>(list + 0xC8, 3);
  Put<int32_t>(list + 0x64, 1);
  const uint32_t array = NewObject(12);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t item = NewObject(0x20);
    Put<float>(item + 0x10, 40);
    Put<float>(item + 0x14, 28.0f * float(i));
    Put<uint32_t>(array + 4 * i, item);
  }
  Put<uint32_t>(list + 0x78, array);
  // y 60 falls in 56..84, so one call to 0x12C270 moves the selection to 2, 1010 is posted, and
  // the item count reports the four rows.
  Mouse(100, 60, true);  // the third item: row 2
  Run();
  EXPECT_EQ(CallsTo(0x0012C270).size(), 1u);
  EXPECT_EQ(Events(), std::vector<uint32_t>{1010});
  EXPECT_EQ(GetMkbState().menu_hovered, 2);
  EXPECT_EQ(GetMkbState().menu_item_count, 4);

  GuestRoutineCalls().clear();
  // A scroll of 20 makes 8 calls to 0x12C270, and a scroll of -1 makes one call to 0x12C3F0.
  ScrollList(ctx, mem(), list, 20);
  EXPECT_EQ(CallsTo(0x0012C270).size(), 8u);
  ScrollList(ctx, mem(), list, -1);
  EXPECT_EQ(CallsTo(0x0012C3F0).size(), 1u);
}

TEST_F(MenuMouseNavTest, PagesWithoutItemsAcceptAndTheAttractPageStarts) {
  // On a page with no items a click posts 1010 and pulses A; on the AttractMode page it posts
  // nothing and pulses start instead.
  Mouse(300, 300, true);
  Run();
  EXPECT_EQ(Events(), std::vector<uint32_t>{1010});
  EXPECT_GT(GetMkbState().pulse_a, 0);

  GuestRoutineCalls().clear();
  SetPageName("AttractMode");
  Mouse(300, 300, true);
  Run();
  EXPECT_TRUE(Events().empty());
  EXPECT_GT(GetMkbState().pulse_start, 0);
}

TEST_F(MenuMouseNavTest, CapturedCursorTurnsAClickIntoAnAccept) {
  AddItem(50, 50, 100, 20);
  MkbState& s = GetMkbState();
  // When capture is wanted and the click is already taken, Run posts 1010 and pulses A without
  // reading the cursor, and reports no items.
  s.capture_wanted = 1;
  s.menu_click_taken = true;
  Run();
  EXPECT_EQ(Events(), std::vector<uint32_t>{1010});
  EXPECT_GT(s.pulse_a, 0);
  EXPECT_EQ(s.menu_item_count, 0);
}

TEST_F(MenuMouseNavTest, BrokenScreensClearTheScreenInfo) {
  AddItem(50, 50, 100, 20);
  Mouse(60, 55, false);
  Run();
  ASSERT_EQ(GetMkbState().menu_item_count, 1);
  // Each case rebuilds the tree, breaks one part, and expects no items and no guest calls.
  const struct {
    const char* what;
    std::function<void()> breakage;
  } cases[] = {
      {"page changing", [&] { Put<uint32_t>(screen + 0xC0, 1); }},
      {"page index", [&] { Put<uint32_t>(screen + 0x254, 16); }},
      {"page outside memory", [&] { Put<uint32_t>(screen + 0x258, 0x30000000); }},
      {"controller only", [&] { GetMkbState().controls.input_mode = 2; }},
  };
  for (const auto& c : cases) {
    SetUp();
    AddItem(50, 50, 100, 20);
    c.breakage();
    Mouse(60, 55, true);
    Run();
    EXPECT_EQ(GetMkbState().menu_item_count, 0) << c.what;
    EXPECT_TRUE(GuestRoutineCalls().empty()) << c.what;
  }
  // With a zero screen in ecx and 0xFFFFFF00 at 0x5CCB90, the screen name is cleared.
  ctx.ecx = 0;
  Put<uint32_t>(0x5CCB90, 0xFFFFFF00);
  Run();
  EXPECT_EQ(GetMkbState().menu_screen, "");
}

TEST_F(MenuMouseNavTest, RectanglesIgnorePointsFarOffScreen) {
  MenuRect r;
  // Points past x 1024 or below y -512 are skipped, so the first two leave the rectangle invalid.
  // The edges 1024 and -512 themselves count, so adding (10, 20) gives x 10..1024 from y -512.
  ExtendRect(r, 1025, 0);
  ExtendRect(r, 0, -513);
  EXPECT_FALSE(r.valid);
  ExtendRect(r, 1024, -512);
  ExtendRect(r, 10, 20);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.x0, 10);
  EXPECT_EQ(r.x1, 1024);
  EXPECT_EQ(r.y0, -512);
}

}  // namespace
