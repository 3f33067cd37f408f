// Opening the run's instruments by role.
#include "bench_instruments.h"

#include <exception>

#include "sigrok_instruments.h"

namespace kv::instruments {

namespace {

// The load's own read-back, standing in for an ammeter. A load that is on and settled reads back
// a current; exactly 0 then is what a driver makes of an empty reply, and no value to trust.
class LoadReadBack : public Meter {
 public:
  explicit LoadReadBack(Load& load) : load_(load) {}
  const Identity& Who() const override { return load_.Who(); }
  Reading Read() override {
    const double milliamperes = load_.ReadBack();
    if (on_ && milliamperes == 0.0) {
      const Identity& who = load_.Who();
      throw InstrumentError("load " + who.driver + " " + who.vendor + " " + who.model + " " + who.serial +
                            ": it reads back exactly 0 mA while it is on; nothing was measured");
    }
    return {milliamperes, UtcNow()};
  }
  void SetOn(bool on) { on_ = on; }

 private:
  Load& load_;
  bool on_ = false;
};

}  // namespace

BenchInstruments::~BenchInstruments() { Close(); }

void BenchInstruments::Open(const std::vector<InstrumentChoice>& choices, const std::optional<BenchAccess>& simulatedBench) {
  std::map<Role, const InstrumentChoice*> chosen;
  for (const auto& choice : choices) chosen[choice.role] = &choice;
  for (const Role role : kRoles) {
    const auto found = chosen.find(role);
    if (found == chosen.end() && !simulatedBench) continue;
    // A sensor's own thermometer only when given: otherwise the shared one reads it.
    if (found == chosen.end() && (role == Role::Temperature0 || role == Role::Temperature1)) continue;
    InstrumentChoice simulated;
    simulated.role = role;
    simulated.driver = "sim";
    simulated.text = "sim";
    const InstrumentChoice& choice = found != chosen.end() ? *found->second : simulated;
    if (choice.Simulated() && !simulatedBench) {
      throw InstrumentError(std::string(RoleName(role)) + "=sim: a simulated instrument needs the simulated gauge");
    }
    if (role == Role::Load) {
      load_ = choice.Simulated() ? MakeSimulatedLoad(choice, *simulatedBench) : OpenSigrokLoad(choice);
      if (!choice.Simulated() && simulatedBench) followingBench_ = simulatedBench;
    } else {
      meters_[role] = choice.Simulated() ? MakeSimulatedMeter(choice, *simulatedBench) : OpenSigrokMeter(choice);
    }
  }
  // Without an ammeter of its own (none given on a real bench), the load reads the current back.
  if (load_ && chosen.find(Role::Current) == chosen.end() && !meters_.count(Role::Current)) {
    loadReadBack_ = std::make_unique<LoadReadBack>(*load_);
  }
}

Meter* BenchInstruments::MeterFor(Role role) {
  const auto found = meters_.find(role);
  if (found != meters_.end()) return found->second.get();
  if (role == Role::Current) return loadReadBack_.get();
  if (role == Role::Temperature0 || role == Role::Temperature1) return MeterFor(Role::Temperature);
  return nullptr;
}

std::vector<Role> BenchInstruments::ReadingsFor(Role asked) const {
  if (asked == Role::Temperature && (meters_.count(Role::Temperature0) > 0 || meters_.count(Role::Temperature1) > 0)) {
    return {Role::Temperature0, Role::Temperature1};
  }
  return {asked};
}

void BenchInstruments::LoadSettled(double readBackMa) {
  if (loadReadBack_) static_cast<LoadReadBack&>(*loadReadBack_).SetOn(readBackMa != 0.0);
  if (followingBench_) followingBench_->setCurrent(readBackMa);
}

std::string BenchInstruments::SwitchLoadOff() noexcept {
  if (!load_) return {};
  if (loadReadBack_) static_cast<LoadReadBack&>(*loadReadBack_).SetOn(false);
  std::string why;
  try {
    load_->Set(0.0);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (followingBench_) {
    try {
      followingBench_->setCurrent(0.0);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the simulated bench takes any current
    }
  }
  return why;
}

std::string BenchInstruments::Close() noexcept {
  std::string why = SwitchLoadOff();
  loadReadBack_.reset();
  meters_.clear();
  load_.reset();
  return why;
}

}  // namespace kv::instruments
