/*
 * Builds the ordered lists of named NGX values for creating and evaluating a DLSS feature, maps
 * the preset and quality settings to NGX codes, and writes a list into a parameter block. The list
 * builders only produce values; ApplyNgxValues is the one place that touches the block, and it
 * clears the block first.
 */
#include "upscale/ngx_api.h"

namespace upscale {
namespace {

// Each builder fills only the field that matches its kind, which is the only field ApplyNgxValues
// reads.
NgxValue UInt(const char* name, uint32_t value) {
  return {name, NgxValue::kUInt, value, 0.0f, nullptr};
}
NgxValue Int(const char* name, int32_t value) { return {name, NgxValue::kInt, value, 0.0f, nullptr}; }
NgxValue Float(const char* name, float value) {
  return {name, NgxValue::kFloat, 0, value, nullptr};
}
NgxValue Resource(const char* name, ID3D12Resource* value) {
  return {name, NgxValue::kResource, 0, 0.0f, value};
}

}  // namespace

uint32_t DlssPresetHint(uint32_t preset) {
  switch (preset) {
    case 1:
      return 5;
    case 2:
      return 10;
    case 3:
      return 11;
    default:
      return 0;
  }
}

int32_t DlssPerfQuality(uint32_t render_width, uint32_t render_height, uint32_t output_width,
                        uint32_t output_height, uint32_t quality) {
  // An output within one pixel of the render size in both axes counts as native: render 1919 with
  // output 1920 gives 1919 < 1920. An output width of 0 wraps to the largest value and fails the
  // test.
  if (output_width - 1 < render_width + 1 && output_height - 1 < render_height + 1) return 5;
  // Quality 6 and above picks by the render-to-output width ratio: 1280/1920 = 0.67 gives 2, and
  // 960/1920 = 0.5 gives 0.
  if (quality >= 6) {
    const double x = output_width == 0 ? 1.0 : static_cast<double>(render_width) / output_width;
    if (x >= 0.95) return 5;
    if (x >= 0.62) return 2;
    if (x >= 0.54) return 1;
    if (x >= 0.42) return 0;
    return 3;
  }
  // Quality values 0 to 5 index this table directly.
  static constexpr int32_t kByQuality[6] = {5, 2, 2, 1, 0, 3};
  return kByQuality[quality];
}

std::vector<NgxValue> DlssCreateValues(const DlssFeatureKey& key) {
  std::vector<NgxValue> values = {
      UInt("CreationNodeMask", 1),
      UInt("VisibilityNodeMask", 1),
      UInt("Width", key.render_width),
      UInt("Height", key.render_height),
      UInt("OutWidth", key.output_width),
      UInt("OutHeight", key.output_height),
      Int("PerfQualityValue", key.perf_quality),
      Int("RTXValue", 1),
      Int("DLSS.Feature.Create.Flags", 10),
  };
  // The same hint is written under every per-mode preset name, so it applies whichever PerfQuality
  // the feature uses.
  for (const char* name :
       {"DLSS.Hint.Render.Preset.DLAA", "DLSS.Hint.Render.Preset.UltraQuality",
        "DLSS.Hint.Render.Preset.Quality", "DLSS.Hint.Render.Preset.Balanced",
        "DLSS.Hint.Render.Preset.Performance", "DLSS.Hint.Render.Preset.UltraPerformance"}) {
    values.push_back(UInt(name, key.preset_hint));
  }
  return values;
}

std::vector<NgxValue> DlssEvaluateValues(const TemporalEvaluateParams& params, bool reset) {
  std::vector<NgxValue> values = {
      Resource("Color", params.color),
      Resource("Output", params.output),
      Resource("Depth", params.depth),
      Resource("MotionVectors", params.motion),
  };
  // The bias mask is set only when a reactive resource is given; otherwise the name is absent,
  // because the block is reset before the values are applied.
  if (params.reactive) values.push_back(Resource("DLSS.Input.Bias.Current.Color.Mask", params.reactive));
  values.push_back(Float("Jitter.Offset.X", params.jitter_x));
  values.push_back(Float("Jitter.Offset.Y", params.jitter_y));
  values.push_back(Int("Reset", reset ? 1 : 0));
  values.push_back(Float("MV.Scale.X", 1.0f));
  values.push_back(Float("MV.Scale.Y", 1.0f));
  // The input subrect size is the render size.
  values.push_back(UInt("DLSS.Render.Subrect.Dimensions.Width", params.render_width));
  values.push_back(UInt("DLSS.Render.Subrect.Dimensions.Height", params.render_height));
  return values;
}

void ApplyNgxValues(NgxParameter* block, const std::vector<NgxValue>& values) {
  // Clearing first keeps names from an earlier creation or evaluation out of this call, such as
  // the bias mask of a frame that had one.
  block->Reset();
  for (const NgxValue& v : values) {
    switch (v.kind) {
      case NgxValue::kUInt:
        // The stored 64-bit value is narrowed to the type of the Set overload that the kind
        // selects.
        block->Set(v.name.c_str(), static_cast<unsigned int>(v.integer));
        break;
      case NgxValue::kInt:
        block->Set(v.name.c_str(), static_cast<int>(v.integer));
        break;
      case NgxValue::kFloat:
        block->Set(v.name.c_str(), v.real);
        break;
      case NgxValue::kResource:
        block->Set(v.name.c_str(), v.resource);
        break;
    }
  }
}

}  // namespace upscale
