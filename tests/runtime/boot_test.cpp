#include "runtime/boot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/clock.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/threads.h"
#include "kernel/time_services.h"
#include "kernel/waits.h"
#include "platform/thread/thread.h"
#include "runtime/dispatch.h"
#include "runtime/kernel_exports.h"
#include "runtime/stdcall.h"
#include "tests/runtime/fixture_game/fixture_layout.h"
#include "tests/support/temp_dir.h"
#include "tools/xbe_writer/xbe_writer.h"

// The program's replacement of the game routine at 0xFFFF0001: it notes the
// call and runs the game's own routine, reached through the library handle.
// This test program exports it (ENABLE_EXPORTS), as the real program does.
std::string replacement_thread_name;
uint32_t replacement_host_thread = 0;
TranslatedFunction replaced_routine = nullptr;

extern "C" void sub_FFFF0001(X86Context& ctx, unsigned char* mem) {
  replacement_thread_name = platform::CurrentThreadName();
  replacement_host_thread = platform::CurrentThreadId();
  kernel::WriteGuestU32(fixture::kResults + fixture::kHostReplacement, runtime::StdcallArg(ctx, 1));
  replaced_routine = runtime::FindGameCodeExport("sub_FFFF0001");
  return replaced_routine(ctx, mem);
}

namespace {

using namespace fixture;

xbe_writer::XbeSpec FixtureSpec() {
  xbe_writer::XbeSpec spec;
  spec.entry_point = kEntry;
  spec.stack_commit = 0x8000;
  spec.sections.push_back({".text", xbe_writer::kSectionPreload, kCodeBase, kCodeEnd - kCodeBase,
                           std::string(16, '\xCC')});
  spec.sections.push_back({".data", xbe_writer::kSectionPreload, kDataBase, 0x800, std::string(8, '\0')});
  spec.sections.push_back({"LATER", 0, kDataBase + 0x800, 0x800, "not preloaded"});
  spec.has_tls = true;
  spec.tls = {0, 0x18, 0, 0, 0x10, 0};
  spec.kernel_imports.assign(std::begin(kImportOrdinals), std::end(kImportOrdinals));
  return spec;
}

std::vector<uint8_t> FixtureXbe() { return xbe_writer::BuildXbe(FixtureSpec()); }

uint32_t Result(Result r) { return kernel::ReadGuestU32(kResults + r); }

class BootTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A library without all five exports, or none at all, does not load.
    ASSERT_FALSE(runtime::LoadGameCode(INCOMPLETE_GAME_PATH));
    ASSERT_FALSE(runtime::LoadGameCode("/nonexistent/game.so"));
    ASSERT_TRUE(runtime::LoadGameCode(FIXTURE_GAME_PATH));
  }

  void SetUp() override {
    ASSERT_TRUE(kernel::ReserveGuestSpace());
    kernel::ResetGuestMemoryForTest();
    runtime::ResetBootForTest();
    hdd = dir / "hdd";
    disc = dir / "disc";
    std::filesystem::create_directories(hdd);
    std::filesystem::create_directories(disc);
  }

  bool Boot(std::vector<uint8_t> xbe) {
    return runtime::BootTitle(std::move(xbe), "default.xbe", disc.string(), hdd.string());
  }

  // Waits for the main guest thread's end, as a guest waiter would.
  uint32_t AwaitMainThread() {
    return kernel::WaitForObjects({runtime::MainGuestThread()}, false, -1'200'000'000, false);
  }

  test_support::TempDir dir;
  std::filesystem::path hdd;
  std::filesystem::path disc;
};

TEST_F(BootTest, SyntheticExecutableBootsAndItsMainThreadEndsCleanly) {
  ASSERT_TRUE(runtime::LoadedImage() == nullptr);
  ASSERT_TRUE(Boot(FixtureXbe()));
  ASSERT_EQ(AwaitMainThread(), 0u);
  auto main_thread = runtime::MainGuestThread();
  EXPECT_EQ(main_thread->exit_status, kMainExit);
  EXPECT_EQ(Result(kDone), 1u);

  // Imports were bound: data exports to their storage, functions to thunks.
  EXPECT_EQ(kernel::ReadGuestU32(kThunkTable + 4 * kKeTickCount), 0x80001000u);
  EXPECT_EQ(kernel::ReadGuestU32(kThunkTable + 4 * kKeQuerySystemTime), 0xFE000200u);
  EXPECT_LT(Result(kTickCount), 10'000u);
  // The clock thread keeps KeInterruptTime on the origin KeQueryInterruptTime uses.
  uint64_t interrupt_time = (uint64_t{kernel::ReadGuestU32(0x80001514)} << 32) | kernel::ReadGuestU32(0x80001510);
  EXPECT_NEAR(static_cast<double>(interrupt_time), static_cast<double>(kernel::QueryInterruptTime()), 1e7);
  EXPECT_EQ(kernel::ReadGuestU32(0x80001514), kernel::ReadGuestU32(0x80001518));

  // Kernel exports answered: time, an event set by a second guest thread that
  // ended itself from a nested routine, waits, a delay.
  int64_t system_time = (int64_t{Result(kSystemTimeHigh)} << 32) | Result(kSystemTimeLow);
  EXPECT_NEAR(static_cast<double>(system_time), static_cast<double>(kernel::QuerySystemTime()), 1e8);
  EXPECT_EQ(Result(kSecondThreadRan), 1u);
  EXPECT_EQ(Result(kEventWait), 0u);
  EXPECT_EQ(Result(kThreadWait), 0u);
  EXPECT_EQ(Result(kAfterTerminate), 0u);
  EXPECT_EQ(Result(kDelay), 0u);
  EXPECT_EQ(kernel::LookupHandle(Result(kThreadHandle)), nullptr);  // closed by the guest

  // An indirect call, and a continuation resumed by the library's own catch.
  EXPECT_EQ(Result(kIndirectCall), 0x1CA11u);
  EXPECT_EQ(Result(kContinued), 0xC0u);

  // The main thread ran on its own named host thread; the library's call of
  // sub_FFFF0001 reached the program's replacement, which reached the
  // library's own routine.
  EXPECT_EQ(replacement_thread_name.rfind("guest ", 0), 0u) << replacement_thread_name;
  EXPECT_NE(replacement_host_thread, platform::CurrentThreadId());
  EXPECT_EQ(Result(kHostReplacement), 0x1234u);
  EXPECT_EQ(Result(kOwnRoutine), 0x1234u);
  ASSERT_NE(replaced_routine, nullptr);
  EXPECT_NE(replaced_routine, &sub_FFFF0001);

  // Sections: preloaded ones are in memory with their reference count set.
  const runtime::XbeImage* image = runtime::LoadedImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(kCodeBase), 0xCC);
  uint32_t headers = image->section_headers_address;
  EXPECT_EQ(kernel::ReadGuestU32(headers + 24), 1u);
  EXPECT_EQ(kernel::ReadGuestU32(headers + 2 * 56 + 24), 0u);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(kDataBase + 0x800), 0);
  EXPECT_EQ(xbe_writer::KernelThunkAddress(FixtureSpec()), kThunkTable);
  // A stack commit below 64 KB gives the main thread 64 KB; the TLS area is
  // the directory's data and zero fill rounded to 16, plus 4.
  EXPECT_EQ(main_thread->stack_size, 0x10000u);
  EXPECT_EQ(main_thread->stack_top - main_thread->tls_base, 0x34u);
}

TEST_F(BootTest, GuestJumpsDoNotGrowTheHostStack) {
  ASSERT_TRUE(Boot(FixtureXbe()));
  ASSERT_EQ(AwaitMainThread(), 0u);
  X86Context ctx{};
  ctx.esp = kernel::CreateKernelStack(0x10000) - 0x40;
  ctx.ecx = ctx.edx = 1'000'000;
  runtime::CallGuest(ctx, kJumpA, nullptr, 0);
  uint64_t first = (uint64_t{Result(kFirstFrameHigh)} << 32) | Result(kFirstFrameLow);
  uint64_t last = (uint64_t{Result(kLastFrameHigh)} << 32) | Result(kLastFrameLow);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(first, last) << "the host stack grew by " << static_cast<int64_t>(first - last)
                         << " bytes over a million guest jumps";
}

TEST_F(BootTest, RefusesTheWrongExecutable) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  xbe_writer::XbeSpec other = FixtureSpec();
  other.entry_point = kEntry + 0x10;
  const Case cases[] = {
      {xbe_writer::BuildXbe(other),
       "boot: default.xbe entry 00011010 does not match the recompiled entry 00011000, wrong executable"},
      {xbe_writer::BuildXbeVariant(FixtureSpec(), xbe_writer::Variant::kBadMagic), "boot: default.xbe: not an XBE"},
      {xbe_writer::BuildXbeVariant(FixtureSpec(), xbe_writer::Variant::kSectionTablePastEnd),
       "boot: default.xbe: not an XBE"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Boot(c.bytes));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(runtime::MainGuestThread(), nullptr);
  }
  // Refused before the image's memory was set up.
  EXPECT_FALSE(kernel::IsGuestPageCommitted(kCodeBase));
}

void WriteDisplay(const std::filesystem::path& path, uint32_t pixels, uint32_t text) {
  std::string bytes(28, '\0');
  const uint32_t header[7] = {0x50535044, 0xABCD0005, 0x12, 0x34, pixels, 1, text};
  std::memcpy(bytes.data(), header, sizeof(header));
  bytes += std::string(pixels, '\x7F');
  bytes += std::string(text, 't');
  test_support::WriteFile(path, bytes);
}

TEST_F(BootTest, LaunchDataAndKeptDisplayFromAPreviousInstance) {
  struct Case {
    bool launch;
    uint32_t pixels;
    uint32_t text;
    bool kept;
  };
  const Case cases[] = {
      {true, 16, 1040, true}, {true, 16, 1041, false}, {true, 0, 0, false},
      {true, 0x800001, 0, false}, {false, 16, 0, false},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.launch) {
      std::string page(4096, '\0');
      page[0] = 2;
      test_support::WriteFile(hdd / "launch.bin", page);
    }
    WriteDisplay(hdd / "display.bin", c.pixels, c.text);
    ASSERT_TRUE(Boot(FixtureXbe()));
    ASSERT_EQ(AwaitMainThread(), 0u);
    EXPECT_FALSE(std::filesystem::exists(hdd / "launch.bin"));
    EXPECT_FALSE(std::filesystem::exists(hdd / "display.bin")) << c.pixels;
    uint32_t page = kernel::ReadGuestU32(0x80001010);
    EXPECT_EQ(page != 0, c.launch);
    if (c.launch) {
      EXPECT_EQ(kernel::ReadGuestU32(page), 2u);
    }
    uint32_t surface = runtime::GetKeptDisplaySurface();
    EXPECT_EQ(surface != 0, c.kept) << c.pixels << " " << c.text;
    if (c.kept) {
      EXPECT_EQ(kernel::ReadGuestU32(surface), 0xABCD0001u);
      EXPECT_EQ(kernel::ReadGuestU32(surface + 4), kernel::GetPhysicalAddress(surface + 64));
      EXPECT_EQ(kernel::ReadGuest<uint8_t>(surface + 64), 0x7F);
      EXPECT_TRUE(runtime::IsKeptDisplayMarked());
      EXPECT_EQ(runtime::KeptDisplayText().size(), c.text);
    }
  }
}

TEST_F(BootTest, DisplayFileRoundTrip) {
  ASSERT_TRUE(Boot(FixtureXbe()));
  ASSERT_EQ(AwaitMainThread(), 0u);
  EXPECT_EQ(runtime::DisplayFilePath(), (hdd / "display.bin").string());
  const uint8_t pixels[4] = {1, 2, 3, 4};
  runtime::WriteDisplayFile(0x00040001, 0x12, 0x34, pixels, 4);
  std::string bytes = test_support::ReadFile(hdd / "display.bin");
  ASSERT_EQ(bytes.size(), 32u);
  uint32_t header[7];
  std::memcpy(header, bytes.data(), sizeof(header));
  EXPECT_EQ(header[0], 0x50535044u);
  EXPECT_EQ(header[4], 4u);
  EXPECT_EQ(header[5], 0u);
  EXPECT_EQ(header[6], 0u);
}

}  // namespace
