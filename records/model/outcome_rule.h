// How the bench judges a run from what it did: each kind of calibration attempted counts by its
// last attempt (a refused first try that the operator then calibrates is no failure), and every
// verify measurement counts.
#pragma once

#include <vector>

#include "records/model/record.h"

namespace kv::records {

// True when the last attempt of some kind of calibration did not end done.
bool CalibrationFailed(const std::vector<Entry>& entries);

// `none` for a run with no calibration and no measurement; `pass` when every kind attempted
// ended done and every measurement passed; `fail` otherwise.
Outcome JudgeRun(const std::vector<Entry>& entries, const std::vector<Measurement>& measurements);

}  // namespace kv::records
