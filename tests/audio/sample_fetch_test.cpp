/*
 * Checks FetchVoiceSample, which reads one channel of one frame from a voice's guest data as a
 * float, for 8- and 16-bit PCM and for kFormatXboxAdpcm blocks. Also checks CompletePacket, which
 * reports a finished or aborted stream packet back to the guest. ADPCM output is compared bit for
 * bit with ReferenceDecode, and the voice's two-slot block cache is checked through
 * adpcm_block_key. Voices come from the fixture's AddVoice and data from GuestBytes, so each
 * address passed is a guest address.
 */
#include "audio/sample_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/audio/audio_fixture.h"

namespace {

using namespace audio;

class SampleFetchTest : public audio_test::AudioTest {};

TEST_F(SampleFetchTest, PcmSamplesScaleExactly) {
  GuestVoice& v8 = AddVoice(0x100);
  v8.bits_per_sample = 8;
  v8.block_align = 1;
  const uint32_t bytes8 = GuestBytes({0x80, 0x00, 0xFF});
  struct Case {
    uint32_t frame;
    float expected;
  } cases8[] = {{0, 0.0f}, {1, -1.0f}, {2, 0.9921875f}};
  for (const Case& c : cases8) EXPECT_EQ(FetchVoiceSample(v8, bytes8, c.frame, 0), c.expected) << c.frame;

  GuestVoice& v16 = AddVoice(0x200);
  v16.channels = 2;
  v16.block_align = 4;
  const uint32_t bytes16 = GuestPcm16({-32768, 16384, 100, -200});
  // 16-bit samples scale by 1/32768, so -32768 gives exactly -1 and 16384 gives 0.5.
  EXPECT_EQ(FetchVoiceSample(v16, bytes16, 0, 0), -1.0f);
  EXPECT_EQ(FetchVoiceSample(v16, bytes16, 0, 1), 0.5f);
  // A channel beyond the voice's reads its last channel.
  EXPECT_EQ(FetchVoiceSample(v16, bytes16, 1, 3), -200.0f / 32768.0f);
}

TEST_F(SampleFetchTest, PcmReadsOutsideTheGuestSpaceGiveSilence) {
  GuestVoice& v = AddVoice(0x100);
  EXPECT_EQ(FetchVoiceSample(v, 0xFFFFFFFF, 0, 0), 0.0f);
}

// The standard IMA decoder, written out from the published tables.
std::vector<int16_t> ReferenceDecode(const std::vector<uint8_t>& block, uint32_t channels) {
  static const int steps[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
      31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
      130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
      544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
      2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
      9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  // This yields one header sample plus 64 decoded ones per channel, but the test compares only the
  // first 64 frames, since frame 64 already starts the next block in
  // AdpcmKeepsTheTwoMostRecentBlocks.
  std::vector<int16_t> out(65 * channels);
  for (uint32_t c = 0; c < channels; ++c) {
    // Each channel's 4-byte header holds the first sample as little-endian 16 bits and the start
    // index in its third byte.
    int sample = static_cast<int16_t>(block[4 * c] | (block[4 * c + 1] << 8));
    int index = std::min<int>(block[4 * c + 2], 88);
    out[c] = static_cast<int16_t>(sample);
    for (uint32_t t = 1; t <= 64; ++t) {
      const uint32_t g = (t - 1) / 8, k = (t - 1) % 8;
      // After the headers, codes come in groups of 8 per channel, 4 bytes each, interleaved
      // channel by channel within a group, low nibble first. Eight groups make 36 bytes per
      // channel in all.
      const uint8_t byte = block[4 * channels + (g * channels + c) * 4 + k / 2];
      const int code = k % 2 ? byte >> 4 : byte & 15;
      const int step = steps[index];
      int diff = step >> 3;
      if (code & 4) diff += step;
      if (code & 2) diff += step >> 1;
      if (code & 1) diff += step >> 2;
      // The sample is clamped to the 16-bit range and the index to 0..88 before the next code is
      // read.
      sample = std::clamp(code & 8 ? sample - diff : sample + diff, -32768, 32767);
      index = std::clamp(index + adjust[code & 7], 0, 88);
      out[t * channels + c] = static_cast<int16_t>(sample);
    }
  }
  return out;
}

TEST_F(SampleFetchTest, AdpcmWorkedExample) {
  std::vector<uint8_t> block(36, 0);
  block[0] = 1000 & 0xFF;
  block[1] = 1000 >> 8;
  block[4] = 0x07;  // code 7 then code 0 (at index 8, step 16)
  GuestVoice& v = AddVoice(0x100);
  v.format_tag = kFormatXboxAdpcm;
  const uint32_t base = GuestBytes(block);
  EXPECT_EQ(FetchVoiceSample(v, base, 0, 0), 1000.0f / 32768.0f);
  EXPECT_EQ(FetchVoiceSample(v, base, 1, 0), 1011.0f / 32768.0f);
  // Code 0 adds only step >> 3, and 16 >> 3 = 2, taking 1011 to 1013.
  EXPECT_EQ(FetchVoiceSample(v, base, 2, 0), 1013.0f / 32768.0f);
}

TEST_F(SampleFetchTest, AdpcmMatchesTheReferenceDecoderForEachChannelCount) {
  std::mt19937 random(7);
  for (uint32_t channels : {1u, 2u, 3u, 6u, 8u}) {
    std::vector<uint8_t> block(36 * channels);
    for (uint8_t& b : block) b = static_cast<uint8_t>(random());
    // Channel 0's start index of 200 checks the clamp to 88; the other channels get random valid
    // indexes.
    for (uint32_t c = 0; c < channels; ++c) block[4 * c + 2] = static_cast<uint8_t>(c == 0 ? 200 : random() % 89);
    GuestVoice& v = AddVoice(0x1000 + channels);
    v.format_tag = kFormatXboxAdpcm;
    v.channels = static_cast<uint16_t>(channels);
    const uint32_t base = GuestBytes(block);
    const std::vector<int16_t> expected = ReferenceDecode(block, channels);
    for (uint32_t t = 0; t < 64; ++t) {
      for (uint32_t c = 0; c < channels; ++c) {
        ASSERT_EQ(FetchVoiceSample(v, base, t, c), expected[t * channels + c] / 32768.0f)
            << channels << " channels, frame " << t << " channel " << c;
      }
    }
  }
}

TEST_F(SampleFetchTest, AdpcmKeepsTheTwoMostRecentBlocks) {
  GuestVoice& v = AddVoice(0x100);
  v.format_tag = kFormatXboxAdpcm;
  std::vector<uint8_t> data(36 * 3, 0);
  for (int b = 0; b < 3; ++b) data[36 * b] = static_cast<uint8_t>(10 * (b + 1));
  const uint32_t base = GuestBytes(data);
  EXPECT_EQ(FetchVoiceSample(v, base, 63, 0), 10.0f / 32768.0f);
  EXPECT_EQ(FetchVoiceSample(v, base, 64, 0), 20.0f / 32768.0f);
  // One mono block is 36 bytes, so frames 63 and 64 load block 0 and then block 1, and both stay
  // held.
  EXPECT_EQ(v.adpcm_block_key[1], base);
  EXPECT_EQ(v.adpcm_block_key[0], base + 36u);
  EXPECT_EQ(FetchVoiceSample(v, base, 63, 0), 10.0f / 32768.0f);  // both still held
  EXPECT_EQ(FetchVoiceSample(v, base, 64, 0), 20.0f / 32768.0f);
  // Block 0 was used less recently than block 1: the third block replaces it.
  EXPECT_EQ(FetchVoiceSample(v, base, 128, 0), 30.0f / 32768.0f);
  // Block 2 takes slot 1, which held block 0, while block 1 stays in slot 0.
  EXPECT_EQ(v.adpcm_block_key[1], base + 72u);
  EXPECT_EQ(v.adpcm_block_key[0], base + 36u);
}

TEST_F(SampleFetchTest, CompletedAndAbortedPacketsReportToTheGame) {
  const uint32_t words = GuestBytes({}, 16);
  GuestVoice& v = AddVoice(0x100);
  StreamPacket packet{0x1234, 4096, words, words + 4, 0, 4096};
  CompletePacket(v, packet, 0);
  // words receives the consumed byte count and words + 4 the status.
  EXPECT_EQ(kernel::ReadGuestU32(words), 4096u);
  EXPECT_EQ(kernel::ReadGuestU32(words + 4), 0u);

  packet.consumed = 0;
  CompletePacket(v, packet, kStatusAborted);
  EXPECT_EQ(kernel::ReadGuestU32(words), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(words + 4), kStatusAborted);
  // With no event and no callback, neither completion queues anything.
  EXPECT_TRUE(CompletionQueue().empty());
}

TEST_F(SampleFetchTest, PacketsQueueTheCallbackOrSignalTheirEvent) {
  std::shared_ptr<kernel::Object> event;
  const uint32_t handle = NewEvent(&event);
  GuestVoice& plain = AddVoice(0x100);
  CompletePacket(plain, {0, 16, 0, 0, handle, 16}, 0);
  // Without a callback, the fifth packet field is an event handle signalled on completion, and 0
  // means there is no event.
  EXPECT_EQ(event->signal_state, 1);
  CompletePacket(plain, {0, 16, 0, 0, 0, 16}, 0);  // no event: nothing to do

  GuestVoice& called = AddVoice(0x200);
  called.callback = 0x401000;
  called.callback_context = 77;
  // With a callback set, the same field is read as the packet context, and the completion is
  // queued carrying the voice key, the callback, both contexts and the status.
  CompletePacket(called, {0, 16, 0, 0, 5, 16}, kStatusAborted);
  ASSERT_EQ(CompletionQueue().size(), 1u);
  const PacketCompletion& c = CompletionQueue().front();
  EXPECT_EQ(c.stream, 0x200u);
  EXPECT_EQ(c.callback, 0x401000u);
  EXPECT_EQ(c.stream_context, 77u);
  EXPECT_EQ(c.packet_context, 5u);
  EXPECT_EQ(c.status, kStatusAborted);
}

}  // namespace
