// The buffer and stream replacements, called as the game calls them.

#include "audio/dsound_voice_ops.h"

#include <gtest/gtest.h>

#include <bit>

#include "audio/dsound_device.h"
#include "audio/dsound_exports.h"
#include "audio/dsound_module.h"
#include "runtime/dispatch.h"
#include "tests/audio/audio_fixture.h"

namespace {

using namespace audio;

// Status argument of each callback, in order; cleared in SetUp.
std::vector<uint32_t> statuses_seen;

void RecordCallback(X86Context& ctx, unsigned char*) {
  // The third stdcall argument sits at esp+12 past the return address; adding 16 pops the return
  // address and all three.
  statuses_seen.push_back(kernel::ReadGuestU32(ctx.esp + 12));
  ctx.esp += 16;
}

class DsoundVoiceOpsTest : public audio_test::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    MarkStartedForTest();
    statuses_seen.clear();
  }

  // Same stdcall harness as the device tests: for n arguments the routine must raise esp by 4 +
  // 4n.
  uint32_t Call(void (*routine)(X86Context&, unsigned char*), std::initializer_list<uint32_t> args) {
    PushCall(0x4000, args);
    const uint32_t esp = ctx.esp;
    routine(ctx, mem());
    EXPECT_EQ(ctx.esp, esp + 4 + 4 * static_cast<uint32_t>(args.size()));
    return ctx.eax;
  }

  uint32_t Words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return GuestBytes(bytes);
  }

  // A buffer of `bytes` bytes made through the creation replacement.
  uint32_t NewBuffer(uint32_t bytes) {
    const uint32_t out = Words({0});
    // Description: size 36, flags 0, `bytes` of data and no format; creation must return 0.
    EXPECT_EQ(Call(sub_004A52BC, {Words({36, 0, bytes, 0, 0, 0}), out}), 0u);
    return kernel::ReadGuestU32(out);
  }

  uint32_t NewStream(uint32_t callback = 0, uint32_t max_packets = 0) {
    const uint32_t out = Words({0});
    // Word 1 is the max-packet count and word 3 the callback; a count of 0 becomes 1, as stream
    // creation shows.
    EXPECT_EQ(Call(sub_004A5313, {Words({0, max_packets, 0, callback, 0, 0}), out}), 0u);
    return kernel::ReadGuestU32(out);
  }

  GuestVoice& Voice(uint32_t object) { return *FindVoice(object); }
};

TEST_F(DsoundVoiceOpsTest, UnknownObjectsFailAndChangeNothing) {
  const uint32_t out = Words({77});
  // The status query fails and leaves the prefilled 77 in place.
  EXPECT_EQ(Call(sub_004A1D22, {0x1234, out}), kEFail);
  EXPECT_EQ(kernel::ReadGuestU32(out), 77u);
  EXPECT_EQ(Call(sub_0049F797, {0x1234, 0, 0, 0, 0}), kEFail);
  EXPECT_EQ(Call(sub_004A0BF0, {0x1234, out}), kEFail);
  // This routine returns 0 even for an unknown object.
  EXPECT_EQ(Call(sub_004A1E2D, {0x1234, 0}), 0u);
}

TEST_F(DsoundVoiceOpsTest, PlayAndLoopRegions) {
  const uint32_t b = NewBuffer(1000);
  // Start 100 with length 0 takes the rest of the data, 1000 - 100 = 900, and the loop region
  // resets to the whole new play region.
  EXPECT_EQ(Call(sub_004A3CA0, {b, 100, 0}), 0u);
  EXPECT_EQ(Voice(b).play_start, 100u);
  EXPECT_EQ(Voice(b).play_bytes, 900u);
  EXPECT_EQ(Voice(b).loop_bytes, 900u);
  EXPECT_EQ(Voice(b).loop_start, 0u);
  // Start 1001 lies past the 1000 bytes and 100 + 901 = 1001 overruns; both fail and leave the
  // play region as it was.
  EXPECT_EQ(Call(sub_004A3CA0, {b, 1001, 0}), kDsErrInvalidCall);
  EXPECT_EQ(Call(sub_004A3CA0, {b, 100, 901}), kDsErrInvalidCall);
  EXPECT_EQ(Voice(b).play_start, 100u);
  // The loop region is checked against the play region (900), not the data.
  EXPECT_EQ(Call(sub_004A1D02, {b, 950, 0}), kDsErrInvalidCall);
  // Loop start 100 with length 0 runs to the end of the 900-byte play region: 800 bytes.
  EXPECT_EQ(Call(sub_004A1D02, {b, 100, 0}), 0u);
  EXPECT_EQ(Voice(b).loop_start, 100u);
  EXPECT_EQ(Voice(b).loop_bytes, 800u);
}

TEST_F(DsoundVoiceOpsTest, CursorsAndPositions) {
  const uint32_t out = Words({0, 0});
  const uint32_t pcm = NewBuffer(4000);
  Voice(pcm).channels = 2;
  Voice(pcm).block_align = 4;
  Voice(pcm).position = 10.7;
  // Position 10.7 frames truncates to 10, times block align 4 gives a play cursor of 40; the write
  // cursor is 1024 bytes ahead, wrapped by the 4000-byte size to 1064.
  Call(sub_004A1D3E, {pcm, out, out + 4});
  EXPECT_EQ(kernel::ReadGuestU32(out), 40u);
  EXPECT_EQ(kernel::ReadGuestU32(out + 4), (40u + 1024u) % 4000u);

  const uint32_t adpcm = NewBuffer(36 * 5);
  // The expected numbers fit whole 36-byte blocks of 64 frames: 130 frames is two whole blocks, 72
  // bytes.
  Voice(adpcm).format_tag = kFormatXboxAdpcm;
  Voice(adpcm).position = 130;
  Call(sub_004A1D3E, {adpcm, out, 0});
  EXPECT_EQ(kernel::ReadGuestU32(out), 72u);
  // Either cursor pointer may be null; the write cursor of 216 wraps by the 180-byte data to 36.
  Call(sub_004A1D3E, {adpcm, 0, out + 4});
  EXPECT_EQ(kernel::ReadGuestU32(out + 4), 216u % 180u);
  // 100 bytes lands on a block boundary: two whole blocks, 128 frames.
  Call(sub_004A1D5E, {adpcm, 100});
  EXPECT_EQ(Voice(adpcm).position, 128.0);
}

TEST_F(DsoundVoiceOpsTest, LockSplitsAtTheEndOfTheData) {
  const uint32_t b = NewBuffer(1000);
  const uint32_t data = Voice(b).data_address;
  const uint32_t out = Words({1, 1, 1, 1});
  // Locking 300 bytes from 900 in 1000 splits into 100 at the end and 200 from the start of the
  // data.
  Call(sub_004A1D7A, {b, 900, 300, out, out + 4, out + 8, out + 12, 0});
  EXPECT_EQ(kernel::ReadGuestU32(out), data + 900);
  EXPECT_EQ(kernel::ReadGuestU32(out + 4), 100u);
  EXPECT_EQ(kernel::ReadGuestU32(out + 8), data);
  EXPECT_EQ(kernel::ReadGuestU32(out + 12), 200u);
  // Flag 1 in the last argument makes the requested 5 give way to the whole 1000 bytes: 100 at the
  // end, then 900 from the start.
  Call(sub_004A1D7A, {b, 900, 5, out, out + 4, out + 8, out + 12, 1});
  EXPECT_EQ(kernel::ReadGuestU32(out + 4), 100u);
  EXPECT_EQ(kernel::ReadGuestU32(out + 12), 900u);
  // A lock that does not wrap writes 0 to the second pointer and size.
  Call(sub_004A1D7A, {b, 10, 5, out, out + 4, out + 8, out + 12, 0});
  EXPECT_EQ(kernel::ReadGuestU32(out + 8), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(out + 12), 0u);

  // A zero-size buffer cannot be locked.
  EXPECT_EQ(Call(sub_004A1D7A, {NewBuffer(0), 0, 10, out, out + 4, 0, 0, 0}), kEFail);
  // Data that could not be allocated is never handed out.
  EXPECT_EQ(Call(sub_004A1D7A, {NewBuffer(0x10000000), 0, 10, out, out + 4, 0, 0, 0}), kEFail);
}

TEST_F(DsoundVoiceOpsTest, ValueSetters) {
  const uint32_t b = NewBuffer(100);
  struct Case {
    int32_t pitch;
    uint32_t frequency;
  } pitches[] = {{0, 48000}, {4096, 96000}, {-4096, 24000}};
  for (const Case& c : pitches) {
    // Each 4096 of pitch doubles or halves the frequency around 48000 at pitch 0.
    Call(sub_004A1B96, {b, static_cast<uint32_t>(c.pitch)});
    EXPECT_EQ(Voice(b).frequency, c.frequency) << c.pitch;
  }
  // Headroom arrives as positive millibels and is stored as the gain of its negative: 600 gives
  // 10^(-600/2000), about 0.5012.
  Call(sub_004A1C06, {b, 600});
  EXPECT_EQ(Voice(b).headroom, MillibelsToGain(-600));
  EXPECT_FLOAT_EQ(Voice(b).headroom, 0.5011872f);
  // -10000 millibels is stored as exactly zero volume.
  Call(sub_004A1B7A, {b, static_cast<uint32_t>(-10000)});
  EXPECT_EQ(Voice(b).volume, 0.0f);
  Call(sub_004A3B86, {b, std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(2.0f),
                      std::bit_cast<uint32_t>(3.0f), 0});
  EXPECT_EQ(Voice(b).position_3d[1], 2.0f);
  Call(sub_004A3A31, {b, 22050});
  EXPECT_EQ(Voice(b).frequency, 22050u);
  Call(sub_004A442D, {b, 0});  // no record: only the frequency is forgotten
  EXPECT_EQ(Voice(b).frequency, 0u);
}

TEST_F(DsoundVoiceOpsTest, NotificationAndRolloffListsAreCapped) {
  const uint32_t b = NewBuffer(100);
  std::vector<uint32_t> entries;
  // Pairs of offset and event; entry 3 has event 0.
  for (uint32_t i = 0; i < 70; ++i) {
    entries.push_back(i);
    entries.push_back(i == 3 ? 0 : 100 + i);
  }
  Call(sub_004A1DAA, {b, 70, Words(entries)});
  // 70 entries are capped at 63, and entry 3 with no event is dropped, so index 3 holds the entry
  // with offset 4.
  EXPECT_EQ(Voice(b).notifications.size(), 63u);
  EXPECT_EQ(Voice(b).notifications[3].offset, 4u);
  std::vector<uint32_t> points(100, std::bit_cast<uint32_t>(0.5f));
  Call(sub_004A3C5C, {b, Words(points), 100, 0});
  // A 100-point curve keeps 64 points; a null points address clears the curve.
  EXPECT_EQ(Voice(b).rolloff_curve.size(), 64u);
  Call(sub_004A3C5C, {b, 0, 100, 0});
  EXPECT_TRUE(Voice(b).rolloff_curve.empty());
}

TEST_F(DsoundVoiceOpsTest, PlayStopAndStatus) {
  std::shared_ptr<kernel::Object> stop;
  const uint32_t b = NewBuffer(100);
  const uint32_t out = Words({9});
  Voice(b).notifications = {{kNotifyAtStop, NewEvent(&stop)}};
  Call(sub_004A1C86, {b});  // not playing: no event
  EXPECT_EQ(stop->signal_state, 0);
  Voice(b).position = 10;
  Voice(b).mix_gain_state_valid = 1;
  // Play restarts from position 0 and clears mix_gain_state_valid; flags 1, 2 and 4 together set
  // both looping and sync_wait.
  Call(sub_004A1C3E, {b, 0, 0, 1 | 2 | 4});
  EXPECT_EQ(Voice(b).playing, 1);
  EXPECT_EQ(Voice(b).looping, 1);
  EXPECT_EQ(Voice(b).position, 0.0);
  EXPECT_EQ(Voice(b).sync_wait, 1);
  EXPECT_EQ(Voice(b).mix_gain_state_valid, 0);
  Call(sub_004A1D22, {b, out});
  // The status word of a playing, looping voice is 5; after stop it reads 0.
  EXPECT_EQ(kernel::ReadGuestU32(out), 5u);
  // Stopping a playing voice signals its kNotifyAtStop event.
  Call(sub_004A1C9E, {b, 0, 0, 0});
  EXPECT_EQ(stop->signal_state, 1);
  Call(sub_004A1D22, {b, out});
  EXPECT_EQ(kernel::ReadGuestU32(out), 0u);
  // Second argument 1 pauses and 0 resumes.
  Call(sub_004A1CC2, {b, 1});
  EXPECT_EQ(Voice(b).paused, 1);
  Call(sub_004A1CC2, {b, 0});
  EXPECT_EQ(Voice(b).paused, 0);
}

TEST_F(DsoundVoiceOpsTest, SetDataOwnsWhatItAllocates) {
  const uint32_t b = NewBuffer(100);
  const uint32_t owned = Voice(b).owned_data;
  ASSERT_NE(owned, 0u);
  Call(sub_004A4449, {b, owned, 100});  // the voice's own data back: nothing changes
  EXPECT_EQ(Voice(b).owned_data, owned);
  const uint32_t game = GuestBytes({}, 64);
  // Game-supplied data is used but not owned: the earlier allocation is freed and the play region
  // follows the new 64 bytes.
  Call(sub_004A4449, {b, game, 64});
  EXPECT_EQ(Voice(b).data_address, game);
  EXPECT_EQ(Voice(b).owned_data, 0u);
  EXPECT_EQ(Voice(b).play_bytes, 64u);
  EXPECT_EQ(kernel::QueryAllocationSize(owned), 0u);  // freed
  // A null address with a size makes the voice allocate and own new data.
  Call(sub_004A4449, {b, 0, 500});
  EXPECT_NE(Voice(b).data_address, 0u);
  EXPECT_EQ(Voice(b).owned_data, Voice(b).data_address);
}

TEST_F(DsoundVoiceOpsTest, ReferenceCounts) {
  const uint32_t b = NewBuffer(100);
  // Creation leaves a count of 1: AddRef returns 2, the release reaching 0 removes the voice, and
  // a further release fails.
  EXPECT_EQ(Call(sub_0049F7A1, {b}), 2u);
  EXPECT_EQ(Call(sub_0049F7B7, {b}), 1u);
  EXPECT_EQ(Call(sub_0049F7B7, {b}), 0u);
  EXPECT_EQ(FindVoice(b), nullptr);
  EXPECT_EQ(Call(sub_0049F7B7, {b}), kEFail);
}

TEST_F(DsoundVoiceOpsTest, QueuedPacketsArePendingAndStatusFollowsMaxPackets) {
  const uint32_t s = NewStream(0, 2);
  const uint32_t words = Words({7, 7});
  // Packet words: buffer, size, address of completed size, address of status, event.
  const uint32_t packet = Words({0x1000, 64, words, words + 4, 0});
  const uint32_t status = Words({9});
  // Queuing zeroes the completed size, marks the status pending and starts the stream.
  Call(sub_004A0C41, {s, packet, 0});
  EXPECT_EQ(kernel::ReadGuestU32(words), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(words + 4), kStatusPending);
  EXPECT_EQ(Voice(s).stream_running, 1);
  Call(sub_004A0BF0, {s, status});
  // Status is 1 while fewer than max_packets (2) are queued and 0 once two are.
  EXPECT_EQ(kernel::ReadGuestU32(status), 1u);
  Call(sub_004A0C41, {s, packet, 0});
  Call(sub_004A0BF0, {s, status});
  EXPECT_EQ(kernel::ReadGuestU32(status), 0u);
  // A third packet is still accepted beyond the maximum; a null packet is ignored.
  Call(sub_004A0C41, {s, packet, 0});
  EXPECT_EQ(Voice(s).packets.size(), 3u);
  Call(sub_004A0C41, {s, 0, 0});
  EXPECT_EQ(Voice(s).packets.size(), 3u);

  const uint32_t info = Words({0, 0, 9, 9});
  // Info reports 3 queued and the maximum of 2, and zeroes the third word.
  Call(sub_004A0AF1, {s, info});
  EXPECT_EQ(kernel::ReadGuestU32(info), 3u);
  EXPECT_EQ(kernel::ReadGuestU32(info + 4), 2u);
  EXPECT_EQ(kernel::ReadGuestU32(info + 8), 0u);
}

TEST_F(DsoundVoiceOpsTest, DiscontinuityAndFlushes) {
  const uint32_t s = NewStream();
  const uint32_t packet = Words({0x1000, 64, 0, 0, 0});
  Call(sub_004A0D62, {s, 0, 0, 1});  // not running, flags set: nothing
  Call(sub_004A0C41, {s, packet, 0});
  // With a packet queued a discontinuity only marks the stream ending; the flush then drops the
  // packets and stops the stream.
  Call(sub_004A0B58, {s});
  EXPECT_EQ(Voice(s).stream_ending, 1);
  EXPECT_EQ(Voice(s).packets.size(), 1u);
  Call(sub_004A0BA5, {s});
  EXPECT_TRUE(Voice(s).packets.empty());
  EXPECT_EQ(Voice(s).stream_running, 0);
  // Running with nothing queued: a discontinuity stops it at once.
  Voice(s).stream_running = 1;
  Call(sub_004A0B58, {s});
  EXPECT_EQ(Voice(s).stream_running, 0);
}

TEST_F(DsoundVoiceOpsTest, ReleasingAStreamCallsBackEachAbortedPacket) {
  const uint32_t s = NewStream(runtime::RegisterHostCallback(RecordCallback));
  const uint32_t packet = Words({0x1000, 64, 0, 0, 0});
  Call(sub_004A0C41, {s, packet, 0});
  Call(sub_004A0C41, {s, packet, 0});
  // Release aborts each queued packet through the callback and removes the voice, so a second
  // release of the same object fails.
  EXPECT_EQ(Call(sub_004A0AA3, {s}), 0u);
  EXPECT_EQ(statuses_seen, (std::vector<uint32_t>{kStatusAborted, kStatusAborted}));
  EXPECT_EQ(FindVoice(s), nullptr);
  EXPECT_EQ(Call(sub_004A0AA3, {s}), kEFail);
}

}  // namespace
