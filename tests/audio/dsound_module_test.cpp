/*
 * Tests voice bookkeeping by calling the library's functions directly rather than through the
 * guest stack: building buffer and stream voices from guest descriptions, writing voice
 * properties, copying 3D blocks and flushing streams. Completions either reach a host callback
 * registered in SetUp, which records its three stdcall arguments, or signal packet events.
 * Callbacks collected during a flush run only later through RunStreamCallbacks, and the worker
 * delivers queued completions only once DoWork has gone quiet.
 */
#include "audio/dsound_module.h"

#include <gtest/gtest.h>

#include "audio/sample_fetch.h"
#include "runtime/dispatch.h"
#include "tests/audio/audio_fixture.h"

namespace {

using namespace audio;

// Cleared in SetUp; one entry per callback run, in call order.
std::vector<std::array<uint32_t, 3>> callback_calls;

// A guest stream callback: records its three stdcall arguments.
void RecordCallback(X86Context& ctx, unsigned char*) {
  callback_calls.push_back(
      {kernel::ReadGuestU32(ctx.esp + 4), kernel::ReadGuestU32(ctx.esp + 8), kernel::ReadGuestU32(ctx.esp + 12)});
  ctx.esp += 16;
}

class DsoundModuleTest : public audio_test::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    MarkStartedForTest();
    callback_calls.clear();
    // Registered afresh for each test; the returned value is what guest descriptions store as the
    // callback.
    callback = runtime::RegisterHostCallback(RecordCallback);
  }

  // A format record: tag, channels, rate, block align, bits.
  uint32_t Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits) {
    // 16-byte layout with tag at 0, channels at 2, rate at 4, block align at 12 and bits at 14;
    // bytes 8 to 11 stay zero.
    std::vector<uint8_t> f(16, 0);
    std::memcpy(&f[0], &tag, 2);
    std::memcpy(&f[2], &channels, 2);
    std::memcpy(&f[4], &rate, 4);
    std::memcpy(&f[12], &align, 2);
    std::memcpy(&f[14], &bits, 2);
    return GuestBytes(f);
  }

  uint32_t Words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return GuestBytes(bytes);
  }

  uint32_t callback = 0;
};

TEST_F(DsoundModuleTest, BufferCreationReadsTheDescription) {
  const uint32_t out = Words({0});
  const uint32_t format = Format(1, 0, 22050, 0, 8);
  // Description words: size 36, flags 0, 1000 data bytes, format address. A format giving 0
  // channels and 0 block align still yields a mono voice with block align 1.
  ASSERT_TRUE(CreateBufferVoice(Words({36, 0, 1000, format, 0, 0}), out));
  const uint32_t object = kernel::ReadGuestU32(out);
  ASSERT_NE(object, 0u);
  std::lock_guard lock(VoiceMutex());
  const GuestVoice* v = FindVoice(object);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->channels, 1);
  EXPECT_EQ(v->block_align, 1);
  EXPECT_EQ(v->sample_rate, 22050u);
  EXPECT_EQ(v->bits_per_sample, 8);
  EXPECT_NE(v->data_address, 0u);
  // Data allocated by creation is owned by the voice, the play and loop regions default to all
  // 1000 bytes, and headroom defaults to -600 millibels.
  EXPECT_EQ(v->owned_data, v->data_address);
  EXPECT_EQ(v->data_bytes, 1000u);
  EXPECT_EQ(v->play_bytes, 1000u);
  EXPECT_EQ(v->loop_bytes, 1000u);
  EXPECT_EQ(v->headroom, MillibelsToGain(-600));
  EXPECT_EQ(v->is_3d, 0);
}

TEST_F(DsoundModuleTest, BufferWhoseDataCannotBeAllocatedPlaysSilence) {
  const uint32_t out = Words({0});
  // 0x10000000 bytes cannot be allocated, yet creation succeeds, keeps the requested size and
  // leaves the data address 0, so the voice plays silence; with flags 0x10 | 0x20000 it is 3D,
  // mutes at maximum distance and has headroom 1.0.
  ASSERT_TRUE(CreateBufferVoice(Words({36, 0x10 | 0x20000, 0x10000000, 0, 0, 0}), out));
  std::lock_guard lock(VoiceMutex());
  const GuestVoice* v = FindVoice(kernel::ReadGuestU32(out));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data_address, 0u);
  EXPECT_EQ(v->owned_data, 0u);
  EXPECT_EQ(v->data_bytes, 0x10000000u);
  EXPECT_EQ(v->is_3d, 1);
  EXPECT_EQ(v->mute_at_max_distance, 1);
  EXPECT_EQ(v->headroom, 1.0f);
}

TEST_F(DsoundModuleTest, StreamCreationWritesTheMethodTables) {
  const uint32_t out = Words({0});
  // Words 3 and 4 of the description are the callback and its context; word 1, the max-packet
  // count, is 0 here.
  ASSERT_TRUE(CreateStreamVoice(Words({0, 0, 0, callback, 99, 0}), out));
  const uint32_t object = kernel::ReadGuestU32(out);
  // The object's first two words receive the stream method tables and the third is zeroed.
  EXPECT_EQ(kernel::ReadGuestU32(object), kStreamMethodTable0);
  EXPECT_EQ(kernel::ReadGuestU32(object + 4), kStreamMethodTable1);
  EXPECT_EQ(kernel::ReadGuestU32(object + 8), 0u);
  std::lock_guard lock(VoiceMutex());
  const GuestVoice* v = FindVoice(object);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->is_stream, 1);
  // A max-packet count of 0 becomes 1.
  EXPECT_EQ(v->max_packets, 1u);
  EXPECT_EQ(v->callback, callback);
  EXPECT_EQ(v->callback_context, 99u);
}

TEST_F(DsoundModuleTest, VoicePropertiesOfAStereoVoice) {
  GuestVoice& v = AddVoice(0x100);
  v.channels = 2;
  v.bin_volume_mb[0] = -100;
  v.bin_volume_mb[1] = -200;
  // Layout: a channel count, then eight (bin, volume) pairs from offset 4, then words from 68 up
  // to 88.
  const uint32_t out = GuestBytes({}, kVoicePropertiesBytes);
  WriteVoiceProperties(v, out);
  EXPECT_EQ(kernel::ReadGuestU32(out), 2u);
  EXPECT_EQ(kernel::ReadGuestU32(out + 4), 0u);
  EXPECT_EQ(kernel::ReadGuest<int32_t>(out + 8), -100);
  EXPECT_EQ(kernel::ReadGuestU32(out + 12), 1u);
  EXPECT_EQ(kernel::ReadGuest<int32_t>(out + 16), -200);
  // Slots past the voice's channels hold bin 0xFFFFFFFF and -10000 millibels.
  for (uint32_t i = 2; i < 8; ++i) {
    EXPECT_EQ(kernel::ReadGuestU32(out + 4 + 8 * i), 0xFFFFFFFFu) << i;
    EXPECT_EQ(kernel::ReadGuest<int32_t>(out + 8 + 8 * i), -10000) << i;
  }
  // Without the 3D block these trailing words are zero.
  for (uint32_t at = 68; at < 92; at += 4) EXPECT_EQ(kernel::ReadGuestU32(out + at), 0u) << at;

  v.use_3d_block = 1;
  for (int w = 0; w < 13; ++w) v.block_3d[w] = 100 + w;
  v.channels = 5;
  WriteVoiceProperties(v, out);
  // With the 3D block in use a five-channel voice reports 6, and the words from 72 take block_3d
  // entries 0, 1, 8, 6 and 7 in that order.
  EXPECT_EQ(kernel::ReadGuestU32(out), 6u);
  const uint32_t picked[5] = {100, 101, 108, 106, 107};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(kernel::ReadGuestU32(out + 72 + 4 * k), picked[k]) << k;
}

TEST_F(DsoundModuleTest, ThreeDBlockCopiesTheFlaggedWords) {
  GuestVoice& v = AddVoice(0x100);
  std::vector<uint32_t> block = {0x100};
  // The guest block is a flags word followed by 13 words valued 50 to 62.
  for (uint32_t w = 0; w < 13; ++w) block.push_back(50 + w);
  const uint32_t address = Words(block);
  StoreVoice3DBlock(v, address);  // only bit 8: nothing, not even the flags
  EXPECT_EQ(v.block_3d_flags, 0u);
  EXPECT_EQ(v.block_3d[0], 0);

  // 0x105 keeps bit 8 and adds bits 0 and 2: bit 0 copies word 0, bit 2 copies words 2 and 3, and
  // the flags are stored.
  kernel::WriteGuestU32(address, 0x105);
  StoreVoice3DBlock(v, address);
  EXPECT_EQ(v.block_3d_flags, 0x105u);
  const int32_t expected[13] = {50, 0, 52, 53, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int w = 0; w < 13; ++w) EXPECT_EQ(v.block_3d[w], expected[w]) << w;
  // Bit 7 alone copies words 11 and 12 while earlier words keep their values, e.g. word 0 stays
  // 50.
  kernel::WriteGuestU32(address, 0x80);
  StoreVoice3DBlock(v, address);
  EXPECT_EQ(v.block_3d[11], 61);
  EXPECT_EQ(v.block_3d[12], 62);
  EXPECT_EQ(v.block_3d[0], 50);
}

TEST_F(DsoundModuleTest, FlushAbortsPacketsAndCallsBackOnTheFlushingThread) {
  GuestVoice& v = AddVoice(0x100);
  v.is_stream = 1;
  v.stream_running = 1;
  v.paused = 1;
  v.callback = callback;
  v.callback_context = 7;
  const uint32_t sizes = Words({55, 55});
  // The third field is the address of the packet's completed-size word and the fifth is passed as
  // the callback's second argument; with no callback, as in the next test, the fifth holds the
  // event that gets signalled.
  v.packets.push_back({0x1000, 64, sizes, 0, 1, 0});
  v.packets.push_back({0x2000, 64, sizes + 4, 0, 2, 0});
  CompletionQueue().push_back({0x100, callback, 7, 0, 0});     // older, same stream
  CompletionQueue().push_back({0x200, callback, 8, 9, 0});     // another stream
  {
    std::lock_guard lock(VoiceMutex());
    // Flush runs under the voice mutex and only collects callbacks; they run later through
    // RunStreamCallbacks, after the lock is released.
    FlushStreamPackets(v);
  }
  EXPECT_TRUE(v.packets.empty());
  EXPECT_EQ(v.stream_running, 0);
  EXPECT_EQ(v.paused, 0);
  EXPECT_EQ(kernel::ReadGuestU32(sizes), 0u);
  // The stream's older queued completion leaves the shared queue for the callback list, ahead of
  // the two aborted packets, while the other stream's entry stays; each completed size is zeroed.
  ASSERT_EQ(CompletionQueue().size(), 1u);
  EXPECT_EQ(CompletionQueue().front().stream, 0x200u);
  ASSERT_EQ(StreamCallbackList().size(), 3u);
  RunStreamCallbacks(ctx);
  EXPECT_TRUE(StreamCallbackList().empty());
  const std::vector<std::array<uint32_t, 3>> expected = {
      {7, 0, 0}, {7, 1, kStatusAborted}, {7, 2, kStatusAborted}};
  EXPECT_EQ(callback_calls, expected);
}

TEST_F(DsoundModuleTest, FlushWithoutCallbackSignalsThePacketEvents) {
  std::shared_ptr<kernel::Object> a, b;
  GuestVoice& v = AddVoice(0x100);
  v.is_stream = 1;
  v.packets.push_back({0x1000, 64, 0, 0, NewEvent(&a), 0});
  v.packets.push_back({0x2000, 64, 0, 0, NewEvent(&b), 0});
  // Called without the voice mutex, unlike the test above.
  FlushStreamPackets(v);
  EXPECT_EQ(a->signal_state, 1);
  EXPECT_EQ(b->signal_state, 1);
  EXPECT_TRUE(StreamCallbackList().empty());
}

TEST_F(DsoundModuleTest, WorkerDeliversOnlyWhenDoWorkHasStopped) {
  CompletionQueue().push_back({0x100, callback, 1, 2, 0});
  // A fresh stamp means DoWork is running, so the worker leaves the queue alone and returns 0.
  LastDoWorkMs() = SteadyNowMs();
  EXPECT_EQ(RunDsoundWorkerOnce(ctx), 0u);
  EXPECT_TRUE(callback_calls.empty());
  // A stamp exactly kDoWorkGraceMs old already counts as stopped: one completion is delivered and
  // the count returned.
  LastDoWorkMs() = SteadyNowMs() - kDoWorkGraceMs;
  EXPECT_EQ(RunDsoundWorkerOnce(ctx), 1u);
  EXPECT_EQ(callback_calls.size(), 1u);
  EXPECT_TRUE(CompletionQueue().empty());
}

}  // namespace
