#include "platform/d3d12/present_clock.h"

#include "platform/d3d12/d3d12_runtime.h"

#include <algorithm>
#include <atomic>

namespace d3d12 {
namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
// Below this share of the asked-for refreshes a present came early; a
// display a little slower or faster than it reports stays well above it.
constexpr double kEarlyShare = 0.9;

std::atomic<uint32_t (*)()> refresh_rate_source{nullptr};

int64_t RefreshesNs(uint32_t sync_interval, uint32_t refresh_hz) {
  // Rounded down: the count never runs slower than the rate asked for.
  return kSecondNs * sync_interval / (refresh_hz != 0 ? refresh_hz : kDefaultRefreshHz);
}

}  // namespace

void SetRefreshRateSource(uint32_t (*source)()) { refresh_rate_source.store(source); }

uint32_t ReportedRefreshHz() {
  uint32_t (*source)() = refresh_rate_source.load();
  return source != nullptr ? source() : 0;
}

int64_t NextRefreshShown(PresentClock& clock, int64_t now_ns, uint32_t sync_interval, uint32_t refresh_hz) {
  if (sync_interval == 0) return now_ns;
  const int64_t due = clock.shown_ns + RefreshesNs(sync_interval, refresh_hz);
  clock.shown_ns = clock.started ? std::max(due, now_ns) : now_ns;
  clock.started = true;
  return clock.shown_ns;
}

bool PresentsOutrunRefreshes(PresentWatch& watch, int64_t now_ns, uint32_t sync_interval, uint32_t refresh_hz) {
  const bool had_last = watch.has_last;
  const int64_t last = watch.last_ns;
  watch.last_ns = now_ns;
  watch.has_last = sync_interval != 0;
  if (!had_last || sync_interval == 0) return false;
  watch.shares[watch.count % PresentWatch::kPresents] =
      double(now_ns - last) / double(RefreshesNs(sync_interval, refresh_hz));
  ++watch.count;
  if (watch.count < PresentWatch::kPresents) return false;
  std::array<double, PresentWatch::kPresents> sorted = watch.shares;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  return sorted[sorted.size() / 2] < kEarlyShare;
}

}  // namespace d3d12
