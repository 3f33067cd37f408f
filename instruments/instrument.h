// A reference instrument on the bench as the calibration sees it: who it is, a reading in the
// panel's unit, and for a load, a current to set. Every failure is an InstrumentError whose text
// the operator reads as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace kv::instruments {

class InstrumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// As the instrument's driver reports it.
struct Identity {
  std::string driver;
  std::string vendor;
  std::string model;
  std::string serial;
};

struct Reading {
  double value = 0.0;    // mV, C or mA: the unit of the role it was read for
  std::string timeUtc;   // when it was read, ISO 8601 UTC
};

class Meter {
 public:
  virtual ~Meter() = default;
  virtual const Identity& Who() const = 0;
  // One reading; throws InstrumentError when there is none to trust (no answer, the wrong unit or
  // mode, an overload).
  virtual Reading Read() = 0;
};

class Load {
 public:
  virtual ~Load() = default;
  virtual const Identity& Who() const = 0;
  // Sets the pack current in mA (negative: the pack discharges) and switches the load on; 0
  // switches it off. Throws InstrumentError.
  virtual void Set(double milliamperes) = 0;
  // The current the load reads back, in mA with the pack's sign. Throws InstrumentError.
  virtual double ReadBack() = 0;
};

// Now, as a reading's time.
std::string UtcNow();

// A number in its shortest decimal form, whatever the locale: 4000, -2000, 25.5.
std::string DecimalText(double value);

}  // namespace kv::instruments
