// The line server's answer to a report's sums (records/line/pg_report_sql.h), row by row, into
// ReportSums: the sums go to their group and figure; the run rules' windows and points, which
// come in time order per station and figure, are merged into breaks as CheckRunRules does,
// keeping only the newest break's points, so that what is held does not grow with the entries.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "records/line/pg_connection.h"
#include "records/model/report_sums.h"

namespace kv::records {

class PgReportRows {
 public:
  explicit PgReportRows(GroupBy by) : by_(by) {}

  void AddGroups(const PgResult& r);  // ReportYieldSql's rows
  void Add(const PgResult& r, int row);  // one of ReportSumsSql's rows, in its order
  ReportSums Finish();

 private:
  // One rule on one side of one station's chart: its breaks so far and the points of the last.
  struct Side {
    int breaks = 0;
    bool open = false;
    std::int64_t first = 0;    // the first window's start of the last break
    std::int64_t openEnd = 0;  // one past the last window of the last break
    std::vector<std::pair<std::string, TimePoint>> points;  // ids and starts
  };
  struct Chain {
    bool measurement = false;
    std::string name;
    std::string station;
    std::array<std::array<Side, 2>, 4> rules;
  };
  void FinishChain();

  GroupBy by_;
  ReportSums sums_;
  std::map<std::tuple<bool, std::string, bool, std::string>, FigureSums> figures_;
  Chain chain_;
  bool inChain_ = false;
};

}  // namespace kv::records
