#pragma once

// The timed back-buffer capture the command line asks for: "--capture-bmp"
// or "--capture-ui-bmp" <path> (else XBE_CAPTURE_UI_BMP), "--capture-at-gframe"
// <game frame>, "--capture-after-frames" <presents>, "--capture-exit".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gpu {

struct CaptureOptions {
  std::u16string path;  // empty = none
  int32_t at_game_frame = 0;   // 0 = off
  uint64_t after_frames = 0;   // 0 = 90
  bool exit = false;
  // Progress of the capture.
  bool requested = false;
  bool exit_posted = false;
  uint64_t request_frame = 0;
};

// Matches `name` at args[*index]: either the argument is the name and a next
// argument exists (the value; *index moves past it), or it is name=value with
// a non-empty value.
bool FindCommandLineOption(const std::vector<std::u16string>& args, size_t* index, std::u16string_view name,
                           std::u16string* value);

// env_path: the value of XBE_CAPTURE_UI_BMP (empty when unset).
CaptureOptions ParseCaptureOptions(std::u16string_view command_line, const std::u16string& env_path);

}  // namespace gpu
