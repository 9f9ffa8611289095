#include "platform/d3d12/win32_event.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A waiter that closes the event the moment its wait returns, as a frame
// loop does with a fence event. The setting thread must be done with the
// event by then (ThreadSanitizer reports a destroyed condition variable
// otherwise), for plain events and for the counted latency handle.
TEST(Win32EventTest, WaiterMayCloseTheEventAsSoonAsItsWaitReturns) {
  for (int round = 0; round < 200; ++round) {
    const bool counted = round % 2 == 1;
    HANDLE event = counted ? d3d12::CreateCountedHandle(0, 1) : CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([event, counted] {
      if (counted) d3d12::ReleaseCountedHandle(event);
      else SetEvent(event);
    });
    ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    CloseHandle(event);
    setter.join();
  }
}

}  // namespace
