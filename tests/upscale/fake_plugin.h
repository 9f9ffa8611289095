#pragma once

#include "upscale/fsr3_api.h"
#include "upscale/xess_api.h"

// What the fake vendor plugin saw, and how it should answer. The test reads
// it through `zemtar_fake_upscaler_record` of the same loaded copy.
namespace upscale_test {

struct FakeResourceSeen {
  bool present = false;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  uint64_t width = 0;
  uint32_t height = 0;
};

struct FakePluginRecord {
  // Answers.
  bool xess_refuse_pipeline_library = false;
  bool xess_refuse_native = false;  // code 106
  uint32_t ffx_dispatch_result = 0;
  // XeSS calls.
  int xess_contexts = 0;
  int xess_inits = 0;
  upscale::XessInitParams xess_init_calls[8];
  int xess_scales = 0;
  int xess_executes = 0;
  upscale::XessExecuteParams xess_execute;
  // FidelityFX calls.
  int ffx_creates = 0;
  upscale::FfxCreateUpscaleDesc ffx_create;
  upscale::FfxBackendDx12Desc ffx_backend;
  int ffx_destroys = 0;
  int ffx_dispatches = 0;
  upscale::FfxDispatchUpscaleDesc ffx_dispatch;
  // The textures of the last evaluation.
  FakeResourceSeen color, depth, motion, reactive, output;
};

using FakeRecordFn = FakePluginRecord* (*)();

}  // namespace upscale_test
