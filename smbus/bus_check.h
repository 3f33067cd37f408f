// A bridge check before a pack is touched: what the bus is, what each of the gauge's operations
// would go as, and a read-only live test, ending in one verdict.
#pragma once

#include <string>
#include <vector>

#include "smbus/i2c_dev_link.h"

namespace kv {

struct BusCheck {
  // In the order a bus check downgrades; InUse only when the bus did not open for another program.
  enum class Verdict { Ok, Limited, Unusable, InUse };
  std::vector<std::string> lines;  // what was found, one line each, before the verdict
  Verdict verdict = Verdict::Ok;
  std::string reason;              // for Limited and Unusable

  // "bus ok", "bus limited: REASON", "bus unusable: REASON" or "bus in use: REASON".
  std::string VerdictLine() const;
  // The exit status a script gates on: kBusOk, kBusUnusable, kBusLimited or kBusInUse.
  int ExitStatus() const;
};

inline constexpr int kBusOk = 0;
inline constexpr int kBusUnusable = 1;
inline constexpr int kBusLimited = 5;
inline constexpr int kBusInUse = 6;

// Checks the open bus of `link`. Only reads: no word or block is written to the gauge.
BusCheck CheckBus(I2cDevLink& link);

// The check of a bus that did not open: in use when another program holds it, else unusable,
// for the reason it did not.
BusCheck UnopenedBus(const OpenFailure& failure);

}  // namespace kv
