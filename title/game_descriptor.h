#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

// Everything the generic host knows about the one hosted game: names, file
// names, the expected title ID, the executables with translated game code,
// extra settings keys, and the callbacks through which the title plugs into
// the host. The host only reads it; a null callback is skipped.

struct PadState;

// The program's instance, handed to the launcher; opaque to the title.
using InstanceHandle = void*;

struct GameImageTarget {
  const char* xbe_name;
  const char* module_name;  // base name of the game-code library built for it
};

// A game variable bound to a root key of settings.toml: a boolean when
// bool_value is set, otherwise an unsigned 32-bit integer.
struct ExtraSettingDesc {
  const char* key;
  bool* bool_value;
  uint32_t* uint_value;
};
using ExtraSettingKey = ExtraSettingDesc;

struct AcceptedXbeDigest {
  const char* xbe_name;  // only "default.xbe" entries count
  const char* sha1_hex;  // 40 lower-case hex digits
};

// Low half: guest address of a critical section; high half: the one used
// in its place.
using CriticalSectionAlias = uint64_t;

struct GameDescriptor {
  const char16_t* title = nullptr;
  const char16_t* short_title = nullptr;
  const char16_t* base_name = nullptr;
  const char* log_name = nullptr;
  const char* settings_file = nullptr;
  const char16_t* splash_name = nullptr;
  const char16_t* missing_disc_help = nullptr;
  std::vector<GameImageTarget> images;
  std::vector<ExtraSettingDesc> extra_settings;
  void (*load_settings)(const toml::table* root) = nullptr;
  void (*save_settings)(toml::table* root) = nullptr;
  // The root keys and tables of the settings file that save_settings
  // writes: a save removes from the file those it leaves out or erases.
  std::vector<const char*> save_settings_keys;
  void (*init)() = nullptr;
  void (*on_image_loaded)() = nullptr;
  void (*on_window_shown)(platform::WindowHandle window) = nullptr;
  // True: handled, *result is returned. Message numbers are the Windows ones.
  bool (*window_message_hook)(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                              intptr_t lparam, intptr_t* result) = nullptr;
  void (*draw_overlay)(double fps) = nullptr;
  void (*filter_pad_state)(uint32_t port, PadState* pad) = nullptr;
  void (*filter_rumble)(uint32_t port, uint16_t* left, uint16_t* right) = nullptr;
  std::vector<AcceptedXbeDigest> accepted_xbe_sha1;
  uint32_t title_id = 0;  // 0 skips the title ID check
  std::vector<CriticalSectionAlias> critical_section_aliases;
  bool single_core_guest = false;
  bool (*run_launcher)(InstanceHandle instance) = nullptr;  // false: quit
};

// The descriptor of this game: the one a test installed, else the one the
// title's code registered, else the game's constants without callbacks
// (programs and tests that do not link the title's code).
const GameDescriptor& GetGameDescriptor();

// This game's names, files and constants, without callbacks; built on first
// use (thread-safe).
const GameDescriptor& BaseGameDescriptor();

// Called once by static initialisation of the title's code with the
// descriptor including its callbacks; it stays alive for the process.
void RegisterGameDescriptor(const GameDescriptor* descriptor);

// Installs a test title's descriptor; null restores this game's. The caller
// keeps it alive while installed.
void SetGameDescriptorForTest(const GameDescriptor* descriptor);

// SHA-1 of the supported retail default.xbe (40 lower-case hex digits), set
// at build time by ZEMTAR_RETAIL_XBE_DIGEST. Empty when unknown, so no
// executable is accepted by it.
extern const std::string_view RetailXbeDigest;
// SHA-1 of the built-in demo disc's default.xbe; empty in a build without it.
extern const std::string_view DemoXbeDigest;
