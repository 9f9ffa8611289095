/*
 * Drives the vertex and pixel shader routines through guest memory, as translated code would, and
 * checks the objects they leave in the shader registries and in GlobalDeviceState. Vertex shaders
 * are created from a declaration and a program that Words copies into guest memory, and the handle
 * comes back through a guest out pointer. Selecting a handle copies the shader and its constants
 * into the device state. Pixel shaders come from a PixelShaderDef, or from a guest object pointing
 * at one, and selecting one writes its fields into method registers and render states. PackColor
 * is tested on its own for clamping and rounding.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/shader_module.h"
#include "tests/gpu/frontend/frontend_fixture.h"

namespace {

using namespace gpu;

// Passes a float through the word-sized argument list by its bit pattern.
uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

class ShaderObjectsTest : public frontend_test::FrontendTest {
 protected:
  uint32_t Words(const std::vector<uint32_t>& words) {
    const uint32_t at = Alloc(static_cast<uint32_t>(words.size() * 4));
    kernel::CopyToGuest(at, words.data(), words.size() * 4);
    return at;
  }

  // An empty vector is passed as a null guest address. The handle is whatever the routine writes
  // through out.
  uint32_t CreateVertexShader(const std::vector<uint32_t>& declaration, const std::vector<uint32_t>& program) {
    const uint32_t out = Alloc(4);
    Call(sub_004807B0, {declaration.empty() ? 0 : Words(declaration), program.empty() ? 0 : Words(program), out, 0});
    return kernel::ReadGuestU32(out);
  }
};

TEST_F(ShaderObjectsTest, DeclarationGivesAttributesStridesAndConstants) {
  const uint32_t handle = CreateVertexShader(
      {0x20000000, 0x40320000, 0x40400003, 0x50020000, 0x20000001, 0x40220007, 0x8400000A, F(1), F(2), F(3), F(4),
       F(5), F(6), F(7), F(8), 0xFFFFFFFF},
      {0x00012078, 1, 2, 3, 4});
  // at() throws if the handle is missing from the registry, which fails the test.
  const VertexShader& shader = *VertexShaders().at(handle);
  // Created handles are odd. The even 0x42 further down is kept as a raw handle with no shader
  // object.
  EXPECT_EQ(handle & 1, 1u);
  EXPECT_EQ(shader.attributes[0].stream, 0u);
  EXPECT_EQ(shader.attributes[0].type, 0x32u);
  EXPECT_EQ(shader.attributes[3].offset, 12u);
  EXPECT_EQ(shader.attributes[3].type, 0x40u);
  EXPECT_EQ(shader.attributes[7].stream, 1u);
  EXPECT_EQ(shader.attributes[7].offset, 0u);
  EXPECT_EQ(shader.attributes[1].stream, 0xFFFFFFFFu);
  EXPECT_EQ(shader.strides[0], 24u);
  EXPECT_EQ(shader.strides[1], 8u);
  // The eight floats after 0x8400000A become two four-float constants at registers 10 and 11.
  // Selecting the shader copies them into vertex_constants, so register 10 starts with 1.0.
  ASSERT_EQ(shader.constants.size(), 2u);
  EXPECT_EQ(shader.constants[1].reg, 11u);
  EXPECT_EQ(shader.constants[1].value[3], 8.0f);
  EXPECT_EQ(shader.program, (std::vector<uint32_t>{1, 2, 3, 4}));
  // The first program word is a header: its low 16 bits become program_type and the four words
  // after it the program.
  EXPECT_EQ(shader.program_type, 0x2078u);

  const uint32_t second = CreateVertexShader({0xFFFFFFFF}, {});
  EXPECT_NE(second, handle);
  EXPECT_EQ(second & 1, 1u);

  Call(sub_004812F0, {handle});
  EXPECT_EQ(GlobalDeviceState().vertex_shader.get(), &shader);
  EXPECT_EQ(GlobalDeviceState().vertex_constants[10][0], 1.0f);
  Call(sub_004812F0, {0x0042});
  EXPECT_FALSE(GlobalDeviceState().vertex_shader);
  EXPECT_EQ(GlobalDeviceState().vertex_shader_handle, 0x42u);
}

TEST_F(ShaderObjectsTest, ProgramReadBackNeedsRoom) {
  const uint32_t handle = CreateVertexShader({}, {0x00022078, 1, 2, 3, 4, 5, 6, 7, 8});
  const uint32_t size = Alloc(4);
  const uint32_t buffer = Alloc(64);
  kernel::WriteGuestU32(size, 8);
  // A 32-byte buffer (size 8 words) is too small, so the routine fails and writes the needed 36
  // bytes back into size: the header plus eight program words. A second call with that size
  // succeeds.
  EXPECT_EQ(Call(sub_00481770, {handle, buffer, size}), 0x88760867u);
  EXPECT_EQ(kernel::ReadGuestU32(size), 36u);
  EXPECT_EQ(Call(sub_00481770, {handle, buffer, size}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(buffer), 0x00022078u);
  EXPECT_EQ(kernel::ReadGuestU32(buffer + 32), 8u);
  // An unknown handle returns success with a size of 0. The routine in the next line deletes the
  // shader from the registry.
  EXPECT_EQ(Call(sub_00481770, {0x1235, buffer, size}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(size), 0u);
  Call(sub_004811E0, {handle});
  EXPECT_EQ(VertexShaders().count(handle), 0u);
}

TEST_F(ShaderObjectsTest, SelectingFromProgramMemoryStopsAtTheEndFlag) {
  const uint32_t handle = CreateVertexShader({0x20000000, 0x40320000, 0xFFFFFFFF}, {});
  // Words are loaded at slot 5. Selecting from that slot keeps the declaration's stride of 12,
  // takes its program from the loaded words up to and including the 1, and leaves out the 20, 21,
  // 22 that follow.
  Call(sub_00480F20, {Words({0x00020000, 10, 11, 12, 1, 20, 21, 22, 0}), 5});
  Call(sub_00480F90, {handle, 5});
  std::shared_ptr<VertexShader> selected = GlobalDeviceState().vertex_shader;
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->program, (std::vector<uint32_t>{10, 11, 12, 1}));
  EXPECT_EQ(selected->program_type, 0x2078u);
  EXPECT_EQ(selected->strides[0], 12u);
  EXPECT_EQ(GlobalDeviceState().vertex_shader_handle, handle);
  // Handle 0 leaves the current shader selected.
  Call(sub_00480F90, {0, 5});
  EXPECT_EQ(GlobalDeviceState().vertex_shader, selected);
  // A slot past the memory selects an empty program; a huge slot loads nothing.
  Call(sub_00480F20, {Words({0x00010000, 1, 2, 3, 4}), 500});
}

TEST_F(ShaderObjectsTest, VertexConstantSettersStopAt191) {
  float values[16][4];
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 4; ++j) values[i][j] = static_cast<float>(i * 4 + j);
  }
  const uint32_t address = Alloc(sizeof values);
  kernel::CopyToGuest(address, values, sizeof values);
  // Starting at register 190, only registers 190 and 191 are written, though more are supplied.
  // Register 191 gets the second vector, whose last float is 1 × 4 + 3 = 7, and 189 stays 0.
  ctx.ecx = 190;
  ctx.edx = address;
  Call(sub_00480A70, {64});
  EXPECT_EQ(GlobalDeviceState().vertex_constants[191][3], 7.0f);
  EXPECT_EQ(GlobalDeviceState().vertex_constants[189][0], 0.0f);
  ctx.ecx = 192;
  ctx.edx = address;
  Call(sub_00480970, {}, 0);
  ctx.ecx = 4;
  ctx.edx = address;
  // Starting at 4, this routine fills registers 4 to 7 from the sixteen floats; the last one is
  // 15.
  Call(sub_004809C0, {}, 0);
  EXPECT_EQ(GlobalDeviceState().vertex_constants[7][3], 15.0f);
}

TEST_F(ShaderObjectsTest, PixelShadersFillTheCombinerRegisters) {
  PixelShaderDef def{};
  def.alpha_inputs[2] = 0xA2;
  def.rgb_outputs[0] = 0xB0;
  def.texture_modes = 0x1234;
  def.constant_mappings[0] = 0x00000010;  // stage 1 takes pixel constant 1
  def.constant_mappings[2] = 0x90;        // final constant 1 names constant 9
  const uint32_t definition = Alloc(sizeof def);
  kernel::WriteGuest(definition, def);
  const uint32_t out = Alloc(4);
  Call(sub_004819E0, {definition, out});
  const uint32_t handle = kernel::ReadGuestU32(out);
  Call(sub_00481E90, {handle});
  const DeviceState& state = GlobalDeviceState();
  // Selecting the shader copies its definition into methods 0x0268 and 0x1E40, render state 136,
  // and the guest word at 0x49A210.
  EXPECT_EQ(state.Method(0x0268), 0xA2u);
  EXPECT_EQ(state.Method(0x1E40), 0xB0u);
  EXPECT_EQ(state.render_states[136], 0x1234u);
  EXPECT_EQ(kernel::ReadGuestU32(0x49A210), 0x1234u);

  const uint32_t constants = Alloc(32);
  kernel::CopyToGuest(constants, std::vector<float>{1.5f, 0.5f, -1.0f, 1.0f, 0, 0, 0, 0}.data(), 32);
  // Pixel constant 1 is packed with PackColor into method 0x0A64, and the whole second dirty word
  // is marked.
  Call(sub_00482090, {1, constants, 1});
  EXPECT_EQ(state.Method(0x0A64), 0xFFFF8000u);
  EXPECT_EQ(GlobalDirtyMask().words[1].load(), ~uint64_t{0});
  const uint32_t before = state.Method(0x1E24);
  // Constant 9 changes pixel_constants but leaves method 0x1E24 unchanged.
  Call(sub_00482090, {9, constants, 1});
  EXPECT_EQ(state.Method(0x1E24), before);
  EXPECT_EQ(state.pixel_constants[9][0], 1.5f);

  Call(sub_00481E90, {0});
  EXPECT_FALSE(state.pixel_shader);
  Call(sub_00481A30, {handle});
  EXPECT_EQ(PixelShaders().count(handle), 0u);
}

TEST_F(ShaderObjectsTest, GuestPixelShaderObjectsAreRebuiltWhenChanged) {
  PixelShaderDef def{};
  def.combiner_count = 1;
  const uint32_t definition = Alloc(sizeof def);
  kernel::WriteGuest(definition, def);
  const uint32_t object = Alloc(16);
  // The guest object holds a pointer to its definition at +8.
  kernel::WriteGuestU32(object + 8, definition);
  Call(sub_00481E90, {object});
  std::shared_ptr<PixelShader> first = GlobalDeviceState().pixel_shader;
  Call(sub_00481E90, {object});
  // Selecting the same unchanged object keeps the same built shader. After the definition word at
  // +212 is changed to 2, selecting builds a new one, and 2 reaches method 0x1E60.
  EXPECT_EQ(GlobalDeviceState().pixel_shader, first);
  kernel::WriteGuestU32(definition + 212, 2);
  Call(sub_00481E90, {object});
  EXPECT_NE(GlobalDeviceState().pixel_shader, first);
  EXPECT_EQ(GlobalDeviceState().Method(0x1E60), 2u);
}

TEST(PackColorTest, ClampsAndRounds) {
  // Channels are clamped to 0–1, scaled by 255, rounded half up, and packed as alpha, red, green,
  // blue from the top byte. For {0.25, 1, 0.1, 0.5}: alpha 127.5 → 0x80, red 63.75 → 0x40, green
  // 0xFF, blue 25.5 → 0x1A.
  EXPECT_EQ(PackColor({1.5f, 0.5f, -1.0f, 1.0f}), 0xFFFF8000u);
  EXPECT_EQ(PackColor({0.0f, 0.0f, 0.0f, 0.0f}), 0u);
  EXPECT_EQ(PackColor({0.25f, 1.0f, 0.1f, 0.5f}), 0x8040FF1Au);
}

}  // namespace
