/*
 * Tests the voice mixer through MixVoices, which renders six float speaker channels per frame from
 * the voices in the test voice map. Helpers build PCM voices in guest memory, run a mix and read
 * back voice state such as position, playing and signalled events. Cases cover channel routing,
 * skipped voices, gain ramps, resampling, buffer ends and loops, streams, 3D spatialisation with
 * inter-ear delay, and bit-exact hashes of whole mixes. Several tests mix more than once, because
 * a gain ramps from its value on the previous call.
 */
#include "audio/mixer.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

#include "audio/sample_fetch.h"
#include "tests/audio/audio_fixture.h"

namespace {

using namespace audio;

class MixerTest : public audio_test::AudioTest {
 protected:
  std::vector<float> Mix(uint32_t frames = 480) {
    // The -99 fill makes any slot that MixVoices leaves unwritten fail an equality check.
    std::vector<float> out(frames * 6, -99.0f);
    MixVoices(out.data(), frames);
    return out;
  }

  // `frames` frames in which channel c holds (c + 1) / 32.
  std::vector<int16_t> ConstantFrames(uint32_t channels, uint32_t frames) {
    std::vector<int16_t> samples(channels * frames);
    for (uint32_t i = 0; i < frames; ++i) {
      // A sample of 1024 (c + 1) is (c + 1) / 32 of the 16-bit full scale, matching Level; the
      // same scaling makes 16384 read as 0.5 elsewhere.
      for (uint32_t c = 0; c < channels; ++c) samples[i * channels + c] = static_cast<int16_t>(1024 * (c + 1));
    }
    return samples;
  }

  static float Level(uint32_t channel) { return static_cast<float>(channel + 1) / 32.0f; }
};

TEST_F(MixerTest, ChannelsReachTheirBins) {
  struct Case {
    const char* name;
    uint16_t channels;
    std::vector<uint8_t> bins;
    int32_t bin_mb;
    std::array<int, 6> source;  // channel heard on each speaker, -1 for none
  } cases[] = {
      {"mono", 1, {}, 0, {0, 0, -1, -1, -1, -1}},
      {"stereo", 2, {}, 0, {0, 1, -1, -1, -1, -1}},
      {"six", 6, {}, 0, {0, 1, 2, 3, 4, 5}},
      {"eight", 8, {}, 0, {0, 3, 4, 7, -1, -1}},
      {"stereo on one bin", 2, {0}, 0, {0, -1, -1, -1, -1, -1}},
      {"mono on bin 3 only", 1, {3}, -600, {0, 0, -1, -1, -1, -1}},
      {"mono on bins 0 and 10", 1, {0, 10}, 0, {0, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    // Each case rebuilds the voice map, so a voice from one case cannot sound in the next.
    ResetVoicesForTest();
    GuestVoice& v = PcmVoice(0x100, ConstantFrames(c.channels, 512), c.channels);
    v.bin_count = static_cast<uint8_t>(c.bins.size());
    for (size_t i = 0; i < c.bins.size(); ++i) {
      v.bins[i] = c.bins[i];
      // bin_gain is indexed by bin number rather than by list slot, and only the listed bins
      // receive the case's gain.
      v.bin_gain[c.bins[i]] = MillibelsToGain(c.bin_mb);
    }
    // The expected factor comes from the same MillibelsToGain call, so the check does not rely on
    // its formula.
    const float gain = MillibelsToGain(c.bin_mb);
    const std::vector<float> out = Mix();
    // Frames 0 and 479 check both ends of the default 480-frame call.
    for (uint32_t frame : {0u, 479u}) {
      for (int k = 0; k < 6; ++k) {
        const float expected = c.source[k] < 0 ? 0.0f : gain * Level(c.source[k]);
        EXPECT_EQ(out[frame * 6 + k], expected) << c.name << " frame " << frame << " speaker " << k;
      }
    }
  }
}

TEST_F(MixerTest, VoicesThatDoNotPlayAreSkipped) {
  // Each voice is blocked by a different flag (paused, waiting on sync, not playing), so every
  // output sample must be zero.
  PcmVoice(0x100, ConstantFrames(1, 512)).paused = 1;
  PcmVoice(0x200, ConstantFrames(1, 512)).sync_wait = 1;
  PcmVoice(0x300, ConstantFrames(1, 512)).playing = 0;
  const std::vector<float> out = Mix();
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
}

TEST_F(MixerTest, NonFiniteGainsAreSilenced) {
  // A NaN volume must not spread into the output; the mixer writes zeros instead.
  PcmVoice(0x100, ConstantFrames(1, 512)).volume = std::nanf("");
  const std::vector<float> out = Mix();
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
}

// An image with one effect that is not recognised: effects are loaded.
void LoadOneUnknownEffect() {
  // 2072 header bytes, 8 for the count and marker words, one 32-byte descriptor and one 8-byte key
  // entry; byte 2072 sets the effect count to 1 with counts A and B zero.
  std::vector<uint8_t> image(2072 + 8 + 32 + 8, 0);
  image[2072] = 1;
  ASSERT_NE(LoadEffectsImage(image, "test", 0), 0u);
  ASSERT_TRUE(EffectsLoadedFlag());
}

TEST_F(MixerTest, BinHeadroomAppliesOnlyWhileEffectsAreLoaded) {
  // Mono 16384 is 0.5 of full scale and, without effects, reaches speakers 0 and 1 unchanged.
  PcmVoice(0x100, std::vector<int16_t>(512, 16384));
  EXPECT_EQ(Mix()[0], 0.5f);
  LoadOneUnknownEffect();
  // With mix_gain_state_valid cleared, frame 0 is compared directly against the halved level
  // rather than a ramp towards it.
  AddVoice(0x100).mix_gain_state_valid = 0;
  const std::vector<float> out = Mix();
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[1], 0.25f);
}

TEST_F(MixerTest, PlaybackRateMovesThePosition) {
  struct Case {
    uint32_t sample_rate, frequency;
    double position;
  } cases[] = {{24000, 0, 240.0}, {48000, 0, 480.0}, {48000, 96000, 960.0}, {22050, 0, 480 * 22050 / 48000.0}};
  for (const Case& c : cases) {
    ResetVoicesForTest();
    GuestVoice& v = PcmVoice(0x100, std::vector<int16_t>(2048, 0));
    v.sample_rate = c.sample_rate;
    v.frequency = c.frequency;
    Mix();
    EXPECT_NEAR(AddVoice(0x100).position, c.position, 1e-9) << c.sample_rate << " " << c.frequency;
  }
}

TEST_F(MixerTest, InterpolatesBetweenSourceFrames) {
  // At half rate the step is 0.5 source frames: frame 1 lies halfway between 0 and 0.5 (0.25),
  // frame 2 lands on 0.5, and frame 3 averages 0.5 and -0.5 to 0.
  GuestVoice& v = PcmVoice(0x100, {0, 16384, -16384, 0, 0});
  v.sample_rate = 24000;
  const std::vector<float> out = Mix(4);
  const float expected[4] = {0.0f, 0.25f, 0.5f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[6 * i], expected[i]) << i;
}

TEST_F(MixerTest, GainChangesRampOverOneCall) {
  PcmVoice(0x100, std::vector<int16_t>(2048, 16384));
  EXPECT_EQ(Mix()[0], 0.5f);  // no ramp on the first call
  AddVoice(0x100).volume = 0.5f;
  const std::vector<float> out = Mix();
  // The gain moves 1/480 of the way from 1.0 to 0.5 per frame and takes one step before frame 0,
  // so frame 479 reaches 0.5 and outputs 0.25.
  const float step = (0.5f - 1.0f) * (1.0f / 480.0f);
  EXPECT_EQ(out[0], (1.0f + step) * 0.5f);
  EXPECT_NEAR(out[6 * 479], 0.25f, 1e-5);
  // Once the ramp is complete, the next call starts at the new gain.
  EXPECT_EQ(Mix()[0], 0.25f);
}

TEST_F(MixerTest, BufferEndStopsAndFiresStopNotifications) {
  std::shared_ptr<kernel::Object> stop, start;
  GuestVoice& v = PcmVoice(0x100, std::vector<int16_t>(100, 16384));
  // Both the stop notification and the byte-0 notification must fire when the 100-frame buffer
  // runs out within a 480-frame call.
  v.notifications = {{kNotifyAtStop, NewEvent(&stop)}, {0, NewEvent(&start)}};
  const std::vector<float> out = Mix();
  const GuestVoice& after = AddVoice(0x100);
  EXPECT_EQ(after.playing, 0);
  // Stopping resets the position to 0, and the frames after the end are written as silence.
  EXPECT_EQ(after.position, 0.0);
  EXPECT_EQ(stop->signal_state, 1);
  EXPECT_EQ(start->signal_state, 1);
  EXPECT_EQ(out[6 * 99], 0.5f);
  EXPECT_EQ(out[6 * 100], 0.0f);
}

TEST_F(MixerTest, LoopingBufferWithAnEmptyLoopStopsAtOnce) {
  std::shared_ptr<kernel::Object> stop;
  GuestVoice& v = PcmVoice(0x100, std::vector<int16_t>(100, 16384));
  v.looping = 1;
  // loop_bytes 0 makes the loop region empty, so the voice stops before producing frame 0.
  v.loop_bytes = 0;
  v.notifications = {{kNotifyAtStop, NewEvent(&stop)}};
  EXPECT_EQ(Mix()[0], 0.0f);
  EXPECT_EQ(AddVoice(0x100).playing, 0);
  EXPECT_EQ(stop->signal_state, 1);
}

TEST_F(MixerTest, LoopingBufferWrapsAndRefiresItsNotifications) {
  std::shared_ptr<kernel::Object> at_zero, at_stop;
  GuestVoice& v = PcmVoice(0x100, std::vector<int16_t>(100, 16384));
  v.looping = 1;
  v.notifications = {{0, NewEvent(&at_zero)}, {kNotifyAtStop, NewEvent(&at_stop)}};
  Mix(1);
  EXPECT_EQ(at_zero->signal_state, 1);  // the cursor moved past byte 0
  at_zero->signal_state = 0;
  const std::vector<float> out = Mix(479);
  EXPECT_EQ(at_zero->signal_state, 1);
  EXPECT_EQ(at_stop->signal_state, 0);
  EXPECT_EQ(AddVoice(0x100).playing, 1);
  // 1 + 479 = 480 frames through a 100-frame loop leaves position 480 mod 100 = 80; a looping
  // voice never fires its stop notification.
  EXPECT_EQ(AddVoice(0x100).position, 80.0);
  EXPECT_EQ(out[6 * 478], 0.5f);
}

// Buffer voices without notifications take the short frame loops; a stop
// notification sends the same voice through the general one, which must
// give the same bits, positions and playing flags, across region ends,
// loop wraps and moving 3D voices.
TEST_F(MixerTest, ShortFrameLoopsMatchTheGeneralPath) {
  struct Case {
    const char* name;
    uint16_t channels;
    bool adpcm, three_d, looping;
    uint32_t loop_start_frame, sample_rate, frequency, data_frames;
  } cases[] = {
      {"pcm mono stops", 1, false, false, false, 0, 44100, 0, 301},
      {"pcm mono loops", 1, false, false, true, 37, 22050, 0, 150},
      {"pcm mono 3d loops", 1, false, true, true, 0, 44100, 0, 200},
      {"pcm mono fast loops", 1, false, false, true, 5, 48000, 72000, 77},
      {"pcm stereo loops", 2, false, false, true, 10, 32000, 0, 123},
      {"adpcm mono loops", 1, true, false, true, 64, 44100, 0, 320},
      {"adpcm mono 3d loops", 1, true, true, true, 0, 48000, 0, 128},
      {"adpcm stereo stops", 2, true, false, false, 0, 22050, 0, 192},
  };
  std::vector<uint8_t> noise(16 * 1024);
  uint32_t x = 3;
  // A linear congruential generator keeping the top byte makes the data identical on every run.
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  const uint32_t data = GuestBytes(noise);
  auto run = [&](const Case& c, bool general) {
    ResetVoicesForTest();
    GuestVoice& v = AddVoice(0x100);
    v.channels = c.channels;
    v.format_tag = c.adpcm ? kFormatXboxAdpcm : kFormatPcm;
    v.block_align = static_cast<uint16_t>(2 * c.channels);
    // ADPCM takes 36 bytes per channel for each block of kAdpcmFramesPerBlock frames, while PCM
    // takes block_align bytes per frame.
    const uint32_t frame_bytes = c.adpcm ? 36 * c.channels : v.block_align;
    const uint32_t unit = c.adpcm ? kAdpcmFramesPerBlock : 1;
    v.data_address = data;
    // Frame counts round down to whole units, so 77 mono PCM frames give 154 bytes.
    v.data_bytes = v.play_bytes = c.data_frames / unit * frame_bytes;
    v.loop_start = c.loop_start_frame / unit * frame_bytes;
    v.loop_bytes = v.play_bytes - v.loop_start;
    v.looping = c.looping;
    v.sample_rate = c.sample_rate;
    v.frequency = c.frequency;
    v.playing = 1;
    v.is_3d = c.three_d;
    v.position_3d[0] = 3.0f;
    v.position_3d[2] = 1.0f;
    if (general) v.notifications = {{kNotifyAtStop, NewEvent()}};
    std::vector<uint64_t> seen;
    for (uint32_t frames : {480u, 200u, 480u}) {
      for (float sample : Mix(frames)) seen.push_back(std::bit_cast<uint32_t>(sample));
      const GuestVoice& after = AddVoice(0x100);
      // The position goes in as its full 64 bits, so any drift in the double is caught.
      seen.push_back(std::bit_cast<uint64_t>(after.position));
      seen.push_back(after.playing);
      AddVoice(0x100).position_3d[0] -= 2.5f;  // the gains and the delay ramp
    }
    return seen;
  };
  for (const Case& c : cases) EXPECT_EQ(run(c, false), run(c, true)) << c.name;
}

TEST_F(MixerTest, AdpcmNotificationsFireAtBlockBoundaries) {
  std::shared_ptr<kernel::Object> event;
  GuestVoice& v = AddVoice(0x100);
  v.format_tag = kFormatXboxAdpcm;
  // Four 36-byte blocks; the notification at byte 36 marks the start of block 1.
  v.data_address = GuestBytes(std::vector<uint8_t>(36 * 4, 0));
  v.data_bytes = v.play_bytes = 36 * 4;
  v.playing = 1;
  v.notifications = {{36, NewEvent(&event)}};
  Mix(64);
  EXPECT_EQ(event->signal_state, 0);  // byte cursor is at 36 only now
  // The second call moves the cursor past byte 36, which fires the event.
  Mix(64);
  EXPECT_EQ(event->signal_state, 1);
}

TEST_F(MixerTest, StreamsConsumePacketsAndRunDry) {
  for (bool ending : {false, true}) {
    ResetVoicesForTest();
    // Each packet gets two guest words; after mixing, each packet's first word is expected to read
    // 200, its byte length.
    const uint32_t words = GuestBytes({}, 16);
    GuestVoice& v = AddVoice(0x100);
    v.is_stream = 1;
    v.stream_running = 1;
    v.stream_ending = ending;
    // 100 frames at +0.5 followed by 100 at -0.5, so the stream runs dry at frame 200 and outputs
    // silence after it.
    v.packets.push_back({GuestPcm16(std::vector<int16_t>(100, 16384)), 200, words, words + 4, 0, 0});
    v.packets.push_back({GuestPcm16(std::vector<int16_t>(100, -16384)), 200, words + 8, words + 12, 0, 0});
    const std::vector<float> out = Mix();
    EXPECT_EQ(out[6 * 99], 0.5f);
    EXPECT_EQ(out[6 * 100], -0.5f);
    EXPECT_EQ(out[6 * 200], 0.0f);
    EXPECT_EQ(kernel::ReadGuestU32(words), 200u);
    EXPECT_EQ(kernel::ReadGuestU32(words + 8), 200u);
    const GuestVoice& after = AddVoice(0x100);
    EXPECT_TRUE(after.packets.empty());
    EXPECT_EQ(after.position, 0.0);
    // Running dry clears stream_running only when stream_ending is set; otherwise it stays 1.
    EXPECT_EQ(after.stream_running, ending ? 0 : 1) << ending;
  }
}

TEST_F(MixerTest, Spatialise) {
  struct Case {
    const char* name;
    float x, y, z;
    float min_d, max_d;
    bool mute_at_max, surround;
    std::vector<float> curve;
    float overall, front, back, azimuth;
  } cases[] = {
      {"at the listener", 0, 0, 0, 1, 1e9f, false, false, {}, 1, 1, 0, 0},
      {"inverse distance", 0, 0, 4, 1, 1e9f, false, false, {}, 0.25f, 1, 0, 0},
      {"min distance 0", 0, 0, 5, 0, 1e9f, false, false, {}, 0, 1, 0, 0},
      {"muted at max", 0, 0, 10, 1, 10, true, false, {}, 0, 1, 0, 0},
      {"max equals min", 0, 0, 10, 10, 10, true, false, {}, 1, 1, 0, 0},
      {"rolloff curve", 0, 0, 3, 1, 5, false, false, {0.5f, 0.25f}, 0.5f, 1, 0, 0},
      {"right", 2, 0, 0, 2, 1e9f, false, false, {}, 1, 1, 0, 90},
      {"left", -2, 0, 0, 2, 1e9f, false, false, {}, 1, 1, 0, -90},
      {"behind, surround", 0, 0, -2, 2, 1e9f, false, true, {}, 1, 0, 1, 180},
      {"side, surround", 2, 0, 0, 2, 1e9f, false, true, {}, 1, std::sqrt(0.5f), std::sqrt(0.5f), 90},
      {"here, surround", 0, 0, 0, 1, 1e9f, false, true, {}, 1, std::sqrt(0.5f), std::sqrt(0.5f), 0},
  };
  // Inverse distance gives min_d / d, for example 1 / 4 = 0.25; azimuth is in degrees, with +x at
  // 90 and -z at 180; with surround, a side or centred source puts sqrt(0.5) on both front and
  // back.
  for (const Case& c : cases) {
    // The surround flag changes the front/back split; the second flag stays false.
    StoreOutputFlags(c.surround, false);
    GuestVoice v;
    v.position_3d[0] = c.x;
    v.position_3d[1] = c.y;
    v.position_3d[2] = c.z;
    v.min_distance = c.min_d;
    v.max_distance = c.max_d;
    v.mute_at_max_distance = c.mute_at_max;
    v.rolloff_curve = c.curve;
    const SpatialGains sp = Spatialise(v);
    EXPECT_FLOAT_EQ(sp.overall, c.overall) << c.name;
    EXPECT_FLOAT_EQ(sp.front, c.front) << c.name;
    EXPECT_FLOAT_EQ(sp.back, c.back) << c.name;
    EXPECT_FLOAT_EQ(sp.azimuth, c.azimuth) << c.name;
    // Every case lies in the horizontal plane, so elevation must be 0.
    EXPECT_EQ(sp.elevation, 0.0f) << c.name;
  }
}

TEST_F(MixerTest, CentreShareForAVoiceWhoseFifthBinIsTheCentre) {
  GuestVoice v;
  v.position_3d[2] = 0.5f;
  v.bin_count = 5;
  v.bins = {0, 1, 4, 5, 2};
  const SpatialGains ahead = Spatialise(v);
  // Straight ahead, with bin 2 as the fifth listed bin, the centre takes 0.7071 and the front
  // drops to 0.5.
  EXPECT_FLOAT_EQ(ahead.centre, 0.7071f);
  EXPECT_FLOAT_EQ(ahead.front, 0.5f);
  v.position_3d[0] = 5.0f;  // well to the right
  EXPECT_EQ(Spatialise(v).centre, 0.0f);
}

TEST_F(MixerTest, InterEarDelayOfAMonoSourceToTheRight) {
  std::vector<int16_t> impulse(512, 0);
  impulse[0] = 16384;
  for (float x : {2.0f, -2.0f}) {
    ResetVoicesForTest();
    GuestVoice& v = PcmVoice(0x100, impulse);
    v.is_3d = 1;
    v.min_distance = 2.0f;
    v.position_3d[0] = x;
    v.bin_count = 2;
    // The voice lists bins 6 and 7, and its output is still checked on speakers 0 and 1.
    v.bins = {6, 7};
    const std::vector<float> out = Mix();
    // At distance 2 with min_distance 2 the gain stays 1; the far ear hears the impulse 30 frames
    // after the near one, and -x mirrors +x.
    const int left_delay = x > 0 ? 30 : 0;
    const int right_delay = x > 0 ? 0 : 30;
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(out[6 * i], i == left_delay ? 0.5f : 0.0f) << "x " << x << " frame " << i;
      EXPECT_EQ(out[6 * i + 1], i == right_delay ? 0.5f : 0.0f) << "x " << x << " frame " << i;
    }
  }
}

TEST_F(MixerTest, StoredThreeDBlockSetsTheGains) {
  GuestVoice& v = PcmVoice(0x100, std::vector<int16_t>(512, 16384));
  v.use_3d_block = 1;
  v.block_3d[0] = -600;
  // Word 0 gives a gain in millibels and word 9 holds an angle as float bits; both front speakers
  // carry the gain.
  v.block_3d[9] = std::bit_cast<int32_t>(45.0f);
  const std::vector<float> out = Mix();
  EXPECT_EQ(out[0], MillibelsToGain(-600) * 0.5f);
  EXPECT_EQ(out[1], MillibelsToGain(-600) * 0.5f);
  EXPECT_EQ(AddVoice(0x100).delay_offset, 18.0f);  // 45 degrees: table entry 15
}


// Every sample of a varied voice set over several calls, hashed bit for bit:
// speed work on the mixer must leave its output identical.
TEST_F(MixerTest, OutputOfAVariedVoiceSetIsUnchanged) {
  std::vector<uint8_t> noise(64 * 1024);
  uint32_t x = 1;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  const uint32_t data = GuestBytes(noise);
  // Moving the listener off the origin changes every 3D voice's position relative to it.
  ListenerState().position[0] = 0.5f;
  for (uint32_t i = 0; i < 24; ++i) {
    GuestVoice& v = AddVoice(0x1000 + 0x100 * i);
    // Index residues vary channels, bit depth, format, rate, frequency override, length, looping,
    // loop start, volume and routing, so the 24 voices cover many combinations.
    v.channels = std::array<uint16_t, 6>{1, 2, 1, 6, 1, 2}[i % 6];
    v.bits_per_sample = i % 7 == 5 ? 8 : 16;
    v.block_align = static_cast<uint16_t>(v.bits_per_sample / 8 * v.channels);
    if (i % 3 == 0) v.format_tag = kFormatXboxAdpcm;
    v.sample_rate = std::array<uint32_t, 4>{44100, 22050, 48000, 11025}[i % 4];
    if (i % 5 == 4) v.frequency = 37000;
    v.data_address = data;
    // Voices with i % 8 == 7 play 9000 bytes once; the others loop over all 64 KiB.
    v.data_bytes = v.play_bytes = v.loop_bytes = i % 8 == 7 ? 9000 : 64 * 1024;
    v.playing = 1;
    v.looping = i % 8 != 7;
    v.loop_start = i % 4 == 2 ? 4608 : 0;
    v.loop_bytes -= v.loop_start;
    v.volume = 0.25f + 0.03f * static_cast<float>(i);
    if (i % 4 == 1) v.bin_gain[1] = 0.5f;
    if (i % 6 == 3) {
      v.bin_count = 6;
      v.bins = {0, 1, 2, 3, 4, 5, 0, 0};
    }
    if (v.channels == 1 && i % 2 == 0) {
      v.is_3d = 1;
      v.position_3d[0] = static_cast<float>(i) - 12.0f;
      v.position_3d[2] = 2.0f + static_cast<float>(i % 3);
    }
  }
  GuestVoice& stream = AddVoice(0x9000);
  stream.is_stream = 1;
  stream.stream_running = 1;
  stream.channels = 2;
  stream.block_align = 4;
  stream.sample_rate = 44100;
  // Six packets of 1500 to 2000 bytes, each starting 4096 bytes further into the noise.
  for (uint32_t p = 0; p < 6; ++p) stream.packets.push_back({data + 4096 * p, 1500 + 100 * p, 0, 0, 0, 0});

  // An FNV-1a-style hash that folds each whole 32-bit sample pattern, so a change in any bit
  // changes the result.
  uint64_t hash = 0xcbf29ce484222325ull;
  uint32_t sounding = 0;
  // Calls of 1, 127 and 960 frames put ramps and block edges at varied offsets.
  for (uint32_t frames : {480u, 480u, 127u, 480u, 1u, 960u}) {
    for (float sample : Mix(frames)) {
      sounding += sample != 0.0f;
      hash ^= std::bit_cast<uint32_t>(sample);
      hash *= 0x100000001b3ull;
    }
    // Moving a 3D voice between calls ramps its gains and its inter-ear delay.
    AddVoice(0x1000).position_3d[0] += 3.0f;
  }
  // The sounding count keeps the hash from silently pinning a mix that is mostly silence.
  EXPECT_GT(sounding, 10000u);
  EXPECT_EQ(hash, 0x5e88f4a72b9c2802ull);
}

}  // namespace

// The cases the set above leaves out, hashed the same way with what the game
// sees (positions, playing, signalled events): mono 3D voices mixing the
// delayed copies while they move, gains changing beside steady ones, 8-bit
// voices, odd block alignments, data running past committed memory, buffer
// notifications and an ADPCM stream.
TEST_F(MixerTest, OutputOfDelayedRampedAndUncheckedVoicesIsUnchanged) {
  // The same top-byte generator as above, with seed 7, so this data is fixed as well.
  std::vector<uint8_t> noise(48 * 1024);
  uint32_t x = 7;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  const uint32_t data = GuestBytes(noise);
  // The last 6 KiB of a page-rounded allocation: reads past it find nothing.
  const uint32_t tail = GuestBytes(std::vector<uint8_t>(noise.begin(), noise.begin() + 8192)) + 2048;
  std::vector<std::shared_ptr<kernel::Object>> events;
  // Each call creates an event, keeps its object so its state can be hashed, and returns its
  // handle.
  auto event = [&] {
    std::shared_ptr<kernel::Object> object;
    const uint32_t handle = NewEvent(&object);
    events.push_back(object);
    return handle;
  };
  for (uint32_t i = 0; i < 16; ++i) {
    GuestVoice& v = AddVoice(0x1000 + 0x100 * i);
    v.channels = std::array<uint16_t, 4>{1, 1, 2, 1}[i % 4];
    v.bits_per_sample = i % 5 == 2 ? 8 : 16;
    v.block_align = static_cast<uint16_t>(v.bits_per_sample / 8 * v.channels);
    if (i == 6) v.block_align = 2;  // stereo frames overlapping by a sample
    if (i % 7 == 3) v.format_tag = kFormatXboxAdpcm;
    v.sample_rate = std::array<uint32_t, 3>{44100, 22050, 32000}[i % 3];
    v.data_address = i == 9 ? tail : data;
    // Lengths drop by 1000 bytes per voice, from 40000 down to 25000 for voice 15.
    v.data_bytes = v.play_bytes = v.loop_bytes = i == 9 ? 16384 : 40000 - 1000 * i;
    v.playing = 1;
    v.looping = i % 6 != 5;
    v.volume = 0.2f + 0.05f * static_cast<float>(i);
    // Mono voices with i % 3 != 2 become 3D; odd ones route to bins 6 and 7, even ones to 0, 1, 8
    // and 9.
    if (v.channels == 1 && i % 3 != 2) {
      v.is_3d = 1;
      v.position_3d[0] = static_cast<float>(i) - 7.5f;
      v.position_3d[2] = 1.0f + static_cast<float>(i % 4);
      v.bin_count = i % 2 ? 2 : 4;
      v.bins = i % 2 ? std::array<uint8_t, 8>{6, 7} : std::array<uint8_t, 8>{0, 1, 8, 9};
    }
    if (i % 4 == 1) {
      // Voices 1, 5, 9 and 13 get notifications at bytes 512 and 9000 and at stop, and their event
      // states enter the hash.
      v.notifications = {{512, event()}, {9000, event()}, {kNotifyAtStop, event()}};
    }
  }
  GuestVoice& stream = AddVoice(0x9000);
  stream.is_stream = 1;
  stream.stream_running = 1;
  stream.format_tag = kFormatXboxAdpcm;
  stream.channels = 2;
  stream.sample_rate = 22050;
  // Five ADPCM packets of 72 times 20, 27, 34, 41 and 48 bytes.
  for (uint32_t p = 0; p < 5; ++p) stream.packets.push_back({data + 3600 * p, 72 * (20 + 7 * p), 0, 0, 0, 0});

  uint64_t hash = 0xcbf29ce484222325ull;
  // Folds one 32-bit word into the running hash.
  auto mix_in = [&hash](uint32_t value) {
    hash ^= value;
    hash *= 0x100000001b3ull;
  };
  uint32_t sounding = 0;
  uint32_t call = 0;
  for (uint32_t frames : {480u, 200u, 480u, 63u, 480u, 960u, 480u}) {
    for (float sample : Mix(frames)) {
      sounding += sample != 0.0f;
      mix_in(std::bit_cast<uint32_t>(sample));
    }
    for (auto& [address, v] : VoiceMap()) {
      // The double position is hashed as its low and high 32-bit halves.
      mix_in(std::bit_cast<uint64_t>(v.position) & 0xFFFFFFFFu);
      mix_in(static_cast<uint32_t>(std::bit_cast<uint64_t>(v.position) >> 32));
      mix_in(v.playing);
    }
    for (const auto& e : events) mix_in(static_cast<uint32_t>(e->signal_state));
    // Moving the 3D voices ramps their gains and delays; one voice's volume
    // ramps while the others hold.
    for (uint32_t i = 0; i < 16; i += 4) AddVoice(0x1000 + 0x100 * i).position_3d[0] += 2.5f;
    // Voice 2's volume becomes 0.1, 0.2 and so on after each call, so it ramps on every later
    // call.
    AddVoice(0x1200).volume = 0.1f * static_cast<float>(++call);
  }
  EXPECT_GT(sounding, 5000u);
  // One value pins the samples, positions, playing flags and event states together.
  EXPECT_EQ(hash, 0xcebcd65f12f63074ull);
}
