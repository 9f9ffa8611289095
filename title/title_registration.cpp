#include "title/game_descriptor.h"
#include "title/title_settings.h"

// Completes the game's descriptor with the title's callbacks before main
// runs, so the first settings load already reaches the title's sections.
namespace {

const GameDescriptor& ZemtarDescriptor() {
  static const GameDescriptor descriptor = [] {
    GameDescriptor d = BaseGameDescriptor();
    d.load_settings = LoadTitleSettings;
    d.save_settings = SaveTitleSettings;
    return d;
  }();
  return descriptor;
}

const bool registered = (RegisterGameDescriptor(&ZemtarDescriptor()), true);

}  // namespace
