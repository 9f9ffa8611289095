/*
 * Title callbacks that the game descriptor calls. InitTitle runs once to register them, the pad
 * and rumble filters run for every port on each poll, OnTitleFrame runs once per presented frame,
 * and OnTitleShutdown runs once at exit.
 */
#include "title/title_startup.h"

#include "app/monitors.h"
#include "app/telemetry.h"
#include "gpu/d3d12/frame_camera.h"
#include "input/gamepads.h"
#include "input/input_recorder.h"
#include "input/mkb_actions.h"
#include "input/mkb_autotest.h"
#include "input/mkb_frame.h"
#include "input/mkb_pad.h"
#include "input/mkb_state.h"
#include "title/frame_camera_provider.h"
#include "title/game_state.h"
#include "title/pad_mapper.h"
#include "title/state_log_probe.h"
#include "ui/overlay_state.h"
#include "ui/ui_aspect.h"
#include "updater/update_status.h"
#include "upscale/upscaler_manager.h"

void InitTitle() {
  PerfSetPhaseProvider(ProvideGamePhase);
  upscale::RegisterUpscalerManager();
  gpu::SetFrameCameraProvider(ProvideFrameCameraInfo);
  InitInputRecorder();
  LoadMkbAutotest();
  SetMkbPadMapper(MapActionsToPad);
  InitOverlay();
  SetGameStateProbe(FillStateLogGameProbe);
  SetMkbStateProbe(SnapshotMkbState);
  SetFrameHook(OnTitleFrame);
  SetShutdownHook(OnTitleShutdown);
}

void FilterTitlePadState(uint32_t port, PadState* pad) {
  if (pad == nullptr) return;
  // The chord sees the pad before mouse and keyboard are merged in.
  HandleOverlayPadChord(int(port), *pad);
  // During replay the mouse and keyboard are skipped, so the replayed pad alone decides input; the
  // recorder always sees the final state.
  if (!IsReplayingInput()) ApplyMkbToPad(port, pad);
  RecordOrReplayPad(port, *pad);
}

void FilterTitleRumble(uint32_t port, uint16_t* left, uint16_t* right) {
  if (left == nullptr || right == nullptr) return;
  RecordRumble(port, *left, *right);
}

void OnTitleFrame(uint64_t frame, std::u16string* capture_path, bool* request_exit) {
  ForceGuestAspectRatio();
  // Turns the UI aspect off whenever output isn't widescreen.
  if (!IsWidescreenOutput()) SetUiAspectActive(false);
  StepInputRecorder(frame, capture_path, request_exit);
  GameStateSample sample;
  // Game state is sampled fresh each frame for the phase and pointer flags MkbFrameTick needs.
  ReadGameState(&sample);
  MkbFrameTick(frame, sample.phase, sample.no_pointer != 0, capture_path, request_exit,
               sample.pointer_menu != 0);
}

void OnTitleShutdown() {
  zemtar::CancelUpdateWork();
  ShutdownMkb();
  CloseInputRecorder();
}
