// The timed back-buffer capture of the command line and the automated-test
// driver, and the back-buffer BMP write.

#include "app/command_line.h"
#include "app/game_window.h"
#include "app/log.h"
#include "gpu/d3d12/bmp_file.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "input/autotest_script.h"

#include <cstring>
#include <filesystem>

namespace gpu {

void D3D12Backend::RunTimedCapture() {
  if (!capture.path.empty() && !capture.requested) {
    bool fire;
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
      fire = frame_counter >= (capture.after_frames != 0 ? capture.after_frames : 90);
    }
    if (fire) {
      capture.requested = true;
      capture.request_frame = frame_counter;
      RequestBackbufferCapture(capture.path);
    }
  }
  if (capture.requested && capture.exit && !capture.exit_posted && frame_counter >= capture.request_frame + 4) {
    capture.exit_posted = true;
    if (const platform::WindowHandle main_window = GetMainWindow())
      platform::PostMessage(main_window, platform::kWmClose, 0, 0);
  }
  std::u16string autotest_path;
  bool autotest_exit = false;
  AutotestFrame(frame_counter, &autotest_path, &autotest_exit);
  if (!autotest_path.empty()) RequestBackbufferCapture(autotest_path);
  if (autotest_exit) {
    if (const platform::WindowHandle main_window = GetMainWindow())
      platform::PostMessage(main_window, platform::kWmClose, 0, 0);
  }
}

void D3D12Backend::WriteBackbufferCapture(ID3D12Resource* back_buffer, uint32_t& state) {
  const std::u16string path = TakeBackbufferCapture();
  if (path.empty()) return;
  Transition(back_buffer, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  std::vector<uint8_t> pixels;
  if (!CopyToReadback(back_buffer, backbuffer_width, backbuffer_height, pixels)) return;
  const std::string utf8 = WideToUtf8(path);
  const char* status = "failed";
  const uint64_t bytes = static_cast<uint64_t>(backbuffer_width) * backbuffer_height * 4;
  if (backbuffer_width != 0 && backbuffer_height != 0 && pixels.size() >= bytes) {
    // Either separator: the path may come from a Windows-style script.
    const size_t cut = utf8.find_last_of("\\/");
    if (cut != std::string::npos) {
      const size_t end = utf8.find_last_not_of("\\/", cut);
      if (end != std::string::npos) {
        std::error_code ignored;
        std::filesystem::create_directories(utf8.substr(0, end + 1), ignored);
      }
    }
    if (WriteBmpFile(utf8, backbuffer_width, backbuffer_height, pixels.data(), static_cast<uint32_t>(bytes)))
      status = "ok";
  }
  LogPrint(kLogInfo, "d3d12: backbuffer capture %s (%ux%u, %s)", utf8.c_str(), backbuffer_width, backbuffer_height,
           status);
}

bool D3D12Backend::CopyToReadback(ID3D12Resource* texture, uint32_t width, uint32_t height,
                                  std::vector<uint8_t>& out) {
  if (texture == nullptr || width == 0 || height == 0) return false;
  const uint32_t pitch = (width * 4 + 255) & ~255u;
  const uint64_t bytes = static_cast<uint64_t>(pitch) * height;
  if (!readback.copy_buffer || readback.copy_buffer_bytes < bytes) {
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = D3D12_HEAP_TYPE_READBACK;
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = bytes;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // The old buffer's last copy was waited for, so it can go at once.
    readback.copy_buffer.Reset();
    readback.copy_buffer_bytes = 0;
    if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                               nullptr, IID_PPV_ARGS(readback.copy_buffer.GetAddressOf()))))
      return false;
    readback.copy_buffer_bytes = bytes;
  }
  ID3D12Resource* buffer = readback.copy_buffer.Get();
  D3D12_TEXTURE_COPY_LOCATION dst = {};
  dst.pResource = buffer;
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint.Footprint = {texture->GetDesc().Format, width, height, 1, pitch};
  D3D12_TEXTURE_COPY_LOCATION src = {};
  src.pResource = texture;
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  const D3D12_BOX box = {0, 0, 0, width, height, 1};
  command_list->CopyTextureRegion(&dst, 0, 0, 0, &src, &box);
  SubmitFrame(true);
  void* mapped = nullptr;
  const D3D12_RANGE range = {0, static_cast<SIZE_T>(bytes)};
  if (FAILED(buffer->Map(0, &range, &mapped))) return false;
  out.resize(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * width * 4, static_cast<uint8_t*>(mapped) + size_t{y} * pitch,
                size_t{width} * 4);
  const D3D12_RANGE nothing_written = {0, 0};
  buffer->Unmap(0, &nothing_written);
  return true;
}

}  // namespace gpu
