#pragma once

#include <cstdint>
#include <string>

#include "gpu/shadergen/pixel_key.h"

namespace gpu {

inline constexpr int kFinalCombinerStage = 8;

// Working record of one shader's combiner text.
struct CombinerContext {
  const PixelKey& key;
  int stage = 0;       // 8 for the final combiner
  std::string e;       // final combiner's E and F inputs, once mapped
  std::string f;
  bool clamp_sum = false;
  bool invert_v1 = false;
  bool invert_r0 = false;
  std::string block;   // stage computations
};

// One input byte: register in bits 0-3, alpha bit 4, mapping bits 5-7.
struct CombinerInput {
  unsigned reg = 0;
  bool alpha = false;
  unsigned mapping = 0;
};

CombinerInput DecodeCombinerInput(uint8_t byte);

std::string MapCombinerInput(const CombinerContext& context, const CombinerInput& input,
                             bool alpha_computation);

// Appends the half's computations to context.block; returns its register writes.
std::string EmitCombinerStage(CombinerContext& context, uint32_t input_word, uint32_t output_word,
                              bool alpha_half);

std::string ApplyOutputMapping(const std::string& expression, unsigned mapping);

// The general stages' block text of a programmable key.
std::string EmitGeneralCombiners(CombinerContext& context);

// "float4 outc;" and the final combiner's two assignments.
std::string EmitFinalCombiner(CombinerContext& context);

}  // namespace gpu
