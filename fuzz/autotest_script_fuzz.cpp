// Test scripts: the bytes as a gamepad script (XBE_AUTOTEST_SCRIPT) and as a
// mouse-and-keyboard script (XBE_MKB_AUTOTEST), each loaded and played for
// some frames on a headless window.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_file.h"
#include "input/autotest_script.h"
#include "input/mkb_autotest.h"
#include "input/mkb_frame.h"
#include "input/mkb_pad.h"
#include "input/mkb_state.h"
#include "input/mkb_window.h"
#include "platform/window/window_headless.h"

namespace {

// Each script is played for 40 frames: 0 to 39 in the gamepad pass, 1 to 40 in the
// mouse-and-keyboard pass.
constexpr uint64_t kFrames = 40;

void Prepare() {
  // The static initialiser runs once per fuzz process, so every input shares one headless 1280x720
  // window, shown and focused, with raw mouse input registered on it.
  static const bool ready = [] {
    setenv("XBE_AUTOTEST_OUT_DIR", fuzz::ScratchFolder().c_str(), 1);
    platform::InitWindowSystem(platform::Backend::kHeadless);
    platform::WindowHandle window = platform::CreateWindow("ZemtarFuzz", "fuzz", platform::kStylePopup, 0, 0, 0,
                                                           1280, 720, platform::DefWindowProc);
    platform::ShowWindow(window, platform::ShowCommand::kShow);
    platform::FocusWindow(window);
    RegisterRawMouse(window);
    return true;
  }();
  (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  // One file serves both passes, so the same bytes are read first as a gamepad script and then as
  // a mouse-and-keyboard script.
  const std::string path = fuzz::WriteInput("script.txt", data, size);
  std::u16string capture;
  bool exit = false;

  setenv("XBE_AUTOTEST_SCRIPT", path.c_str(), 1);
  ResetAutotestScriptForTest();
  for (uint64_t frame = 0; frame < kFrames; ++frame) {
    AutotestFrame(frame, &capture, &exit);
    (void)AutotestPortState();
  }
  unsetenv("XBE_AUTOTEST_SCRIPT");
  ResetAutotestScriptForTest();

  setenv("XBE_MKB_AUTOTEST", path.c_str(), 1);
  ResetMkbStateForTest();
  LoadMkbAutotest();
  for (uint64_t frame = 1; frame <= kFrames; ++frame) {
    // The second argument cycles 0 to 3 and the last is true on even frames, so frame 6 passes 2
    // and true.
    MkbFrameTick(frame, uint8_t(frame % 4), false, &capture, &exit, frame % 2 == 0);
    PadState pad;
    ApplyMkbToPad(0, &pad);
  }
  unsetenv("XBE_MKB_AUTOTEST");
  ResetMkbStateForTest();
  return 0;
}
