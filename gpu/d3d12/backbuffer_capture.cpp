// The timed back-buffer capture of the command line and the automated-test
// driver, and the back-buffer BMP write.

#include "base/command_line.h"
#include "app/game_window.h"
#include "base/log.h"
#include "gpu/d3d12/bmp_file.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "input/autotest_script.h"

#include <filesystem>

namespace gpu {

// Runs once per frame: fires the command-line capture once, posts the window close it asks for,
// and forwards the autotest script's capture and exit requests.
void D3D12Backend::RunTimedCapture() {
  if (!capture.path.empty() && !capture.requested) {
    bool fire;
    // A game-frame target uses the camera fetched this frame, else the one received, else a fresh
    // query.
    if (capture.at_game_frame > 0) {
      FrameCameraInfo camera;
      if (camera_fetched)
        camera = frame_camera;
      else if (camera_received)
        camera = received_camera;
      else
        GetFrameCameraInfo(&camera);
      fire = camera.g_frame >= static_cast<uint32_t>(capture.at_game_frame);
    } else {
      // Without a game-frame target, the capture fires after the given number of renderer frames,
      // or 90 when none is given.
      fire = frame_counter >= (capture.after_frames != 0 ? capture.after_frames : 90);
    }
    if (fire) {
      capture.requested = true;
      capture.request_frame = frame_counter;
      RequestBackbufferCapture(capture.path);
    }
  }
  // The close is posted once, no earlier than four renderer frames after the capture was
  // requested.
  if (capture.requested && capture.exit && !capture.exit_posted && frame_counter >= capture.request_frame + 4) {
    capture.exit_posted = true;
    if (const platform::WindowHandle main_window = GetMainWindow())
      platform::PostMessage(main_window, platform::kWmClose, 0, 0);
  }
  std::u16string autotest_path;
  bool autotest_exit = false;
  // The script is asked every frame; an empty path means it wants no capture this frame.
  AutotestFrame(frame_counter, &autotest_path, &autotest_exit);
  if (!autotest_path.empty()) RequestBackbufferCapture(autotest_path);
  if (autotest_exit) {
    if (const platform::WindowHandle main_window = GetMainWindow())
      platform::PostMessage(main_window, platform::kWmClose, 0, 0);
  }
}

// Takes the pending path, so each request is written at most once; state is left in COPY_SOURCE
// for the caller.
void D3D12Backend::WriteBackbufferCapture(ID3D12Resource* back_buffer, uint32_t& state) {
  const std::u16string path = TakeBackbufferCapture();
  if (path.empty()) return;
  Transition(back_buffer, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  std::vector<uint8_t> pixels;
  // A failed readback returns without a log line.
  if (!CopyToReadback(back_buffer, backbuffer_width, backbuffer_height, pixels)) return;
  const std::string utf8 = WideToUtf8(path);
  const char* status = "failed";
  // Four bytes per pixel, in 64 bits: 1280x720 needs 3,686,400 bytes.
  const uint64_t bytes = static_cast<uint64_t>(backbuffer_width) * backbuffer_height * 4;
  if (backbuffer_width != 0 && backbuffer_height != 0 && pixels.size() >= bytes) {
    // Either separator: the path may come from a Windows-style script.
    const size_t cut = utf8.find_last_of("\\/");
    if (cut != std::string::npos) {
      // Trims repeated separators before the directory: for "caps//shot.bmp" the cut is the second
      // slash, end is the final "s", and "caps" is created.
      const size_t end = utf8.find_last_not_of("\\/", cut);
      if (end != std::string::npos) {
        std::error_code ignored;
        // Creation errors are ignored; a missing directory then shows as a failed write.
        std::filesystem::create_directories(utf8.substr(0, end + 1), ignored);
      }
    }
    if (WriteBmpFile(utf8, backbuffer_width, backbuffer_height, pixels.data(), static_cast<uint32_t>(bytes)))
      status = "ok";
  }
  LogPrint(kLogInfo, "d3d12: backbuffer capture %s (%ux%u, %s)", utf8.c_str(), backbuffer_width, backbuffer_height,
           status);
}

}  // namespace gpu
