// A bridge check before a pack is touched: what the bus is, what each of the gauge's operations
// would go as, and a read-only live test, ending in one verdict.
#pragma once

#include <string>
#include <vector>

#include "smbus/i2c_dev_link.h"

namespace kv {

struct BusCheck {
  enum class Verdict { Ok, Limited, Unusable };
  std::vector<std::string> lines;  // what was found, one line each, before the verdict
  Verdict verdict = Verdict::Ok;
  std::string reason;              // for Limited and Unusable

  // "bus ok", "bus limited: REASON" or "bus unusable: REASON".
  std::string VerdictLine() const;
};

// Checks the open bus of `link`. Only reads: no word or block is written to the gauge.
BusCheck CheckBus(I2cDevLink& link);

// The check of a bus that did not open: unusable, for the reason it did not.
BusCheck UnopenedBus(const std::string& openError);

}  // namespace kv
