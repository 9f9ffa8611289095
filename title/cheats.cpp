/*
 * Keeps cheat toggles, a queue of one-shot cheat actions, a status message and the last published
 * game snapshot in one process-wide state. Toggles are atomics, while the queue, snapshot and
 * status share one mutex. Deterministic mode keeps toggles stored but reports none active, drops
 * actions and holds back change notices. LoadCheats and SaveCheats move toggles to and from the
 * "cheats" TOML table, which is written only after a load or change has marked the state
 * persisted.
 */
#include "title/cheats.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "title/deterministic_mode.h"

namespace {

// Each entry's index equals its position, and LoadCheats and SaveCheats use it to pick the toggle.
constexpr CheatInfo kCheats[kCheatCount] = {
    {0, "god_mode", "God Mode (Invulnerable)",
     "Talo takes zero damage from bullets, melee, fire, explosions, and hazards, staying at 100% "
     "Health."},
    {1, "infinite_vrel", "Infinite Vrel Energy",
     "Vrel energy stays at 100% and never drains while using TK, PK, RV, MD, MC, or AV."},
    {2, "bottomless_clip", "Bottomless Clip (No Reload)",
     "Equipped and owned weapon magazines stay full and never need reloading."},
    {3, "infinite_reserve_ammo", "Infinite Reserve Ammo",
     "Reserve ammo pools stay at maximum capacity across all owned weapons."},
    {4, "super_vrel", "Super Vrel Power",
     "Enables Zemtar' built-in Super Vrel amplifier for boosted telekinetic & pyrokinetic power."},
    {5, "one_hit_kills", "One-Hit Kills (Hostiles Only)",
     "Normal combat enemies die in one hit from weapons, melee, TK throws, or PK fire (Bosses, MC "
     "puppets, & scripted NPCs protected)."},
};

constexpr CheatActionInfo kActions[kCheatActionCount] = {
    {0, "Full Heal + Full Vrel", "Instantly restore Talo's Health and Vrel Energy to 100%."},
    {1, "Refill All Weapon Ammo",
     "Fill magazines and reserve ammo pools to maximum for all owned weapons."},
    {2, "Unlock All 6 Vrel Powers",
     "Grant Telekinesis, Remote View, Mind Drain, Pyrokinesis, Mind Control, and Aura View in the "
     "current mission."},
    {3, "Give All Weapons & Max Ammo",
     "Grant the full weapon arsenal and fill every magazine and reserve pool."},
};

struct CheatState {
  std::array<std::atomic<uint8_t>, kCheatCount> armed{};
  // persisted decides whether SaveCheats writes the table. changed is a notice that
  // TakeCheatsChanged reads and clears.
  std::atomic<uint8_t> persisted{0};
  std::atomic<uint8_t> changed{0};
  std::mutex mutex;
  std::vector<uint8_t> queue;
  CheatSnapshot published;
  // Every SetCheatStatus raises the counter, so a reader can spot a new message even when the text
  // repeats.
  uint64_t status_counter = 0;
  uint8_t status_level = 0;
  std::string status_text;
};

CheatState& State() {
  static CheatState state;
  return state;
}

void NoteChange(CheatState& s) {
  s.persisted.store(1, std::memory_order_release);
  // The save flag is set even in deterministic mode; only the notice is held back.
  if (!IsDeterministicMode()) s.changed.store(1, std::memory_order_release);
}

}  // namespace

const CheatInfo* GetCheatTable() { return kCheats; }
const CheatActionInfo* GetCheatActionTable() { return kActions; }

void SetCheat(uint8_t index, bool on) {
  if (index >= kCheatCount) return;
  CheatState& s = State();
  // The exchange returns the old value, so setting a toggle to what it already holds records no
  // change.
  if (s.armed[index].exchange(on ? 1 : 0) != (on ? 1 : 0)) NoteChange(s);
}

bool IsCheatEnabled(uint8_t index) { return index < kCheatCount && State().armed[index].load() != 0; }

bool IsCheatActive(uint8_t index) {
  if (index >= kCheatCount || IsDeterministicMode()) return false;
  return State().armed[index].load() != 0;
}

bool ToggleCheat(uint8_t index) {
  if (index >= kCheatCount) return false;
  CheatState& s = State();
  uint8_t old = s.armed[index].load();
  // The loop retries until the flip lands. old then holds the prior value, so true means the cheat
  // is now on.
  while (!s.armed[index].compare_exchange_weak(old, old != 0 ? 0 : 1)) {
  }
  NoteChange(s);
  return old == 0;
}

void DisableAllCheats() {
  CheatState& s = State();
  bool any = false;
  for (auto& flag : s.armed) any = flag.exchange(0) != 0 || any;
  // When nothing was on and no table is persisted, nothing is noted and no table will be written.
  if (any || s.persisted.load() != 0) NoteChange(s);
  SetCheatStatus(0, "All persistent cheats disabled.");
}

uint32_t CountActiveCheats() {
  if (IsDeterministicMode()) return 0;
  uint32_t n = 0;
  for (const auto& flag : State().armed) n += flag.load() != 0 ? 1 : 0;
  return n;
}

bool TakeCheatsChanged() {
  if (IsDeterministicMode()) return false;
  return State().changed.exchange(0) != 0;
}

void SetCheatStatus(uint8_t level, const std::string& text) {
  CheatState& s = State();
  std::lock_guard lock(s.mutex);
  ++s.status_counter;
  s.status_level = level;
  s.status_text = text;
}

void ClearCheatStatus() {
  CheatState& s = State();
  std::lock_guard lock(s.mutex);
  s.status_text.clear();
  s.status_level = 0;
}

void QueueCheatAction(uint8_t action) {
  if (action >= kCheatActionCount || IsDeterministicMode()) return;
  CheatState& s = State();
  std::lock_guard lock(s.mutex);
  // Actions past kCheatQueueLimit are dropped silently.
  if (s.queue.size() < kCheatQueueLimit) s.queue.push_back(action);
}

bool PopCheatAction(uint8_t* out) {
  const bool deterministic = IsDeterministicMode();
  CheatState& s = State();
  std::lock_guard lock(s.mutex);
  if (deterministic) {
    // In deterministic mode a pop empties the queue, so actions queued earlier never run.
    s.queue.clear();
    return false;
  }
  if (s.queue.empty()) return false;
  if (out != nullptr) *out = s.queue.front();
  // Actions come out first in, first out, and out may be null to discard one.
  s.queue.erase(s.queue.begin());
  return true;
}

void PublishGameState(const CheatSnapshot& snapshot) {
  CheatState& s = State();
  std::lock_guard lock(s.mutex);
  s.published = snapshot;
}

CheatSnapshot GetCheatSnapshot() {
  const bool deterministic = IsDeterministicMode();
  // The live counts are read before the mutex is taken and override the published copy's fields.
  const uint32_t active = CountActiveCheats();
  CheatState& s = State();
  std::lock_guard lock(s.mutex);
  CheatSnapshot out = s.published;
  out.deterministic = deterministic ? 1 : 0;
  out.active_cheats = active;
  out.status_counter = s.status_counter;
  out.status_level = s.status_level;
  out.status_text = s.status_text;
  return out;
}

void LoadCheats(const toml::table* root) {
  CheatState& s = State();
  for (auto& flag : s.armed) flag = 0;
  s.changed = 0;
  const toml::table* t = root != nullptr ? root->get_as<toml::table>("cheats") : nullptr;
  if (t == nullptr) {
    // With no cheats table all toggles stay off, and nothing is saved until a change.
    s.persisted = 0;
    return;
  }
  for (const CheatInfo& cheat : kCheats) {
    const toml::node* node = t->get(cheat.key);
    if (node == nullptr) continue;
    if (auto b = node->value_exact<bool>()) {
      // Booleans and integers (nonzero means on) are accepted, and any other type leaves the cheat
      // off.
      s.armed[cheat.index] = *b ? 1 : 0;
    } else if (auto i = node->value_exact<int64_t>()) {
      s.armed[cheat.index] = *i != 0 ? 1 : 0;
    }
  }
  // Even an empty table marks the state persisted, so the next save writes every key.
  s.persisted = 1;
}

void SaveCheats(toml::table* root) {
  if (root == nullptr) return;
  CheatState& s = State();
  if (s.persisted.load(std::memory_order_acquire) == 0) {
    root->erase("cheats");
    return;
  }
  toml::table t;
  for (const CheatInfo& cheat : kCheats) {
    // Every cheat is written back as a boolean, whatever form it was loaded in.
    t.insert_or_assign(cheat.key, s.armed[cheat.index].load() != 0);
  }
  root->insert_or_assign("cheats", std::move(t));
}

void ResetCheatsForTest() {
  CheatState& s = State();
  for (auto& flag : s.armed) flag = 0;
  s.persisted = 0;
  s.changed = 0;
  std::lock_guard lock(s.mutex);
  s.queue.clear();
  s.published = CheatSnapshot{};
  s.status_counter = 0;
  s.status_level = 0;
  s.status_text.clear();
}
