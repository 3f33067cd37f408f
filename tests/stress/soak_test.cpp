// A day of continuous updates against the simulated gauge in virtual time: every tick that finds the control idle
// refreshes, the readings stay right, memory stays flat and ticks do not nest deeper.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "control/panel.h"
#include "platform/virtual_clock.h"
#include "stress_rig.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ASAN 1
#endif
#endif
#ifdef KV_ASAN
// From the sanitizer runtime (not every compiler ships its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kv::stress {
namespace {

constexpr double kHour = 3600.0;
constexpr std::int64_t kFlatMemoryBytes = 64 * 1024;

// Bytes in use on the heap now.
std::int64_t HeapInUse() {
#ifdef KV_ASAN
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<std::int64_t>(mallinfo2().uordblks);
#endif
}

// Hours of the soak: KV_SOAK_HOURS, else a day.
double SoakHours() {
  const char* hours = std::getenv("KV_SOAK_HOURS");
  return hours != nullptr ? std::atof(hours) : 24.0;
}

// Counts the current reads that end every refresh, on the way to the gauge.
class CurrentReadCounter : public ForwardingLink {
 public:
  using ForwardingLink::ForwardingLink;
  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& address) override {
    if (command == 0x0A) ++reads;
    return ForwardingLink::ReadSMBusWord_(command, word, address);
  }

  std::uint64_t reads = 0;
};

TEST(Soak, ContinuousUpdatesForADay) {
  const double hours = SoakHours();
  VirtualClock clock;
  Rig rig(Operation::StartUp, clock, clock);
  auto counter = std::make_shared<CurrentReadCounter>(rig.sharedGauge());
  rig.Prepare(counter);
  ASSERT_TRUE(rig.Run()) << rig.escaped();
  const Outcome started = rig.Collect();
  ASSERT_EQ(started.messages, std::vector<std::string>{});
  ASSERT_EQ(started.readings, (std::array<std::string, 4>{"3990", "24.00", "26.50", "-1953"}));

  NBCal& control = rig.control();
  std::uint64_t idleTicks = 0;
  std::uint64_t busyTicks = 0;
  clock.SetTickHandler([&] {
    ++(control.Busy() ? busyTicks : idleTicks);
    control.TimerTick();
  });
  ASSERT_TRUE(control.SetCheck(ctl::kUpdates, 1));
  const std::uint64_t readsBefore = counter->reads;
  const std::uint64_t ticksBefore = clock.ticksDelivered();

  std::int64_t heapAfterFirstHour = 0;
  std::int64_t heapHighest = 0;
  for (int hour = 1; hour <= static_cast<int>(hours + 0.5); ++hour) {
    clock.Advance(kHour);
    SCOPED_TRACE("hour " + std::to_string(hour));
    const Outcome now = rig.Collect();
    ASSERT_EQ(now.messages, std::vector<std::string>{});
    ASSERT_EQ(now.readings, started.readings);
    ASSERT_TRUE(now.controlsEnabled);
    const std::int64_t heap = HeapInUse();
    if (hour == 1) heapAfterFirstHour = heap;
    heapHighest = std::max(heapHighest, heap);
  }

  const std::uint64_t refreshes = counter->reads - readsBefore;
  const std::uint64_t ticks = clock.ticksDelivered() - ticksBefore;
  std::printf("soak: %.0f h, %llu ticks (%llu idle, %llu during a refresh), %llu refreshes, deepest tick nesting %d, "
              "heap after hour 1 %lld bytes, highest later %lld bytes (growth %lld)\n",
              hours, static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(idleTicks),
              static_cast<unsigned long long>(busyTicks), static_cast<unsigned long long>(refreshes),
              clock.maxTickNesting(), static_cast<long long>(heapAfterFirstHour), static_cast<long long>(heapHighest),
              static_cast<long long>(heapHighest - heapAfterFirstHour));

  // A refresh takes ~14.5 s and the timer ticks every 2 s: the ticks that fall into a
  // refresh are left to the next one, every other tick refreshes exactly once.
  EXPECT_EQ(refreshes, idleTicks);
  EXPECT_EQ(idleTicks + busyTicks, ticks);
  EXPECT_GT(static_cast<double>(refreshes), hours * kHour / 20.0);
  EXPECT_LE(clock.maxTickNesting(), 2);
  EXPECT_LE(heapHighest - heapAfterFirstHour, kFlatMemoryBytes);
}

}  // namespace
}  // namespace kv::stress
