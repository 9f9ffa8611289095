/*
 * Checks MillibelsToGain, which turns millibels into a linear gain with silence at -10000. Also
 * checks ReadMixBins, which fills a voice's bins from a guest list holding a count and a pointer
 * to bin and volume pairs.
 */
#include "audio/voices.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/audio/audio_fixture.h"

namespace {

using namespace audio;

class VoicesTest : public audio_test::AudioTest {};

TEST_F(VoicesTest, MillibelsToGain) {
  EXPECT_EQ(MillibelsToGain(-10000), 0.0f);
  EXPECT_EQ(MillibelsToGain(-9999), std::pow(10.0f, -9999.0f / 2000.0f));
  EXPECT_EQ(MillibelsToGain(0), 1.0f);
  // -600 mB is 10^-0.3, about 0.501 of full amplitude.
  EXPECT_EQ(MillibelsToGain(-600), std::pow(10.0f, -0.3f));
}

TEST_F(VoicesTest, MixBinListReadsAtMostEightPairsModulo32) {
  std::vector<uint8_t> pairs;
  for (uint32_t i = 0; i < 10; ++i) {
    // Pair 0 names bin 33 at -10000 mB, and pair i names bin i + 1 at -100 × i mB.
    const uint32_t bin = i == 0 ? 33 : i + 1;
    const int32_t volume = i == 0 ? -10000 : -100 * static_cast<int32_t>(i);
    for (int b = 0; b < 4; ++b) pairs.push_back(static_cast<uint8_t>(bin >> (8 * b)));
    for (int b = 0; b < 4; ++b) pairs.push_back(static_cast<uint8_t>(static_cast<uint32_t>(volume) >> (8 * b)));
  }
  const uint32_t array = GuestBytes(pairs);
  const uint32_t list = GuestBytes({10, 0, 0, 0, uint8_t(array), uint8_t(array >> 8), uint8_t(array >> 16),
                                    uint8_t(array >> 24)});
  GuestVoice& v = AddVoice(0x100);
  // Only 8 of the 10 pairs are read and bin numbers wrap modulo 32, so pair 0 lands on bin 1;
  // gains are indexed by bin number.
  ReadMixBins(v, list);
  EXPECT_EQ(v.bin_count, 8);
  EXPECT_EQ(v.bins[0], 1);
  EXPECT_EQ(v.bin_gain[1], 0.0f);
  EXPECT_EQ(v.bin_volume_mb[1], -10000);
  EXPECT_EQ(v.bins[7], 8);
  EXPECT_EQ(v.bin_gain[8], MillibelsToGain(-700));
  EXPECT_EQ(v.bin_gain[9], 1.0f);  // pair 8 is not read

  kernel::WriteGuestU32(list, 0);
  ReadMixBins(v, list);
  EXPECT_EQ(v.bin_count, 0);
  ReadMixBins(v, 0);
  EXPECT_EQ(v.bin_count, 0);
}

}  // namespace
