// The simulated meters and load.
#include "simulated_instruments.h"

#include <charconv>
#include <cmath>

namespace kv::instruments {

namespace {

// Reads the only option allowed, error=VALUE. With no options the error is 0, and a repeated error
// option keeps the last value, since each parse overwrites `error`.
double ReferenceError(const InstrumentChoice& choice) {
  double error = 0.0;
  for (const auto& [key, value] : choice.options) {
    if (key != "error") {
      throw InstrumentError(std::string(RoleName(choice.role)) + "=sim: unknown option '" + key + "' (error=VALUE)");
    }
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), error);
    // The whole value must parse: "0.5x" leaves `end` short of the string's end and throws, and
    // "inf" or "nan" parse but fail isfinite.
    if (value.empty() || ec != std::errc{} || end != value.data() + value.size() || !std::isfinite(error)) {
      throw InstrumentError(std::string(RoleName(choice.role)) + "=sim: error '" + value + "' is not a number");
    }
  }
  return error;
}

// The role's name goes into the last two fields, so each role's simulated instrument reports an
// identity of its own.
Identity SimulatedIdentity(Role role) {
  return {"sim", "kv61730cal", "simulated " + std::string(RoleName(role)), "sim-" + std::string(RoleName(role))};
}

class SimulatedMeter : public Meter {
 public:
  SimulatedMeter(Role role, double error, BenchAccess bench)
      : role_(role), error_(error), bench_(std::move(bench)), who_(SimulatedIdentity(role)) {}
  const Identity& Who() const override { return who_; }
  Reading Read() override {
    const Bench bench = bench_.read();
    double value = 0.0;
    switch (role_) {
      case Role::Voltage: value = bench.cellVoltage; break;
      // One reference thermometer: the sensors share the bench's air, the internal one stands for both.
      case Role::Temperature: value = bench.internalTemperature; break;
      // A sensor's own thermometer sits beside that sensor.
      case Role::Temperature0: value = bench.internalTemperature; break;
      case Role::Temperature1: value = bench.externalTemperature; break;
      // Current and Load both read the bench's pack current, the same value SimulatedLoad sets.
      case Role::Current:
      case Role::Load: value = bench.current; break;
    }
    // The error is added after the role picks its bench value: with error=-2, a bench value of
    // 3998.7 reads 3996.7.
    return {value + error_, UtcNow()};
  }

 private:
  Role role_;
  double error_;
  BenchAccess bench_;
  Identity who_;
};

class SimulatedLoad : public Load {
 public:
  SimulatedLoad(double error, BenchAccess bench)
      : error_(error), bench_(std::move(bench)), who_(SimulatedIdentity(Role::Load)) {}
  const Identity& Who() const override { return who_; }
  // The current goes to the bench as given, sign included; only ReadBack carries the reference
  // error.
  void Set(double milliamperes) override { bench_.setCurrent(milliamperes); }
  // Returns whatever current the bench reports now plus the error, so with error=1 a set of -500
  // can read back -499.
  double ReadBack() override { return bench_.read().current + error_; }

 private:
  double error_;
  BenchAccess bench_;
  Identity who_;
};

}  // namespace

std::unique_ptr<Meter> MakeSimulatedMeter(const InstrumentChoice& choice, BenchAccess bench) {
  return std::make_unique<SimulatedMeter>(choice.role, ReferenceError(choice), std::move(bench));
}

std::unique_ptr<Load> MakeSimulatedLoad(const InstrumentChoice& choice, BenchAccess bench) {
  return std::make_unique<SimulatedLoad>(ReferenceError(choice), std::move(bench));
}

}  // namespace kv::instruments
