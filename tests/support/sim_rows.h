// Rows of the simulated gauge's data flash as the records keep them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "formats/number_formats.h"
#include "records/model/record.h"
#include "sim/scenario.h"
#include "sim/simulated_gauge.h"

namespace kv {

// Row 0 of the default simulated gauge with another coulomb-counter offset.
inline records::Row CcOffsetRow(std::int16_t offset) {
  const auto initial = InitialDataFlashRow(Scenario{}, 0);
  records::Row row{};
  std::copy(initial.begin(), initial.end(), row.begin());
  const WordBytes b = SplitWord(offset);
  row[8] = b.high;
  row[9] = b.low;
  return row;
}

}  // namespace kv
