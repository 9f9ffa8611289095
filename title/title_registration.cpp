#include "ui/launcher_window.h"
#include "ui/overlay_window.h"
#include "input/mkb_window.h"
#include "title/game_descriptor.h"
#include "title/title_settings.h"
#include "title/title_startup.h"

// Completes the game's descriptor with the title's callbacks before main
// runs, so the first settings load already reaches the title's sections.
namespace {

const GameDescriptor& ZemtarDescriptor() {
  static const GameDescriptor descriptor = [] {
    GameDescriptor d = BaseGameDescriptor();
    d.load_settings = LoadTitleSettings;
    d.save_settings = SaveTitleSettings;
    d.save_settings_keys = TitleSettingsKeys();
    d.init = InitTitle;
    d.run_launcher = RunLauncherWindow;
    d.draw_overlay = settings_ui::Draw;
    d.on_window_shown = RegisterRawMouse;
    d.window_message_hook = MkbWindowProcHook;
    d.filter_pad_state = FilterTitlePadState;
    d.filter_rumble = FilterTitleRumble;
    return d;
  }();
  return descriptor;
}

const bool registered = (RegisterGameDescriptor(&ZemtarDescriptor()), true);

}  // namespace
