/*
 * Drives the device-level routines the way guest code calls them. Each test pushes stdcall
 * arguments and a return address onto the guest stack, runs the routine, checks that it popped
 * exactly its arguments, then reads eax and guest memory. Queued completions are observed through
 * a host callback that records its first argument into a file-level vector cleared in SetUp.
 */
#include "audio/dsound_device.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <thread>

#include "audio/dsound_exports.h"
#include "audio/dsound_module.h"
#include "audio/effects_image.h"
#include "audio/reverb.h"
#include "runtime/dispatch.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/effects_fixture.h"

namespace {

using namespace audio;

// Filled by RecordCallback and cleared in SetUp, so each test sees only its own deliveries.
std::vector<uint32_t> contexts_seen;

// At entry esp points at the return address, so the first argument sits at esp+4; adding 16 pops
// the return address and three arguments as a stdcall callee does.
void RecordCallback(X86Context& ctx, unsigned char*) {
  contexts_seen.push_back(kernel::ReadGuestU32(ctx.esp + 4));
  ctx.esp += 16;
}

class DsoundDeviceTest : public audio_test::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    MarkStartedForTest();
    // Resets the stored device object to 0 so creation in one test sees no object from another.
    DeviceObject() = 0;
    contexts_seen.clear();
  }

  // Calls a replacement with stdcall arguments; checks that it popped them
  // and returns eax.
  uint32_t Call(void (*routine)(X86Context&, unsigned char*), std::initializer_list<uint32_t> args) {
    // Pushes the arguments and return address 0x4000; with three arguments the routine must raise
    // esp by 4 + 12 = 16.
    PushCall(0x4000, args);
    const uint32_t esp = ctx.esp;
    routine(ctx, mem());
    EXPECT_EQ(ctx.esp, esp + 4 + 4 * static_cast<uint32_t>(args.size()));
    return ctx.eax;
  }

  // Packs 32-bit words into guest memory in host byte order.
  uint32_t Words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return GuestBytes(bytes);
  }
};

TEST_F(DsoundDeviceTest, DeviceCreationReturnsOneObject) {
  // Two creations into separate slots must both succeed and yield the same nonzero object.
  const uint32_t out = Words({0, 0});
  EXPECT_EQ(Call(sub_004A5275, {0, out, 0}), 0u);
  EXPECT_EQ(Call(sub_004A5275, {0, out + 4, 0}), 0u);
  EXPECT_NE(kernel::ReadGuestU32(out), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(out), kernel::ReadGuestU32(out + 4));
}

TEST_F(DsoundDeviceTest, Capabilities) {
  const uint32_t out = Words({1, 1, 1, 1});
  Call(sub_004A19B4, {0, out});
  EXPECT_EQ(kernel::ReadGuestU32(out), 192u);
  EXPECT_EQ(kernel::ReadGuestU32(out + 4), 64u);
  EXPECT_EQ(kernel::ReadGuestU32(out + 8), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(out + 12), 0u);
  // With an empty voice table the first two words are 192 and 64; one 3D voice plus one
  // six-channel voice lower them to 189 and 63.
  AddVoice(0x100).is_3d = 1;
  AddVoice(0x200).channels = 6;
  Call(sub_004A19B4, {0, out});
  EXPECT_EQ(kernel::ReadGuestU32(out), 189u);
  EXPECT_EQ(kernel::ReadGuestU32(out + 4), 63u);
}

TEST_F(DsoundDeviceTest, MixBinHeadroom) {
  // Bin 32 is out of range: the call still returns 0 and bin 31 stays 0.
  EXPECT_EQ(Call(sub_004A1A98, {0, 32, 3}), 0u);
  EXPECT_EQ(MixBinHeadroom()[31], 0);
  Call(sub_004A1A98, {0, 0, 9});
  EXPECT_EQ(MixBinHeadroom()[0], 1);
  Call(sub_004A1A98, {0, 5, 6});
  EXPECT_EQ(MixBinHeadroom()[5], 6);
}

TEST_F(DsoundDeviceTest, SpeakerConfiguration) {
  const uint32_t out = Words({7});
  struct Case {
    bool surround, mono;
    uint32_t word;
  } cases[] = {{true, false, 0x10002}, {false, true, 1}, {false, false, 0}, {true, true, 0x10002}};
  for (const Case& c : cases) {
    StoreOutputFlags(c.surround, c.mono);
    Call(sub_004A19D0, {0, out});
    EXPECT_EQ(kernel::ReadGuestU32(out), c.word);
  }
}

TEST_F(DsoundDeviceTest, EffectDataStaysInsideTheStateBlock) {
  audio_test::EffectSpec e;
  e.state = std::vector<uint8_t>(16, 0);
  LoadEffectsImage(audio_test::BuildEffectsImage({e}), "test", 0);
  // The effect's state block is 16 bytes, so a write succeeds only when offset + size fits: 8 + 16
  // = 24 fails, 8 + 8 = 16 fits exactly.
  const uint32_t source = GuestBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  const uint32_t back = GuestBytes({}, 16);
  struct Case {
    const char* name;
    uint32_t index, offset, address, size, result;
  } cases[] = {
      {"16 at 8", 0, 8, source, 16, kDsErrInvalidCall},
      {"offset past the block", 0, 17, source, 0, kDsErrInvalidCall},
      {"no such effect", 1, 0, source, 4, kDsErrInvalidCall},
      {"no source", 0, 0, 0, 4, kDsErrInvalidCall},
      {"past the guest space", 0, 8, 0xFFFFFFFC, 8, kDsErrInvalidCall},
      {"8 at 8", 0, 8, source, 8, 0},
  };
  // Offset 17 fails even with size 0, a missing effect or null source fails, and a source range
  // that would run past the 32-bit guest space is refused.
  for (const Case& c : cases) {
    EXPECT_EQ(Call(sub_004A1A3A, {0, c.index, c.offset, c.address, c.size, 0}), c.result) << c.name;
  }
  // Reading 12 bytes from offset 4: bytes 4 to 7 were never written and stay zero, and bytes 8 to
  // 15 hold the 1 to 8 written by the one accepted case.
  EXPECT_EQ(Call(sub_004A1A13, {0, 0, 4, back, 12}), 0u);
  const uint8_t expected[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(mem() + back, expected, 12), 0);
}

TEST_F(DsoundDeviceTest, ListenerSetters) {
  Call(sub_004A5021, {0, std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(2.0f),
                      std::bit_cast<uint32_t>(3.0f), 0});
  EXPECT_EQ(ListenerState().position[2], 3.0f);
  // Front x, y, z come first, then top x, y, z.
  Call(sub_004A4FD7, {0, std::bit_cast<uint32_t>(1.0f), 0, 0, 0, 0, std::bit_cast<uint32_t>(-1.0f), 0});
  EXPECT_EQ(ListenerState().front[0], 1.0f);
  EXPECT_EQ(ListenerState().top[2], -1.0f);
  // A 16-word listener record with position from word 1, front from word 7 and top from word 10;
  // every other word is 0, so position z reading 0 shows the record replaces the earlier 3.0.
  std::vector<uint32_t> record(16, 0);
  record[1] = std::bit_cast<uint32_t>(4.0f);   // position x
  record[7] = std::bit_cast<uint32_t>(0.5f);   // front x
  record[11] = std::bit_cast<uint32_t>(0.25f);  // top y
  Call(sub_004A4F6F, {0, Words(record), 0});
  EXPECT_EQ(ListenerState().position[0], 4.0f);
  EXPECT_EQ(ListenerState().position[2], 0.0f);
  EXPECT_EQ(ListenerState().front[0], 0.5f);
  EXPECT_EQ(ListenerState().top[1], 0.25f);
}

TEST_F(DsoundDeviceTest, DoWorkStampsAndDeliversQueuedCallbacks) {
  // Zeroing the stamp first shows the call writes a fresh positive time even when nothing is
  // queued.
  LastDoWorkMs() = 0;
  EXPECT_EQ(Call(sub_004A1EB4, {}), 0u);
  EXPECT_GT(LastDoWorkMs().load(), 0);
  EXPECT_TRUE(contexts_seen.empty());
  const uint32_t callback = runtime::RegisterHostCallback(RecordCallback);
  // Entries are delivered in queue order, each callback getting the entry's third field (5, then
  // 6) as its first argument, and the queue is left empty.
  CompletionQueue().push_back({0x100, callback, 5, 0, 0});
  CompletionQueue().push_back({0x200, callback, 6, 0, 0});
  Call(sub_004A1EB4, {});
  EXPECT_EQ(contexts_seen, (std::vector<uint32_t>{5, 6}));
  EXPECT_TRUE(CompletionQueue().empty());
}

TEST_F(DsoundDeviceTest, SynchronisedStartReleasesEveryVoice) {
  AddVoice(0x100).sync_wait = 1;
  AddVoice(0x200).sync_wait = 1;
  // One call clears sync_wait on both voices.
  Call(sub_004A1AF4, {0});
  EXPECT_EQ(AddVoice(0x100).sync_wait, 0);
  EXPECT_EQ(AddVoice(0x200).sync_wait, 0);
}

TEST_F(DsoundDeviceTest, EffectsImages) {
  // By name from a section that does not exist: an empty image.
  const uint32_t name = GuestBytes({'D', 'S', 'P', 0});
  // Prefilled with all ones so that a written image address can be told apart.
  const uint32_t out = Words({0xFFFFFFFF});
  EXPECT_EQ(Call(sub_004A1EDD, {name, 0, 1, out}), 0u);
  const uint32_t empty = kernel::ReadGuestU32(out);
  ASSERT_NE(empty, 0xFFFFFFFFu);
  // The empty image's first word reads 0, against 1 for the one-effect image below.
  EXPECT_EQ(kernel::ReadGuestU32(empty), 0u);

  // From guest memory, with a location record naming effect 0 the reverb.
  const std::vector<uint8_t> image = audio_test::BuildEffectsImage({audio_test::EffectSpec{}});
  // A location record whose word 0 is 0 makes effect 0 the reverb.
  const uint32_t location = Words({0});
  Call(sub_004A19EC, {0, GuestBytes(image), static_cast<uint32_t>(image.size()), location, out});
  EXPECT_EQ(kernel::ReadGuestU32(kernel::ReadGuestU32(out)), 1u);
  // ReverbEffectIndex is read under the effects mutex.
  std::lock_guard lock(EffectsMutex());
  EXPECT_EQ(ReverbEffectIndex(), 0);
}

TEST_F(DsoundDeviceTest, ReverbParametersReachTheReverb) {
  // Twelve words, some integers and some floats bit-cast into place; the routine reads them from
  // guest memory and the test checks that coefficients were computed and one derived tap value.
  std::vector<uint32_t> record = {static_cast<uint32_t>(-1000), static_cast<uint32_t>(-100),
                                  std::bit_cast<uint32_t>(0.0f), std::bit_cast<uint32_t>(1.49f),
                                  std::bit_cast<uint32_t>(0.83f), static_cast<uint32_t>(-2602),
                                  std::bit_cast<uint32_t>(0.007f), 200, std::bit_cast<uint32_t>(0.011f),
                                  std::bit_cast<uint32_t>(100.0f), std::bit_cast<uint32_t>(100.0f),
                                  std::bit_cast<uint32_t>(5000.0f)};
  Call(sub_004A50AF, {0, Words(record), 0});
  std::lock_guard lock(EffectsMutex());
  EXPECT_TRUE(DspState().has_coefficients);
  EXPECT_EQ(DspState().active.reflections_tap, 168);
}

TEST_F(DsoundDeviceTest, ZeroRecordAndAcceptedCalls) {
  // Filled with 0xAA so that zero in the last word, at offset 60, shows all 64 bytes were cleared;
  // a null record is then accepted.
  const uint32_t record = GuestBytes(std::vector<uint8_t>(64, 0xAA));
  Call(sub_004A1AD4, {0, record, 0});
  EXPECT_EQ(kernel::ReadGuestU32(record + 60), 0u);
  Call(sub_004A1AD4, {0, 0, 0});
  // These routines only need to return 0 and pop their arguments.
  EXPECT_EQ(Call(sub_0049F781, {1}), 0u);
  EXPECT_EQ(Call(sub_0049F809, {}), 0u);
  EXPECT_EQ(Call(sub_004A507A, {1, 2, 3, 4, 5}), 0u);
}

TEST_F(DsoundDeviceTest, SampleClockAdvancesAt48PerMillisecond) {
  // At 48 samples per millisecond a 20 ms sleep gives at least 960; the check is a lower bound
  // because sleep can overrun.
  const uint32_t first = Call(sub_0049F7F9, {});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint32_t later = AudioSampleTime();
  EXPECT_GE(later - first, 960u);
}

TEST_F(DsoundDeviceTest, XtlidReportNamesRoutinesStillRunningTheirOwnCode) {
  ASSERT_TRUE(kernel::CommitGuestRange(0x4A0000, 0x1000));
  // A routine that jumps to a replaced one counts as replaced.
  const uint32_t jump_at = 0x4A0200;
  // E9 is a jmp whose 32-bit displacement counts from the next instruction, so the target is
  // jump_at + 5 + displacement = 0x4A1EB4.
  kernel::WriteGuest<uint8_t>(jump_at, 0xE9);
  kernel::WriteGuest<int32_t>(jump_at + 1, static_cast<int32_t>(0x004A1EB4 - (jump_at + 5)));
  runtime::XbeImage image;
  image.sections.push_back({".text", 0, 0x10000, 0x1000, 0x400, 0x1000});
  image.sections.push_back({"DSOUND", 0, 0x49F000, 0x10000, 0x1400, 0x10000});
  const std::vector<std::pair<uint32_t, uint32_t>> entries = {
      {0xB0001, 0x4A0000},  // reported
      {0xA0001, 0x4A0010},  // not a sound-library id
      {0xB0002, 0x4A1EB4},  // replaced
      {0xB0003, 0x4A0100},  // not translated
      {0xB0004, jump_at},   // jumps to a replaced routine
      {0xB0005, 0x500000},  // outside the sound library
      {0xB0006, 0x4A0020},  // reported
  };
  image.bytes.resize(0x3000, 0);
  // Entries are 8 bytes, id then address, placed at file offset 0x2000 where the .XTLID section's
  // raw data begins.
  for (size_t k = 0; k < entries.size(); ++k) {
    std::memcpy(image.bytes.data() + 0x2000 + 8 * k, &entries[k].first, 4);
    std::memcpy(image.bytes.data() + 0x2000 + 8 * k + 4, &entries[k].second, 4);
  }
  image.sections.push_back({".XTLID", 0, 0x600000, 8 * 7, 0x2000, 0x1000});
  // Every address except 0x4A0100 counts as translated.
  const auto translated = [](uint32_t a) { return a != 0x4A0100; };
  // Only B0001 and B0006 remain; each is printed as a space, the id in hex, " at " and an
  // eight-digit hex address.
  EXPECT_EQ(XtlidReport(image, translated), " B0001 at 004A0000 B0006 at 004A0020");

  // An entry list that claims more than the file holds stops at its end.
  image.sections.back().virtual_size = 0x100000;
  image.sections.back().raw_size = 0x100000;
  EXPECT_EQ(XtlidReport(image, translated), " B0001 at 004A0000 B0006 at 004A0020");
}

}  // namespace
