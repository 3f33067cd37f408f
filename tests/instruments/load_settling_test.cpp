// The load's set-and-settle loop, in virtual time.
#include "instruments/load_settling.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::instruments {
namespace {

// A load whose read-back approaches its setting by a fixed step per poll, or stops short of it.
class SlewingLoad : public Load {
 public:
  SlewingLoad(double stepMa, double shortfallMa) : step_(stepMa), shortfall_(shortfallMa) {}
  const Identity& Who() const override { return who_; }
  void Set(double milliamperes) override {
    settings.push_back(milliamperes);
    target_ = milliamperes;
  }
  double ReadBack() override {
    const double goal = target_ == 0.0 ? 0.0 : target_ + shortfall_;
    if (now_ < goal) now_ = std::min(goal, now_ + step_);
    if (now_ > goal) now_ = std::max(goal, now_ - step_);
    return now_;
  }
  std::vector<double> settings;

 private:
  Identity who_{"test", "", "slewing load", ""};
  double step_;
  double shortfall_;
  double target_ = 0.0;
  double now_ = 0.0;
};

struct VirtualTime {
  double seconds = 0.0;
  RunTime Time() {
    return {[this] { return seconds; }, [this](double s) { seconds += s; }};
  }
};

TEST(LoadSettling, WaitsUntilTheReadBackIsWithinTolerance) {
  SlewingLoad load(500.0, 0.0);
  VirtualTime clock;
  const double reached = SetAndSettle(load, -2000.0, Settling{}, clock.Time());
  EXPECT_DOUBLE_EQ(reached, -2000.0);
  EXPECT_EQ(load.settings, std::vector<double>{-2000.0});  // never switched off on success
  // Four polls of 500 mA: three waits of a poll interval.
  EXPECT_NEAR(clock.seconds, 0.3, 1e-9);
}

TEST(LoadSettling, ALoadThatNeverReachesItsSettingFailsAtTheTimeoutAndIsSwitchedOff) {
  SlewingLoad load(500.0, 150.0);  // stops 150 mA short
  VirtualTime clock;
  try {
    SetAndSettle(load, -2000.0, Settling{10.0, 2.0, 0.1}, clock.Time());
    FAIL() << "a load 150 mA short settled";
  } catch (const InstrumentError& e) {
    EXPECT_NE(std::string(e.what()).find("did not reach -2000 mA within 2 s (it reads -1850 mA"), std::string::npos)
        << e.what();
  }
  // It gave up at the first poll at or after the timeout.
  EXPECT_GE(clock.seconds, 2.0 - 1e-9);
  EXPECT_LT(clock.seconds, 2.1 + 1e-9);
  EXPECT_EQ(load.settings, (std::vector<double>{-2000.0, 0.0}));
}

TEST(LoadSettling, AFailingInstrumentIsSwitchedOffToo) {
  class BrokenLoad : public SlewingLoad {
   public:
    BrokenLoad() : SlewingLoad(1.0, 0.0) {}
    double ReadBack() override { throw InstrumentError("no answer"); }
  } load;
  VirtualTime clock;
  EXPECT_THROW(SetAndSettle(load, 1000.0, Settling{}, clock.Time()), InstrumentError);
  EXPECT_EQ(load.settings, (std::vector<double>{1000.0, 0.0}));
}

}  // namespace
}  // namespace kv::instruments
