// Time to generate one vertex and one pixel shader of typical size: what a
// draw with an unseen source key pays before compiling.

#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/shadergen/fixed_vertex.h"
#include "gpu/shadergen/pixel_shader.h"
#include "gpu/shadergen/shader_keys.h"
#include "gpu/shadergen/vertex_program.h"
#include "gpu/shadergen/vertex_wrap.h"

namespace gpu {
namespace {

// Packs mac at bit 21, constant at bit 13 and input at bit 9 over the low bits 0x1B. For example,
// Word1(4, 96, 0) = 0x800000 | 0xC0000 | 0x1B = 0x8C001B. The fields are not masked, so a value
// wider than its slot runs into the field above it.
uint32_t Word1(unsigned mac, unsigned constant, unsigned input) {
  return mac << 21 | constant << 13 | input << 9 | 0x1B;
}

// A skinned-and-lit sized program: 24 instructions of dp4 and mad.
std::vector<uint32_t> TypicalProgram() {
  // Each of the 24 instructions takes four words, 96 in all. mac alternates as 4 on every third
  // instruction and 7 otherwise. The constant field counts up from 96. The fourth word's bit-24
  // field cycles 8, 4, 2, 1. temp is 12 for the first four instructions and i % 12 after them, so
  // i = 13 gives 1. Only instruction 23 sets bit 0 of its fourth word.
  std::vector<uint32_t> words;
  for (unsigned i = 0; i < 24; ++i) {
    const unsigned mac = i % 3 == 0 ? 4 : 7;
    const unsigned temp = i < 4 ? 12 : i % 12;
    words.push_back(0);
    words.push_back(Word1(mac, 96 + i, i % 4));
    words.push_back(2u << 26 | 3u << 11 | 0x1B << 17 | 1u << 28 | 0x1B << 2);
    words.push_back(1u << 28 | (8u >> (i % 4)) << 24 | temp << 20 | (i == 23 ? 1u : 0u));
  }
  return words;
}

void BM_TranslateVertexProgram(benchmark::State& state) {
  // The program is built once outside the timed loop, so each iteration times only translation and
  // wrapping of the same 96 words.
  const std::vector<uint32_t> program = TypicalProgram();
  for (auto _ : state) {
    std::string text = WrapVertexMain(TranslateVertexProgram(program, 0x021F, 0));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TranslateVertexProgram);

void BM_GenerateFixedVertexShader(benchmark::State& state) {
  FixedVertexKey key;
  key.lighting = 0x3;
  key.lights = 0x7;
  key.stages[0] = 0x2000;
  key.stages[1] = 0x2201;
  for (auto _ : state) {
    std::string text = WrapVertexMain(GenerateFixedVertexShader(0x061D, false, 0, key));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GenerateFixedVertexShader);

// Sets up three combiner stages whose rgb inputs differ by the stage number (0x08040C00,
// 0x08040C01, 0x08040C02). Each iteration both generates the text and computes PixelSourceKey, so
// the key's cost is part of the measured time.
void BM_GeneratePixelShader(benchmark::State& state) {
  PixelKey key{};
  key.programmable = 1;
  key.texture_modes = 1 | 1 << 5 | 6 << 10;
  for (auto& t : key.stage_textures) t = {1, 0, 0, 0};
  key.combiner_count = 3;
  for (int s = 0; s < 3; ++s) {
    key.rgb_inputs[s] = 0x08040C00u + s;
    key.rgb_outputs[s] = 0xC0u | 1u << 15;
    key.alpha_inputs[s] = 0x18141C10u;
    key.alpha_outputs[s] = 0xC0u;
  }
  key.final_inputs_abcd = 0x130C0300;
  key.final_inputs_efg = 0x00001C00;
  for (auto _ : state) {
    std::string text;
    GeneratePixelShader(text, key);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(PixelSourceKey(key));
  }
}
BENCHMARK(BM_GeneratePixelShader);

}  // namespace
}  // namespace gpu
