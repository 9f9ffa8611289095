/*
 * Provides the key-name table, the default action bindings and the mouse sensitivity scale.
 * KeyFromName turns settings text into key codes, and KeyName turns codes back into text.
 * kActionBindings gives each action its id, display name and default primary and secondary codes,
 * which ResetDefaultBindings copies into the shared record.
 */
#include <cmath>

#include "input/mkb_state.h"
#include "input/script_text.h"

// Key names, the action table and the mouse sensitivity scale.

namespace {

struct KeyEntry {
  uint32_t code;
  const char* name;
};

// Each entry's code equals its position. Code 0 has the empty name and means unbound.
constexpr KeyEntry kKeyNames[kKeyCount] = {
    {0, ""},         {1, "A"},          {2, "B"},          {3, "C"},         {4, "D"},
    {5, "E"},        {6, "F"},          {7, "G"},          {8, "H"},         {9, "I"},
    {10, "J"},       {11, "K"},         {12, "L"},         {13, "M"},        {14, "N"},
    {15, "O"},       {16, "P"},         {17, "Q"},         {18, "R"},        {19, "S"},
    {20, "T"},       {21, "U"},         {22, "V"},         {23, "W"},        {24, "X"},
    {25, "Y"},       {26, "Z"},         {27, "0"},         {28, "1"},        {29, "2"},
    {30, "3"},       {31, "4"},         {32, "5"},         {33, "6"},        {34, "7"},
    {35, "8"},       {36, "9"},         {37, "Space"},     {38, "Enter"},    {39, "Escape"},
    {40, "Tab"},     {41, "Backspace"}, {42, "LShift"},    {43, "RShift"},   {44, "LCtrl"},
    {45, "RCtrl"},   {46, "LAlt"},      {47, "RAlt"},      {48, "Up"},       {49, "Down"},
    {50, "Left"},    {51, "Right"},     {52, "F1"},        {53, "F2"},       {54, "F3"},
    {55, "F4"},      {56, "F5"},        {57, "F6"},        {58, "F7"},       {59, "F8"},
    {60, "F9"},      {61, "F10"},       {62, "F11"},       {63, "F12"},      {64, "Minus"},
    {65, "Equals"},  {66, "LBracket"},  {67, "RBracket"},  {68, "Backslash"}, {69, "Semicolon"},
    {70, "Apostrophe"}, {71, "Comma"},  {72, "Period"},    {73, "Slash"},    {74, "Grave"},
    {75, "LMB"},     {76, "RMB"},       {77, "MMB"},       {78, "Mouse4"},   {79, "Mouse5"},
    {80, "WheelUp"}, {81, "WheelDown"}};

// A table name against an upper-case one, letter case aside: no copy per
// entry, as a settings file looks up every bound key by name.
bool SameUpperName(const char* name, const std::string& upper) {
  // Walks the table name. A longer name fails when it passes the end of upper, and a shorter one
  // fails the final length check. "Space" matches "SPACE" but not "SPAC" or "SPACES".
  size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    const char c = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 'a' + 'A') : name[i];
    if (i == upper.size() || c != upper[i]) return false;
  }
  return i == upper.size();
}

}  // namespace

// Columns are index, id, display name, default primary code and default secondary code, where 0
// leaves the slot unbound. Rows follow MkbAction order, because bindings are indexed by action.
const ActionBinding kActionBindings[kActionCount] = {
    {0, "move_forward", "Move Forward", 23, 48},
    {1, "move_backward", "Move Backward", 19, 49},
    {2, "move_left", "Strafe Left", 1, 50},
    {3, "move_right", "Strafe Right", 4, 51},
    {4, "fire", "Fire Weapon", 75, 6},
    {5, "fine_aim", "Sniper Scope / Lock-On", 76, 22},
    {6, "reload", "Reload / MC Secondary", 18, 77},
    {7, "jump", "Jump / Mantle", 37, 0},
    {8, "crouch", "Crouch / Sneak", 44, 3},
    {9, "wall_move", "Wall Cover / Peek", 46, 0},
    {10, "interact", "Use / Interact / Pickup", 5, 38},
    {11, "melee", "Melee Attack", 17, 78},
    {12, "vrel_use", "Use Active Vrel Power", 42, 79},
    {13, "weapon_next", "Next Weapon / Zoom In", 80, 0},
    {14, "weapon_prev", "Prev Weapon / Zoom Out", 81, 0},
    {15, "vrel_tk", "Vrel: Telekinesis (TK)", 28, 0},
    {16, "vrel_pk", "Vrel: Pyrokinesis (PK)", 29, 0},
    {17, "vrel_md", "Vrel: Mind Drain (MD)", 30, 0},
    {18, "vrel_mc", "Vrel: Mind Control (MC)", 31, 0},
    {19, "vrel_rv", "Vrel: Remote View (RV)", 32, 0},
    {20, "vrel_av", "Vrel: Aura View (AV)", 33, 0},
    {21, "tk_cam_control", "TK Camera Control", 7, 0},
    {22, "mc_explode", "MC Head Pop (Hold)", 24, 0},
    {23, "pause", "Pause / Back", 39, 0},
    {24, "objectives", "Mission Objectives", 40, 0},
};

// Linear search. An unknown code gives the empty string, the same as code 0.
std::string KeyName(KeyCode code) {
  for (const KeyEntry& entry : kKeyNames)
    if (entry.code == code) return entry.name;
  return "";
}

// Letter case is ignored: "esc" becomes "ESC" and matches the alias for 39. "none", empty text and
// unknown names give 0 (unbound). Entry 0 is skipped so its empty name never matches.
KeyCode KeyFromName(const std::string& name) {
  const std::string upper = UpperAscii(name);
  if (upper.empty() || upper == "NONE") return 0;
  static constexpr std::pair<const char*, KeyCode> kAliases[] = {
      {"ESC", 39}, {"CTRL", 44}, {"SHIFT", 42}, {"RETURN", 38}, {"ALT", 46}};
  for (const auto& [alias, code] : kAliases)
    if (upper == alias) return code;
  for (const KeyEntry& entry : kKeyNames)
    if (entry.code != 0 && SameUpperName(entry.name, upper)) return KeyCode(entry.code);
  return 0;
}

std::string GetActionId(uint32_t index) { return index < kActionCount ? kActionBindings[index].id : ""; }

std::string GetActionDisplayName(uint32_t index) {
  return index < kActionCount ? kActionBindings[index].display : "";
}

// Sensitivity is held to 0.05..20, so the scale runs from 0.00004 to 0.016 radians per count.
// Sensitivity 1 gives 0.0008.
float MouseRadiansPerCount(float sensitivity) {
  const float s = sensitivity < 0.05f ? 0.05f : sensitivity > 20.0f ? 20.0f : sensitivity;
  return s * 0.0008f;
}

// Centimetres per full turn at 800 counts per inch. At sensitivity 1: 2π / 0.0008 ≈ 7854 counts, /
// 800 ≈ 9.82 inches, ≈ 24.9 cm.
float CmPer360(float sensitivity) {
  return float(2.0 * M_PI / MouseRadiansPerCount(sensitivity) / 800.0 * 2.54);
}
