/*
 * Turns the back end's settings and frame parameters into the XeSS quality code and the init and
 * execute records declared in xess_api.h.
 */
#include "upscale/xess_api.h"

namespace upscale {

// Settings 0..5 read the table directly. Other settings use the render/output width ratio; for
// example, 1280 into 1920 gives 0.667, which picks 103. Zero output width counts as ratio 1,
// giving native AA.
uint32_t XessQualityCode(uint32_t render_width, uint32_t output_width, uint32_t quality) {
  static constexpr uint32_t kByQuality[6] = {106, 104, 103, 102, 101, 100};
  if (quality < 6) return kByQuality[quality];
  const double x = output_width == 0 ? 1.0 : static_cast<double>(render_width) / output_width;
  if (x >= 0.95) return 106;
  if (x >= 0.72) return 104;
  if (x >= 0.62) return 103;
  if (x >= 0.54) return 102;
  if (x >= 0.42) return 101;
  return 100;
}

XessInitParams PackXessInit(uint32_t output_width, uint32_t output_height, uint32_t code,
                            bool reactive, ID3D12PipelineLibrary* library) {
  XessInitParams init;
  init.output_resolution = {output_width, output_height};
  init.quality = static_cast<int32_t>(code);
  // With a reactive mask the flags are 0x4A, which is 0x42 with 8 added.
  init.init_flags = reactive ? 0x4A : 0x42;
  init.creation_node_mask = 1;
  init.visible_node_mask = 1;
  init.pipeline_library = library;
  return init;
}

XessExecuteParams PackXessExecute(const TemporalEvaluateParams& params, bool reset) {
  XessExecuteParams execute;
  execute.color = params.color;
  execute.velocity = params.motion;
  execute.depth = params.depth;
  execute.responsive_mask = params.reactive;
  execute.output = params.output;
  execute.jitter_x = params.jitter_x;
  execute.jitter_y = params.jitter_y;
  // A fixed exposure scale of 1.0 is passed with no exposure texture.
  execute.exposure_scale = 1.0f;
  execute.reset_history = reset ? 1 : 0;
  execute.input_width = params.render_width;
  execute.input_height = params.render_height;
  return execute;
}

}  // namespace upscale
