// Each operation on a gauge that answers at once and well: exactly the transfers and the waits its steps make.
#include <gtest/gtest.h>

#include "platform/virtual_clock.h"
#include "stress_rig.h"

namespace kv::stress {
namespace {

TEST(TransferBudget, NoExtraTrafficNoneMissingAndNoExtraWaits) {
  for (const auto& budget : Budgets()) {
    SCOPED_TRACE(budget.name);
    Scenario scenario = ScenarioFor(budget.operation);
    // Just after midnight the single-precision clock resolves microseconds, so the
    // waits add up without rounding.
    scenario.clockStart = 1.0;
    VirtualClock clock(scenario.clockStart);
    Rig rig(budget.operation, scenario, clock, clock);
    rig.Prepare();
    const std::uint64_t transfersBefore = rig.gauge().transfers();
    const double start = clock.Elapsed();
    ASSERT_TRUE(rig.Run()) << rig.escaped();
    EXPECT_EQ(rig.Collect().messages, std::vector<std::string>{});
    EXPECT_EQ(rig.gauge().transfers() - transfersBefore, static_cast<std::uint64_t>(budget.transfers));
    EXPECT_NEAR((clock.Elapsed() - start) * 1000.0, budget.waitMs, 1.0);
    // The front ends show this time as the operation's expected length.
    EXPECT_EQ(RowOf(budget.operation).expectedMs, budget.waitMs);
  }
}

}  // namespace
}  // namespace kv::stress
