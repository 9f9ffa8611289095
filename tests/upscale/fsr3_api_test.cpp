/*
 * Checks the packing helpers that turn the renderer's frame parameters into FidelityFX API
 * structures, without loading any library. It covers the format table, the creation descriptor
 * with its chained DX12 back-end header, and the dispatch descriptor's resources, scalar values,
 * clamps and camera planes. Device, list and texture pointers are small integers cast to pointers,
 * and the tests compare them only by value.
 */
#include "upscale/fsr3_api.h"

#include <gtest/gtest.h>

namespace upscale {
namespace {

// Each pair is a DXGI format value and the code FfxFormatCode must return for it. The last three
// rows show that several inputs, 0 included, all fall to the same code.
TEST(Fsr3ApiTest, FormatCodes) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {10, 4},  {27, 10}, {28, 10}, {34, 18}, {61, 25}, {19, 28},
      {20, 28}, {39, 28}, {41, 28}, {87, 14}, {0, 14},  {29, 14},
  };
  for (const auto& [dxgi, code] : cases) EXPECT_EQ(FfxFormatCode(dxgi), code) << dxgi;
}

// PackFsr3Create links the back-end descriptor through header.next, so backend must outlive
// create. The back end is the last link in the chain (its next is null), and the max render and
// upscale sizes both take the given 1920x1080.
TEST(Fsr3ApiTest, CreationChainsTheDx12BackEnd) {
  FfxBackendDx12Desc backend;
  auto* device = reinterpret_cast<ID3D12Device*>(0x20);
  const FfxCreateUpscaleDesc create = PackFsr3Create(1920, 1080, device, &backend);
  EXPECT_EQ(create.header.type, 0x10000u);
  EXPECT_EQ(create.header.next, &backend.header);
  EXPECT_EQ(backend.header.type, 2u);
  EXPECT_EQ(backend.header.next, nullptr);
  EXPECT_EQ(backend.device, device);
  EXPECT_EQ(create.flags, 0x48u);
  EXPECT_EQ(create.max_render_size.width, 1920u);
  EXPECT_EQ(create.max_render_size.height, 1080u);
  EXPECT_EQ(create.max_upscale_size.width, 1920u);
  EXPECT_EQ(create.message_callback, nullptr);
}

// A 1280x720 render upscaled to 1920x1080 with small non-zero jitter. It sets no reactive mask and
// no sharpness, frame time or camera values, and the dispatch tests share it.
TemporalEvaluateParams Frame() {
  TemporalEvaluateParams p;
  p.command_list = reinterpret_cast<ID3D12GraphicsCommandList*>(9);
  p.color = reinterpret_cast<ID3D12Resource*>(1);
  p.color_format = DXGI_FORMAT_B8G8R8A8_UNORM;
  p.depth = reinterpret_cast<ID3D12Resource*>(2);
  p.motion = reinterpret_cast<ID3D12Resource*>(3);
  p.output = reinterpret_cast<ID3D12Resource*>(5);
  p.render_width = 1280;
  p.render_height = 720;
  p.output_width = 1920;
  p.output_height = 1080;
  p.jitter_x = 0.25f;
  p.jitter_y = -0.125f;
  return p;
}

// The table shows that inputs carry one state value and the output another. Absent inputs
// (exposure, reactive, transparency) come through with a null resource and a zero description,
// apart from a depth and mip count of 1. Input sizes follow the render size and the output follows
// the upscale size.
TEST(Fsr3ApiTest, DispatchDescribesEveryResource) {
  const FfxDispatchUpscaleDesc d = PackFsr3Dispatch(Frame(), false);
  EXPECT_EQ(d.header.type, 0x10001u);
  EXPECT_EQ(d.header.next, nullptr);
  EXPECT_EQ(d.command_list, Frame().command_list);
  struct Slot {
    const char* name;
    const FfxResource& resource;
    uintptr_t pointer;
    FfxResourceDescription description;
    uint32_t state;
  };
  // The colour slot's format 14 matches the {87, 14} row of FormatCodes for B8G8R8A8, so the
  // colour format passes through FfxFormatCode.
  const Slot slots[] = {
      {"colour", d.color, 1, {2, 14, 1280, 720, 1, 1, 0, 0}, 4},
      {"depth", d.depth, 2, {2, 28, 1280, 720, 1, 1, 0, 0}, 4},
      {"motion", d.motion_vectors, 3, {2, 18, 1280, 720, 1, 1, 0, 0}, 4},
      {"exposure", d.exposure, 0, {0, 0, 0, 0, 1, 1, 0, 0}, 0},
      {"reactive (none given)", d.reactive, 0, {0, 0, 0, 0, 1, 1, 0, 0}, 0},
      {"transparency", d.transparency_and_composition, 0, {0, 0, 0, 0, 1, 1, 0, 0}, 0},
      {"output", d.output, 5, {2, 10, 1920, 1080, 1, 1, 0, 2}, 2},
  };
  for (const Slot& s : slots) {
    const FfxResourceDescription& a = s.resource.description;
    const FfxResourceDescription& b = s.description;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.resource.resource), s.pointer) << s.name;
    // The descriptions are compared field by field, and a failure prints the actual type, format,
    // size and usage of the slot.
    EXPECT_TRUE(a.type == b.type && a.format == b.format && a.width == b.width &&
                a.height == b.height && a.depth == b.depth && a.mip_count == b.mip_count &&
                a.flags == b.flags && a.usage == b.usage)
        << s.name << ": " << a.type << " " << a.format << " " << a.width << "x" << a.height
        << " usage " << a.usage;
    EXPECT_EQ(s.resource.state, s.state) << s.name;
  }
  // Supplying a reactive mask gives that slot a described resource; only its format is checked
  // here.
  TemporalEvaluateParams with_mask = Frame();
  with_mask.reactive = reinterpret_cast<ID3D12Resource*>(4);
  EXPECT_EQ(PackFsr3Dispatch(with_mask, false).reactive.description.format, 25u);
  EXPECT_EQ(d.jitter_offset.x, 0.25f);
  EXPECT_EQ(d.jitter_offset.y, -0.125f);
  EXPECT_EQ(d.motion_vector_scale.x, 1.0f);
  EXPECT_EQ(d.motion_vector_scale.y, 1.0f);
  EXPECT_EQ(d.render_size.width, 1280u);
  EXPECT_EQ(d.upscale_size.height, 1080u);
  EXPECT_EQ(d.pre_exposure, 1.0f);
  EXPECT_EQ(d.view_space_to_meters, 1.0f);
  EXPECT_EQ(d.flags, 0u);
  EXPECT_FALSE(d.reset);
  // The second argument of PackFsr3Dispatch becomes the reset flag.
  EXPECT_TRUE(PackFsr3Dispatch(Frame(), true).reset);
}

// In each row the inputs come first, then the expected outputs. Sharpening turns on somewhere
// between 0.01 and 0.02, and sharpness is capped at 1. Frame time is held within 1..100 ms, the
// near plane is raised to at least 0.01, the far plane to at least 10, and the vertical field of
// view is kept within 0.2..2.5. Near and far arrive swapped: camera_near gets the far plane and
// camera_far the near plane, so 0.1 and 1000 are sent as 1000 and 0.1.
TEST(Fsr3ApiTest, DispatchClampsAndCrossesTheCameraPlanes) {
  struct Case {
    const char* name;
    float sharpness, frame_ms, near_plane, far_plane, fov;
    bool sharpen;
    float sent_sharpness, sent_ms, sent_near, sent_far, sent_fov;
  };
  const Case cases[] = {
      {"typical", 0.5f, 16.0f, 0.1f, 1000.0f, 1.0f, true, 0.5f, 16.0f, 1000.0f, 0.1f, 1.0f},
      {"sharpness 0.01 is off", 0.01f, 16.0f, 0.1f, 1000.0f, 1.0f, false, 0.01f, 16.0f, 1000.0f,
       0.1f, 1.0f},
      {"sharpness 0.02 is on", 0.02f, 16.0f, 0.1f, 1000.0f, 1.0f, true, 0.02f, 16.0f, 1000.0f,
       0.1f, 1.0f},
      {"sharpness above 1", 3.0f, 16.0f, 0.1f, 1000.0f, 1.0f, true, 1.0f, 16.0f, 1000.0f, 0.1f,
       1.0f},
      {"0.2 ms and a tiny near plane", 0.0f, 0.2f, 0.001f, 1000.0f, 1.0f, false, 0.0f, 1.0f,
       1000.0f, 0.01f, 1.0f},
      {"250 ms and a wide view", 0.0f, 250.0f, 0.1f, 1000.0f, 3.0f, false, 0.0f, 100.0f,
       1000.0f, 0.1f, 2.5f},
      {"near far plane and a narrow view", 0.0f, 16.0f, 0.1f, 5.0f, 0.1f, false, 0.0f, 16.0f,
       10.0f, 0.1f, 0.2f},
  };
  for (const Case& c : cases) {
    TemporalEvaluateParams p = Frame();
    p.sharpness = c.sharpness;
    p.frame_time_ms = c.frame_ms;
    p.near_plane = c.near_plane;
    p.far_plane = c.far_plane;
    p.vertical_fov = c.fov;
    const FfxDispatchUpscaleDesc d = PackFsr3Dispatch(p, false);
    EXPECT_EQ(d.enable_sharpening, c.sharpen) << c.name;
    EXPECT_FLOAT_EQ(d.sharpness, c.sent_sharpness) << c.name;
    EXPECT_FLOAT_EQ(d.frame_time_delta, c.sent_ms) << c.name;
    EXPECT_FLOAT_EQ(d.camera_near, c.sent_near) << c.name;
    EXPECT_FLOAT_EQ(d.camera_far, c.sent_far) << c.name;
    EXPECT_FLOAT_EQ(d.camera_fov_vertical, c.sent_fov) << c.name;
  }
}

}  // namespace
}  // namespace upscale
