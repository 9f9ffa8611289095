/*
 * Exercises the binary container that carries a compiled stage: its SPIR-V words plus its input,
 * output and resource tables. Sample builds one container and SerializeShaderContainer turns it
 * into bytes. ParseShaderContainer must then give every field back or refuse the bytes. The tests
 * also pin down the register-to-binding mapping and how signature elements are looked up.
 */
#include "platform/d3dcompiler/shader_container.h"

#include <gtest/gtest.h>

#include <functional>

namespace d3dcompiler {
namespace {

// The module has seven words, so the location words 5 and 6 lie past the five-word module header
// and inside the module.
ShaderContainer Sample() {
  ShaderContainer c;
  c.stage = ShaderStage::kVertex;
  c.entry_point = "main";
  c.spirv = {0x07230203, 0x00010300, 0, 20, 0, 0x00020011, 1};
  c.inputs = {{"POSITION", 0, 0, 5, ComponentType::kFloat, 3, 1},
              {"TEXCOORD", 1, 1, 6, ComponentType::kUint, 2, 1}};
  c.outputs = {{"COLOR", 0, 0, 0, ComponentType::kFloat, 4, 1}};
  c.resources = {{"VC", RegisterClass::kCbv, 1, 0, ResourceKind::kConstantBuffer,
                  ResourceDimension::kNone, 1, 256},
                 {"tex", RegisterClass::kSrv, 3, 2, ResourceKind::kSampledImage,
                  ResourceDimension::kTexture2D, 4, 0}};
  return c;
}

TEST(ShaderContainerTest, RoundTripsEveryField) {
  ShaderContainer in = Sample();
  std::vector<uint8_t> bytes = SerializeShaderContainer(in);
  // The serialized form is padded to whole 32-bit words.
  ASSERT_EQ(bytes.size() % 4, 0u);
  ShaderContainer out;
  std::string error;
  ASSERT_TRUE(ParseShaderContainer(bytes.data(), bytes.size(), &out, &error)) << error;
  EXPECT_EQ(out.stage, in.stage);
  EXPECT_EQ(out.entry_point, in.entry_point);
  EXPECT_EQ(out.spirv, in.spirv);
  ASSERT_EQ(out.inputs.size(), 2u);
  EXPECT_EQ(out.inputs[1].semantic, "TEXCOORD");
  EXPECT_EQ(out.inputs[1].semantic_index, 1u);
  EXPECT_EQ(out.inputs[1].location, 1u);
  EXPECT_EQ(out.inputs[1].location_word, 6u);
  EXPECT_EQ(out.inputs[1].component_type, ComponentType::kUint);
  EXPECT_EQ(out.inputs[1].component_count, 2u);
  ASSERT_EQ(out.outputs.size(), 1u);
  ASSERT_EQ(out.resources.size(), 2u);
  EXPECT_EQ(out.resources[1].name, "tex");
  EXPECT_EQ(out.resources[1].register_class, RegisterClass::kSrv);
  EXPECT_EQ(out.resources[1].register_index, 3u);
  EXPECT_EQ(out.resources[1].space, 2u);
  EXPECT_EQ(out.resources[1].dimension, ResourceDimension::kTexture2D);
  EXPECT_EQ(out.resources[1].array_size, 4u);
  EXPECT_EQ(out.resources[0].byte_size, 256u);
}

TEST(ShaderContainerTest, RejectsEveryTruncationAndAnyFlippedByte) {
  std::vector<uint8_t> bytes = SerializeShaderContainer(Sample());
  ShaderContainer out;
  // Every shorter prefix must fail, as must every byte with one bit flipped by 0x40, one extra
  // trailing byte, and a null pointer with length 0. So the parser checks the exact length and the
  // content, not only the field layout.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(ParseShaderContainer(bytes.data(), n, &out)) << "length " << n;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> bad = bytes;
    bad[i] ^= 0x40;
    EXPECT_FALSE(ParseShaderContainer(bad.data(), bad.size(), &out)) << "byte " << i;
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(ParseShaderContainer(longer.data(), longer.size(), &out));
  EXPECT_FALSE(ParseShaderContainer(nullptr, 0, &out));
}

// The serializer writes a matching checksum, so each case here must be refused by the range checks
// on the decoded fields alone.
TEST(ShaderContainerTest, RejectsOutOfRangeFieldsWithAValidChecksum) {
  struct Case {
    const char* name;
    std::function<void(ShaderContainer&)> corrupt;
  };
  // Location word 7 is one past the last of the seven words, and 2 falls inside the header. A
  // component count of 5 exceeds a four-component vector. CBV register 16 would map onto binding
  // 16, the first sampler binding in the mapping tested below.
  const Case cases[] = {
      {"stage", [](ShaderContainer& c) { c.stage = static_cast<ShaderStage>(9); }},
      {"not spirv", [](ShaderContainer& c) { c.spirv[0] = 0x12345678; }},
      {"short spirv", [](ShaderContainer& c) { c.spirv.resize(3); }},
      {"location word", [](ShaderContainer& c) { c.inputs[0].location_word = 7; }},
      {"location word in header", [](ShaderContainer& c) { c.inputs[0].location_word = 2; }},
      {"component count", [](ShaderContainer& c) { c.outputs[0].component_count = 5; }},
      {"component type", [](ShaderContainer& c) { c.outputs[0].component_type = ComponentType(4); }},
      {"register class", [](ShaderContainer& c) { c.resources[0].register_class = RegisterClass(4); }},
      {"srv register", [](ShaderContainer& c) { c.resources[1].register_index = 62; }},
      {"cbv register", [](ShaderContainer& c) { c.resources[0].register_index = 16; }},
      {"kind", [](ShaderContainer& c) { c.resources[0].kind = ResourceKind(7); }},
      {"long name", [](ShaderContainer& c) { c.resources[0].name.assign(5000, 'x'); }},
  };
  for (const Case& k : cases) {
    ShaderContainer c = Sample();
    k.corrupt(c);
    std::vector<uint8_t> bytes = SerializeShaderContainer(c);
    ShaderContainer out;
    std::string error;
    EXPECT_FALSE(ParseShaderContainer(bytes.data(), bytes.size(), &out, &error)) << k.name;
  }
}

TEST(ShaderContainerTest, MapsRegistersToFixedBindings) {
  // Traced from these values, CBV registers start at binding 0, samplers at 16 (3 -> 19), SRVs at
  // 32 (0 -> 32) and UAVs at 96 (2 -> 98). The descriptor set is the register space.
  EXPECT_EQ(VulkanBinding(RegisterClass::kCbv, 1), 1u);
  EXPECT_EQ(VulkanBinding(RegisterClass::kSampler, 3), 19u);
  EXPECT_EQ(VulkanBinding(RegisterClass::kSrv, 0), 32u);
  EXPECT_EQ(VulkanBinding(RegisterClass::kUav, 2), 98u);
  EXPECT_EQ(VulkanDescriptorSet(1), 1u);
}

TEST(ShaderContainerTest, FindsSemanticsIgnoringCase) {
  ShaderContainer c = Sample();
  // The semantic name matches regardless of case but must match in full, and the semantic index
  // must be equal. TEXCOORD with index 0 is absent, and POSITIONX does not match POSITION.
  ASSERT_NE(FindSignatureElement(c.inputs, "texcoord", 1), nullptr);
  EXPECT_EQ(FindSignatureElement(c.inputs, "TexCoord", 1)->location, 1u);
  EXPECT_EQ(FindSignatureElement(c.inputs, "TEXCOORD", 0), nullptr);
  EXPECT_EQ(FindSignatureElement(c.inputs, "POSITIONX", 0), nullptr);
}

}  // namespace
}  // namespace d3dcompiler
