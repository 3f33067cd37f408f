// What a report's text needs of many records, as a store may sum it itself (the line's server
// does, so that a year of entries is not fetched to the client): per group and figure, each
// station's values summed in time order; the yield per group; and, per station and figure, the
// run rules its values break.
//
// Each station's values are summed apart, in time order, and the stations are then joined in
// order of their names, so that every back end comes to the same figures to the last bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/model/limit.h"
#include "records/model/record_store.h"

namespace kv::records {

// Reference: one group per reference instrument (by serial), each constant from the entries whose
// actual value that instrument measured; "typed" for those from typed values.
enum class GroupBy { None, Station, Day, Operator, Reference };

// One station's values of one figure within one group, in time order.
struct StationSums {
  std::string station;
  std::int64_t n = 0;
  double sum = 0;      // added in time order
  // About the station's first value (which keeps a large level out of the squares): the values'
  // distances from it, and their squares, added in time order.
  double shifted = 0;
  double squares = 0;
  double min = 0;
  double max = 0;
  double ranges = 0;   // |value - the one before|, added in time order: n - 1 of them
  std::int64_t outside = 0;  // values outside the figure's limits
};

// A figure of one group, its stations by name.
struct FigureSums {
  bool all = false;  // the group of all records; else the group `key`
  std::string key;
  std::string name;
  bool measurement = false;
  std::vector<StationSums> stations;
};

struct GroupCount {
  bool all = false;
  std::string key;
  int records = 0;  // of an outcome other than none
  int passed = 0;
};

// A run rule one station's values of one figure break (rule: the rules' order, beyond 3 sigma
// first): how often, and the records of the newest stretch that broke it.
struct RuleBreaks {
  std::string station;
  std::string name;
  bool measurement = false;
  int rule = 0;
  int breaks = 0;
  std::vector<std::string> records;  // ids, oldest first
  TimePoint last = 0;                // the latest start among them
};

struct ReportSums {
  std::vector<GroupCount> groups;
  std::vector<FigureSums> figures;
  std::vector<RuleBreaks> rules;
};

struct ReportSumsQuery {
  Filter filter;
  GroupBy by = GroupBy::None;  // not Reference
  std::vector<std::pair<std::string, Limit>> limits;  // by figure name
  double d2 = 0;  // the short-term sigma is the average moving range over it
};

}  // namespace kv::records
