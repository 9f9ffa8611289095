#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/guest_memory.h"
#include "tests/support/guest_fixture.h"

namespace test_support {

// Guest memory laid out as the game executable keeps it: its data section
// (0x510000 .. 0x610000) committed and zeroed, and a heap for the game's
// objects. Tests write the fields the title code reads at their offsets.
class TitleGuestTest : public GuestTest {
 protected:
  static constexpr uint32_t kDataStart = 0x510000;
  static constexpr uint32_t kDataEnd = 0x610000;
  static constexpr uint32_t kHeap = 0x01000000;
  static constexpr uint32_t kHeapSize = 0x100000;

  void SetUp() override {
    GuestTest::SetUp();
    ASSERT_TRUE(kernel::CommitGuestRange(kDataStart, kDataEnd - kDataStart));
    ASSERT_TRUE(kernel::CommitGuestRange(kHeap, kHeapSize));
    heap_cursor_ = kHeap;
  }

  // A zeroed object of `size` bytes in the heap, 16-byte aligned.
  uint32_t NewObject(uint32_t size) {
    const uint32_t at = heap_cursor_;
    heap_cursor_ += (size + 15) & ~15u;
    return at;
  }

  template <typename T>
  void Put(uint32_t address, T value) {
    std::memcpy(mem() + address, &value, sizeof(T));
  }
  template <typename T>
  T Get(uint32_t address) {
    T value;
    std::memcpy(&value, mem() + address, sizeof(T));
    return value;
  }

  // Game objects the probes start from, stored at their fixed addresses.
  uint32_t MakeWorld() {
    const uint32_t w = NewObject(0x100);
    Put<uint32_t>(0x586A04, w);
    return w;
  }
  uint32_t MakeFrontEnd() {
    const uint32_t f = NewObject(0x400);
    Put<uint32_t>(0x5CCB90, f);
    return f;
  }
  uint32_t MakeView() {
    const uint32_t c = NewObject(0x100);
    Put<uint32_t>(0x5DEFC8, c);
    return c;
  }
  // Play started, out of the shell, a level loaded with the given state.
  uint32_t MakeLiveLevel(int32_t state = 0) {
    const uint32_t w = MakeWorld();
    Put<uint8_t>(0x5ED2B8, 1);
    Put<uint8_t>(0x5ECEA7, 0);
    Put<int32_t>(w + 0x70, state);
    Put<int32_t>(w + 0xD4, 1);
    return w;
  }

 private:
  uint32_t heap_cursor_ = kHeap;
};

}  // namespace test_support
