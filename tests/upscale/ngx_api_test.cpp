/*
 * Checks the NGX helpers that need no library: the result-code failure test, the preset-hint and
 * perf-quality mappings, and the ordered name/value lists built for feature creation and per-frame
 * evaluation. Resources are integers cast to pointers and are compared only by value.
 */
#include "upscale/ngx_api.h"

#include <gtest/gtest.h>

namespace upscale {
namespace {

// NgxFailed treats 0 and codes in the 0xBAD00000 range as failures. 1 and 0xBAC00000, just below
// that range, pass.
TEST(NgxApiTest, FailureRange) {
  EXPECT_TRUE(NgxFailed(0));
  EXPECT_TRUE(NgxFailed(0xBAD00000u));
  EXPECT_TRUE(NgxFailed(0xBAD00005u));
  EXPECT_FALSE(NgxFailed(1));
  EXPECT_FALSE(NgxFailed(0xBAC00000u));
}

TEST(NgxApiTest, PresetHintsAndPerfQuality) {
  // Presets 1, 2 and 3 give hints 5, 10 and 11; 0 and any unknown preset give 0.
  const uint32_t hints[][2] = {{0, 0}, {1, 5}, {2, 10}, {3, 11}, {4, 0}, {99, 0}};
  for (const auto& [preset, hint] : hints) EXPECT_EQ(DlssPresetHint(preset), hint) << preset;

  struct Case {
    const char* name;
    uint32_t rw, rh, ow, oh, quality;
    int32_t value;
  };
  // A render size within one pixel of the output on both axes yields 5 at any quality. Otherwise
  // qualities 0 to 5 map through a fixed table. Custom quality 6 goes by the render-to-output
  // width ratio: 1152/1920 = 0.6 gives 1, 1240/2000 = 0.62 gives 2, 0.95 gives 5, 0.42 gives 0,
  // and 800/2000 = 0.4 gives 3.
  const Case cases[] = {
      {"within one pixel is native at any quality", 1280, 720, 1281, 721, 4, 5},
      {"two pixels wider is not native", 1280, 720, 1282, 721, 4, 0},
      {"native_aa", 960, 540, 1920, 1080, 0, 5},
      {"ultra quality", 960, 540, 1920, 1080, 1, 2},
      {"quality", 960, 540, 1920, 1080, 2, 2},
      {"balanced", 960, 540, 1920, 1080, 3, 1},
      {"performance", 960, 540, 1920, 1080, 4, 0},
      {"ultra performance", 960, 540, 1920, 1080, 5, 3},
      {"custom 0.6", 1152, 648, 1920, 1080, 6, 1},
      {"custom 0.62", 1240, 700, 2000, 1080, 6, 2},
      {"custom 0.95", 1900, 1000, 2000, 1080, 6, 5},
      {"custom 0.42", 840, 500, 2000, 1080, 6, 0},
      {"custom below 0.42", 800, 500, 2000, 1080, 6, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DlssPerfQuality(c.rw, c.rh, c.ow, c.oh, c.quality), c.value) << c.name;
  }
}

TEST(NgxApiTest, CreateAndEvaluateValues) {
  // The expected values trace the key's fields: the render size goes to Width/Height, the output
  // size to OutWidth/OutHeight, 2 to PerfQualityValue, and the hint 11 fills all six preset-hint
  // entries.
  const DlssFeatureKey key{1280, 720, 1920, 1080, 2, 11};
  const std::vector<NgxValue> create = DlssCreateValues(key);
  struct Expected {
    const char* name;
    NgxValue::Kind kind;
    int64_t value;
  };
  const Expected expected[] = {
      {"CreationNodeMask", NgxValue::kUInt, 1},
      {"VisibilityNodeMask", NgxValue::kUInt, 1},
      {"Width", NgxValue::kUInt, 1280},
      {"Height", NgxValue::kUInt, 720},
      {"OutWidth", NgxValue::kUInt, 1920},
      {"OutHeight", NgxValue::kUInt, 1080},
      {"PerfQualityValue", NgxValue::kInt, 2},
      {"RTXValue", NgxValue::kInt, 1},
      {"DLSS.Feature.Create.Flags", NgxValue::kInt, 10},
      {"DLSS.Hint.Render.Preset.DLAA", NgxValue::kUInt, 11},
      {"DLSS.Hint.Render.Preset.UltraQuality", NgxValue::kUInt, 11},
      {"DLSS.Hint.Render.Preset.Quality", NgxValue::kUInt, 11},
      {"DLSS.Hint.Render.Preset.Balanced", NgxValue::kUInt, 11},
      {"DLSS.Hint.Render.Preset.Performance", NgxValue::kUInt, 11},
      {"DLSS.Hint.Render.Preset.UltraPerformance", NgxValue::kUInt, 11},
  };
  // Both the order and the count of the entries matter, so the list is compared position by
  // position.
  ASSERT_EQ(create.size(), std::size(expected));
  for (size_t i = 0; i < create.size(); ++i) {
    EXPECT_EQ(create[i].name, expected[i].name) << i;
    EXPECT_EQ(create[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(create[i].integer, expected[i].value) << expected[i].name;
  }

  TemporalEvaluateParams p;
  p.color = reinterpret_cast<ID3D12Resource*>(1);
  p.output = reinterpret_cast<ID3D12Resource*>(2);
  p.depth = reinterpret_cast<ID3D12Resource*>(3);
  p.motion = reinterpret_cast<ID3D12Resource*>(4);
  p.reactive = reinterpret_cast<ID3D12Resource*>(5);
  p.render_width = 1280;
  p.render_height = 720;
  p.jitter_x = 0.25f;
  p.jitter_y = -0.375f;
  // With reset true, Reset is written as the integer 1. The motion-vector scale is fixed at 1, and
  // the subrect dimensions repeat the render size.
  const std::vector<NgxValue> values = DlssEvaluateValues(p, true);
  std::vector<std::string> names;
  for (const NgxValue& v : values) names.push_back(v.name);
  // Returns a copy of the first entry with that name. A missing name records a failure and returns
  // a default NgxValue, so it fails one expectation without stopping the rest.
  const auto find = [&](const char* name) {
    for (const NgxValue& v : values) {
      if (v.name == name) return v;
    }
    ADD_FAILURE() << name << " not set";
    return NgxValue{};
  };
  EXPECT_EQ(find("Color").resource, p.color);
  EXPECT_EQ(find("Output").resource, p.output);
  EXPECT_EQ(find("Depth").resource, p.depth);
  EXPECT_EQ(find("MotionVectors").resource, p.motion);
  EXPECT_EQ(find("DLSS.Input.Bias.Current.Color.Mask").resource, p.reactive);
  EXPECT_EQ(find("Jitter.Offset.X").real, 0.25f);
  EXPECT_EQ(find("Jitter.Offset.Y").real, -0.375f);
  EXPECT_EQ(find("Reset").integer, 1);
  EXPECT_EQ(find("MV.Scale.X").real, 1.0f);
  EXPECT_EQ(find("MV.Scale.Y").real, 1.0f);
  EXPECT_EQ(find("DLSS.Render.Subrect.Dimensions.Width").integer, 1280);
  EXPECT_EQ(find("DLSS.Render.Subrect.Dimensions.Height").integer, 720);
  const std::vector<std::string> order = {"Color",
                                          "Output",
                                          "Depth",
                                          "MotionVectors",
                                          "DLSS.Input.Bias.Current.Color.Mask",
                                          "Jitter.Offset.X",
                                          "Jitter.Offset.Y",
                                          "Reset",
                                          "MV.Scale.X",
                                          "MV.Scale.Y",
                                          "DLSS.Render.Subrect.Dimensions.Width",
                                          "DLSS.Render.Subrect.Dimensions.Height"};
  EXPECT_EQ(names, order);
  // Without a reactive mask its entry is left out, leaving one value fewer. Reset, fifth from the
  // end in both lists, carries 0 when reset is false.
  p.reactive = nullptr;
  const std::vector<NgxValue> no_mask = DlssEvaluateValues(p, false);
  EXPECT_EQ(no_mask.size(), order.size() - 1);
  EXPECT_EQ(no_mask[no_mask.size() - 5].name, "Reset");
  EXPECT_EQ(no_mask[no_mask.size() - 5].integer, 0);
}

}  // namespace
}  // namespace upscale
