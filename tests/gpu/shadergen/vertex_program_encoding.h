/*
 * Packs the fields of one vertex-program instruction into four 32-bit words and concatenates
 * instructions into a program. Tests can then build translator inputs field by field instead of
 * writing hex. The operand helpers give full xyzw swizzles, and PositionDot and UsualTransform
 * assemble the position transform that the clip-depth tests look for.
 */
#pragma once

// Builds NV2A vertex-program instruction words from their fields.

#include <array>
#include <cstdint>
#include <vector>

namespace gpu::test {

// Operand source selector values; zero, the VpOperand default, is left unnamed.
enum : unsigned { kSrcTemp = 1, kSrcInput = 2, kSrcConst = 3 };

struct VpOperand {
  unsigned source = 0;
  unsigned negate = 0;
  unsigned temp = 0;
  // Each entry is a 2-bit component index, 0 to 3 for x to w, so {3,2,1,0} reads as wzyx.
  unsigned swizzle[4] = {0, 1, 2, 3};
};

struct VpInstruction {
  unsigned ilu = 0, mac = 0, constant = 0, input = 0;
  VpOperand a, b, c;
  unsigned mac_mask = 0, temp = 0, ilu_mask = 0, out_mask = 0, out_select = 0, out_address = 0,
           out_source = 0, relative = 0, end = 0;
};

// Word 0 stays zero. C's 4-bit temp index straddles two words: its high two bits sit at the bottom
// of word 2 and its low two at the top of word 3. Fields are shifted without masking, so an
// oversized value spills into its neighbours.
inline std::array<uint32_t, 4> Encode(const VpInstruction& i) {
  std::array<uint32_t, 4> w{};
  w[1] = i.ilu << 25 | i.mac << 21 | i.constant << 13 | i.input << 9 | i.a.negate << 8 | i.a.swizzle[0] << 6 |
         i.a.swizzle[1] << 4 | i.a.swizzle[2] << 2 | i.a.swizzle[3];
  w[2] = i.a.temp << 28 | i.a.source << 26 | i.b.negate << 25 | i.b.swizzle[0] << 23 | i.b.swizzle[1] << 21 |
         i.b.swizzle[2] << 19 | i.b.swizzle[3] << 17 | i.b.temp << 13 | i.b.source << 11 | i.c.negate << 10 |
         i.c.swizzle[0] << 8 | i.c.swizzle[1] << 6 | i.c.swizzle[2] << 4 | i.c.swizzle[3] << 2 | i.c.temp >> 2;
  w[3] = (i.c.temp & 3u) << 30 | i.c.source << 28 | i.mac_mask << 24 | i.temp << 20 | i.ilu_mask << 16 |
         i.out_mask << 12 | i.out_select << 11 | i.out_address << 3 | i.out_source << 2 | i.relative << 1 | i.end;
  return w;
}

inline std::vector<uint32_t> Program(std::initializer_list<VpInstruction> instructions) {
  std::vector<uint32_t> words;
  for (const VpInstruction& i : instructions) {
    for (uint32_t word : Encode(i)) words.push_back(word);
  }
  return words;
}

inline VpOperand Temp(unsigned n) { return {kSrcTemp, 0, n, {0, 1, 2, 3}}; }
inline VpOperand Input() { return {kSrcInput, 0, 0, {0, 1, 2, 3}}; }
inline VpOperand Const() { return {kSrcConst, 0, 0, {0, 1, 2, 3}}; }

// dp4 of v0 with c[row] into the given component of the position temporary.
inline VpInstruction PositionDot(unsigned row, unsigned mask) {
  VpInstruction i;
  i.mac = 7;
  i.a = Input();
  i.b = Const();
  i.constant = row;
  // Temp 12 reads back as oPos in translated operands.
  i.temp = 12;
  i.mac_mask = mask;
  return i;
}

// The usual transform: four dp4 rows, then the guest's own viewport scale
// (c[58]) and offset (c[59]) into oPos.xyz.
inline std::vector<uint32_t> UsualTransform() {
  VpInstruction scale;
  scale.mac = 2;
  scale.a = Temp(12);
  scale.b = Const();
  scale.constant = 58;
  scale.temp = 12;
  // Mask 0xE covers xyz, so the scale leaves the w row untouched.
  scale.mac_mask = 0xE;
  VpInstruction offset;
  offset.mac = 4;
  offset.a = Temp(12);
  offset.b = Temp(1);
  offset.c = Const();
  offset.constant = 59;
  // The offset instruction writes only output address 0 (oPos) through out_mask 0xE and has no
  // mac_mask, so R12 itself is not changed. Its end bit finishes the program.
  offset.out_select = 1;
  offset.out_address = 0;
  offset.out_mask = 0xE;
  offset.end = 1;
  return Program({PositionDot(96, 8), PositionDot(97, 4), PositionDot(98, 2), PositionDot(99, 1), scale, offset});
}

}  // namespace gpu::test
