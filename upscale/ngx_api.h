#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_runtime.h"
#include "upscale/temporal_backend.h"

// Our declarations of the NVIDIA NGX entry points and parameter block the
// DLSS back end uses (the vendor's headers are not used), and the named
// values it sets for feature creation and evaluation.
namespace upscale {

using NgxResult = uint32_t;

// 0, or the upper twelve bits 0xBAD (NGX's failure range).
inline bool NgxFailed(NgxResult result) { return result == 0 || (result >> 20) == 0xBAD; }

struct NgxHandle;
struct NgxD3d11Resource;

// NGX's named-parameter block, in the order of its virtual operations.
class NgxParameter {
 public:
  virtual void Set(const char* name, unsigned long long value) = 0;
  virtual void Set(const char* name, float value) = 0;
  virtual void Set(const char* name, double value) = 0;
  virtual void Set(const char* name, unsigned int value) = 0;
  virtual void Set(const char* name, int value) = 0;
  virtual void Set(const char* name, NgxD3d11Resource* value) = 0;
  virtual void Set(const char* name, ID3D12Resource* value) = 0;
  virtual void Set(const char* name, void* value) = 0;
  virtual NgxResult Get(const char* name, unsigned long long* value) const = 0;
  virtual NgxResult Get(const char* name, float* value) const = 0;
  virtual NgxResult Get(const char* name, double* value) const = 0;
  virtual NgxResult Get(const char* name, unsigned int* value) const = 0;
  virtual NgxResult Get(const char* name, int* value) const = 0;
  virtual NgxResult Get(const char* name, NgxD3d11Resource** value) const = 0;
  virtual NgxResult Get(const char* name, ID3D12Resource** value) const = 0;
  virtual NgxResult Get(const char* name, void** value) const = 0;
  virtual void Reset() = 0;

 protected:
  ~NgxParameter() = default;
};

struct NgxPathList {
  const wchar_t* const* paths = nullptr;
  uint32_t count = 0;
};

struct NgxLoggingInfo {
  void* callback = nullptr;
  uint32_t minimum_level = 0;
  bool disable_other_sinks = false;
};

struct NgxFeatureCommonInfo {
  NgxPathList path_list;
  void* internal_data = nullptr;
  NgxLoggingInfo logging;
};

inline constexpr unsigned long long kNgxApplicationId = 0x5A520016;  // the game's title ID
inline constexpr uint32_t kNgxFeatureSuperSampling = 1;

struct NgxEntryPoints {
  NgxResult (*init_ext)(unsigned long long app_id, const wchar_t* data_path,
                        ID3D12Device* device, uint32_t api_version,
                        const NgxFeatureCommonInfo* info) = nullptr;
  NgxResult (*shutdown1)(ID3D12Device* device) = nullptr;
  NgxResult (*shutdown)() = nullptr;
  NgxResult (*get_capability_parameters)(NgxParameter** out) = nullptr;
  NgxResult (*allocate_parameters)(NgxParameter** out) = nullptr;
  NgxResult (*destroy_parameters)(NgxParameter* block) = nullptr;
  NgxResult (*create_feature)(ID3D12GraphicsCommandList* list, uint32_t feature,
                              NgxParameter* block, NgxHandle** out) = nullptr;
  NgxResult (*release_feature)(NgxHandle* feature) = nullptr;
  NgxResult (*evaluate_feature)(ID3D12GraphicsCommandList* list, const NgxHandle* feature,
                                const NgxParameter* block, void* progress) = nullptr;
};

// One named value for the parameter block.
struct NgxValue {
  enum Kind { kUInt, kInt, kFloat, kResource };
  std::string name;
  Kind kind = kUInt;
  int64_t integer = 0;
  float real = 0.0f;
  ID3D12Resource* resource = nullptr;
};

// What a DLSS feature is made for; equal keys share a feature.
struct DlssFeatureKey {
  uint32_t render_width = 0;
  uint32_t render_height = 0;
  uint32_t output_width = 0;
  uint32_t output_height = 0;
  int32_t perf_quality = 0;
  uint32_t preset_hint = 0;
  bool operator==(const DlssFeatureKey&) const = default;
};

// auto 0, E 5, J 10, K 11; anything else 0 (driver default).
uint32_t DlssPresetHint(uint32_t preset);

// NGX PerfQuality: 5 (DLAA) when the output is at most one pixel larger,
// else by quality (custom: by the width ratio).
int32_t DlssPerfQuality(uint32_t render_width, uint32_t render_height, uint32_t output_width,
                        uint32_t output_height, uint32_t quality);

std::vector<NgxValue> DlssCreateValues(const DlssFeatureKey& key);
std::vector<NgxValue> DlssEvaluateValues(const TemporalEvaluateParams& params, bool reset);

// Resets the block and sets the values in order.
void ApplyNgxValues(NgxParameter* block, const std::vector<NgxValue>& values);

}  // namespace upscale
