#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/dsound_module.h"
#include "audio/dsound_voice_ops.h"
#include "audio/output.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/dispatch.h"
#include "tests/support/guest_words.h"

using test_support::GuestWords;

namespace {

// Never destroyed: the threads started here run until the process ends.
auto* completions = new std::atomic<uint32_t>(0);
auto* last_status = new std::atomic<uint32_t>(0xFFFFFFFF);

void StreamDone(X86Context& ctx, unsigned char*) {
  last_status->store(kernel::ReadGuestU32(ctx.esp + 12));
  completions->fetch_add(1);
  ctx.esp += 16;
}

// The audio side started for real, with no output device: the silent cycle
// mixes in real time, the packet completes, and with no do-work calls the
// "dsound" worker delivers its callback. One test per process, as the
// threads never end.
TEST(AudioOutputThreadTest, StreamPacketsCompleteWithoutAnOutputDevice) {
  ASSERT_TRUE(kernel::ReserveGuestSpace());
  kernel::ResetGuestMemoryForTest();
  audio::SetAudioOutputOpener([] { return nullptr; });
  const uint32_t callback = runtime::RegisterHostCallback(StreamDone);
  const uint32_t out = GuestWords({0});
  ASSERT_TRUE(audio::CreateStreamVoice(GuestWords({0, 0, 0, callback, 5, 0}), out));
  const uint32_t stream = kernel::ReadGuestU32(out);

  const uint32_t data = kernel::AllocateSystemMemory(960, 16);
  const uint32_t sizes = GuestWords({7, 7});
  {
    std::lock_guard lock(audio::VoiceMutex());
    audio::QueueStreamPacket(*audio::FindVoice(stream), GuestWords({data, 960, sizes, sizes + 4, 0}));
  }
  // Generous bound: only that the callback arrives is checked, not its pace.
  for (int i = 0; i < 1000 && completions->load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(completions->load(), 1u);
  EXPECT_EQ(last_status->load(), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(sizes), 960u);
  EXPECT_EQ(kernel::ReadGuestU32(sizes + 4), 0u);
}

}  // namespace
