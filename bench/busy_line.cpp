// Records as a busy line makes them.
#include "busy_line.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "formats/number_formats.h"
#include "records/model/record_store.h"
#include "sim/simulated_gauge.h"

namespace kv::records {
namespace {

// Starts from the simulated gauge's row 0 for a default Scenario. It then draws fresh values for
// byte pairs 8–9 (a 16-bit word near -1200), byte 12 and bytes 13–15.
Row CalibratedRow(std::mt19937& random) {
  const auto initial = InitialDataFlashRow(Scenario{}, 0);
  Row row{};
  std::copy(initial.begin(), initial.end(), row.begin());
  std::normal_distribution<double> offset(-1200, 20), board(0, 8), small(0, 3);
  const WordBytes cc = SplitWord(static_cast<std::int16_t>(offset(random)));
  row[8] = cc.high;
  row[9] = cc.low;
  // Casting through int8_t stores a negative draw as its two's-complement byte, so -3 becomes 253.
  row[12] = static_cast<std::uint8_t>(static_cast<std::int8_t>(board(random)));
  for (std::size_t i = 13; i < 16; ++i) row[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(small(random)));
  return row;
}

}  // namespace

void GenerateBusyLine(int records, int stations, std::size_t batchSize,
                      const std::function<void(std::span<const Record>)>& take) {
  // The fixed seed gives the same drawn rows and measurements on every run; record ids still come
  // from NewRecordId.
  std::mt19937 random(1);
  std::normal_distribution<double> volts(4000, 1.5), amps(-2000, 4);
  const TimePoint start = *ParseTime("2025-01-01");
  // The step is a year in milliseconds over the record count, using integer division. For 20000
  // records, 31,536,000,000 / 20000 = 1,576,800 ms, about 26 minutes apart.
  const TimePoint step = 365LL * 24 * 3600 * 1000 / records;
  std::vector<Record> batch;
  for (int n = 0; n < records; ++n) {
    Record r;
    r.id = NewRecordId();
    r.started = start + n * step;
    r.ended = r.started + 27000;
    // Stations cycle by n % stations, so stations must be above zero. Operators cycle through six.
    r.meta = {"PACK-" + std::to_string(100000 + n), "station-" + std::to_string(n % stations),
              "operator-" + std::to_string(n % 6), "i2c:/dev/i2c-" + std::to_string(n % 4) + "@0x0B", "nbcal 1.0.0.4"};
    r.identity = {"0A31", "0205", "001C", "07"};
    Row found = CalibratedRow(random);
    int seq = 0;
    for (const auto kind : {EntryKind::CcOffset, EntryKind::BoardOffset, EntryKind::PackCurrent,
                            EntryKind::VoltageTemperature}) {
      Entry e;
      e.seq = ++seq;
      e.kind = kind;
      // Entries start 5, 10, 15 and 20 s into the record and last 3 s each, so the last one ends
      // at 23 s, inside the record's 27 s.
      e.started = r.started + seq * 5000;
      e.ended = e.started + 3000;
      if (kind == EntryKind::PackCurrent) e.inputs = {{"txtActualCurrent", "-2000"}};
      if (kind == EntryKind::VoltageTemperature) {
        e.inputs = {{"chkVoltageCal", "1"}, {"txtVoltage(0)", "4000"}, {"chkTemp(0)", "1"}, {"txtActualTemp(0)", "25"}};
        e.measured = {{"txtCalMeasVoltage(0)", "3990"}, {"txtMeasTemp(0)", "24.00"}};
      } else {
        e.measured = {{"txtMeasuredCurrent", "-1953"}};
      }
      e.asFound = found;
      e.asLeft = CalibratedRow(random);
      // The as-left row becomes the next entry's as-found row, chaining the four entries.
      found = *e.asLeft;
      e.result = EntryResult::Done;
      r.entries.push_back(std::move(e));
    }
    r.measurements = {{1, "voltage", std::round(volts(random)), 3995, 4005, true},
                      {2, "current", std::round(amps(random)), -2010, -1990, true}};
    r.outcome = Outcome::Pass;
    batch.push_back(std::move(r));
    // A full batch is handed over and cleared. A batchSize of 0 never matches, so every record
    // then arrives in the final call.
    if (batch.size() == batchSize) {
      take(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) take(batch);
}


}  // namespace kv::records
