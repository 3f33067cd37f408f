// The report's statements, built from fixed texts: the grouping picks a key expression, the
// rules' windows their frames; every value travels as a parameter.
#include "records/line/pg_report_sql.h"

#include <cstddef>

namespace kv::records {

namespace {

std::string KeyOf(GroupBy by) {
  switch (by) {
    case GroupBy::Station: return "r.station";
    case GroupBy::Operator: return "r.operator";
    case GroupBy::Day:
      // As the report names a day: the UTC date of the start; a start of 0 has none.
      return "CASE WHEN r.started = timestamptz 'epoch' THEN '' "
             "ELSE to_char(r.started AT TIME ZONE 'UTC', 'YYYY-MM-DD') END";
    case GroupBy::None:
    case GroupBy::Reference: break;
  }
  return "''::text";
}

std::string Param(int n) { return "$" + std::to_string(n); }

// Byte `k` of the constant's place in the row.
std::string Byte(int k) { return "get_byte(e.as_left, c.pos + " + std::to_string(k) + ")"; }

// A constant's value as ConstantValue gives it: integers as they are, an F4 gain rounded to four
// decimals (halves away from zero, as std::round) in the same double arithmetic.
std::string Decoded() {
  const std::string mantissa = "((" + Byte(1) + " | 128) * 65536 + " + Byte(2) + " * 256 + " + Byte(3) + ")::float8";
  const std::string scaled = "(CASE WHEN " + Byte(1) + " >= 128 THEN -1 ELSE 1 END * " + mantissa +
                             " * power(2::float8, " + Byte(0) + " - 152) * 10000::float8)";
  const auto roundedUp = [](const std::string& y) {
    return "(floor(" + y + ") + CASE WHEN " + y + " - floor(" + y + ") >= 0.5 THEN 1 ELSE 0 END)";
  };
  const std::string rounded = "CASE WHEN " + scaled + " < 0 THEN -" + roundedUp("(-" + scaled + ")") + " ELSE " +
                              roundedUp(scaled) + " END / 10000::float8";
  return "CASE c.type"
         " WHEN 'U1' THEN " + Byte(0) + "::float8"
         " WHEN 'I1' THEN (" + Byte(0) + " - 256 * (" + Byte(0) + " >> 7))::float8"
         " WHEN 'U2' THEN (" + Byte(0) + " * 256 + " + Byte(1) + ")::float8"
         " WHEN 'I2' THEN (" + Byte(0) + " * 256 + " + Byte(1) + " - 65536 * (" + Byte(0) + " >> 7))::float8"
         " WHEN 'F4' THEN " + rounded + " END";
}

std::string FromTimestamp(const std::string& column) {
  return "coalesce((extract(epoch from " + column + ") * 1000)::bigint, 0)";
}

}  // namespace

std::string ReportYieldSql(GroupBy by, std::string_view recordsWhere) {
  const std::string grouped = by == GroupBy::None ? "true, ''" : "grouping(key) = 1, key";
  return "SELECT " + grouped + ", count(*), count(*) FILTER (WHERE outcome = 'pass') "
         "FROM (SELECT " + KeyOf(by) + " AS key, r.outcome FROM calrec.records r" + std::string(recordsWhere) +
         ") h WHERE outcome <> 'none'" + (by == GroupBy::None ? "" : " GROUP BY GROUPING SETS ((), (key))");
}

std::string ReportSumsSql(GroupBy by, std::string_view recordsWhere, int firstParam) {
  const std::string p = Param(firstParam), limitLows = Param(firstParam + 1), limitHighs = Param(firstParam + 2);
  const std::string kinds = Param(firstParam + 3), constants = Param(firstParam + 4), types = Param(firstParam + 5);
  const std::string positions = Param(firstParam + 6), d2 = Param(firstParam + 7);
  // A station's series in time order. Grouped by station or day, a group's part of it is a
  // stretch of it, so ordering by the key first changes nothing and both walks share one sort.
  const std::string chainOrder = by == GroupBy::Operator ? "t, a, seq" : "key, t, a, seq";
  const std::string chain = "PARTITION BY measurement, name, station ORDER BY " + chainOrder;
  const std::string groupChain = "PARTITION BY measurement, name, station, key ORDER BY t, a, seq";
  const std::string whole = " ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING";
  // The individuals chart of a station's series: centre line its mean, sigma its short-term one.
  const std::string centre = "(total / n::float8)";
  const std::string sigma = "(ranges / (n - 1)::float8 / " + d2 + "::float8)";

  std::string beyond, counts, fires, covers, bits, points;
  std::size_t rule = 0;
  for (const RunRuleWindow& w : kRunRuleWindows) {
    const std::string r = std::to_string(rule);
    for (const bool below : {false, true}) {
      const std::string side = r + (below ? "d" : "u");
      const std::string distance = below ? "-(v - " + centre + ")" : "(v - " + centre + ")";
      const std::string level = w.sigmas > 0 ? std::to_string(w.sigmas) + " * " + sigma : "0";
      beyond += ", CASE WHEN " + sigma + " > 0 AND " + distance + " > " + level + " THEN 1 ELSE 0 END AS b" + side;
      counts += ", sum(b" + side + ") OVER (chain ROWS BETWEEN CURRENT ROW AND " + std::to_string(w.window - 1) +
                " FOLLOWING) AS n" + side;
      fires += ", coalesce(i + " + std::to_string(w.window - 1) + " <= n AND n" + side + " >= " +
               std::to_string(w.count) + ", false) AS f" + side;
      covers += ", bool_or(f" + side + ") OVER (chain ROWS BETWEEN " + std::to_string(w.window - 1) +
                " PRECEDING AND CURRENT ROW) AS c" + side;
      const std::string bit = std::to_string(rule * 2 + (below ? 1 : 0));
      bits += " | (f" + side + "::int << " + bit + ")";
      points += " | ((b" + side + " = 1 AND c" + side + ")::int << " + bit + ")";
    }
    ++rule;
  }

  return
      "WITH limits AS (SELECT * FROM unnest(" + p + "::text[], " + limitLows + "::float8[], " + limitHighs +
      "::float8[]) AS l(name, low, high)),"
      " adjusted AS (SELECT * FROM unnest(" + kinds + "::text[], " + constants + "::text[], " + types + "::text[], " +
      positions + "::int[]) AS c(kind, name, type, pos)),"
      " heads AS (SELECT r.arrival, r.id, r.station, r.started, " + KeyOf(by) + " AS key FROM calrec.records r" +
      std::string(recordsWhere) + "),"
      " found AS ("
      "SELECT false AS measurement, c.name, h.station, h.key, h.id, h.started AS t, e.record_arrival AS a, e.seq, " +
      Decoded() + " AS v"
      " FROM calrec.entries e JOIN heads h ON h.arrival = e.record_arrival JOIN adjusted c ON c.kind = e.kind"
      " WHERE e.result = 'done' AND e.as_left IS NOT NULL"
      " UNION ALL"
      " SELECT true, m.name, h.station, h.key, h.id, h.started, m.record_arrival, m.seq, m.value"
      " FROM calrec.measurements m JOIN heads h ON h.arrival = m.record_arrival WHERE m.value IS NOT NULL),"
      " limited AS (SELECT f.*, l.low, l.high FROM found f LEFT JOIN limits l ON l.name = f.name),"
      // Each value's distance from the one before in its station's series, and in the group's.
      " stepped AS (SELECT f.*, f.v - lag(f.v) OVER chain AS step, f.v - lag(f.v) OVER group_chain AS group_step,"
      " row_number() OVER chain AS i, row_number() OVER group_chain AS group_i FROM limited f"
      " WINDOW chain AS (" + chain + "), group_chain AS (" + groupChain + ")),"
      // Sums over a whole series, added in its order.
      " totals AS (SELECT s.*, count(*) OVER chain AS n, sum(v) OVER chain AS total,"
      " sum(abs(step)) OVER chain AS ranges, min(v) OVER chain AS vmin, max(v) OVER chain AS vmax,"
      " count(*) FILTER (WHERE v < low OR v > high) OVER chain AS outside,"
      " count(*) OVER group_chain AS group_n, sum(v) OVER group_chain AS group_total,"
      " sum(abs(group_step)) OVER group_chain AS group_ranges, min(v) OVER group_chain AS group_vmin,"
      " max(v) OVER group_chain AS group_vmax,"
      " count(*) FILTER (WHERE v < low OR v > high) OVER group_chain AS group_outside FROM stepped s"
      " WINDOW chain AS (" + chain + whole + "), group_chain AS (" + groupChain + whole + ")),"
      // The squares about each series' own mean; which side of the chart's lines each value is.
      " spread AS (SELECT s.*,"
      " sum((v - " + centre + ") * (v - " + centre + ")) OVER chain AS squares,"
      " sum((v - group_total / group_n::float8) * (v - group_total / group_n::float8)) OVER group_chain"
      " AS group_squares" + beyond + " FROM totals s"
      " WINDOW chain AS (" + chain + whole + "), group_chain AS (" + groupChain + whole + ")),"
      // How many of each rule's window from each value on lie beyond; where a window breaks it.
      " counted AS (SELECT s.*" + counts + " FROM spread s WINDOW chain AS (" + chain + ")),"
      " fired AS (SELECT c.*" + fires + " FROM counted c),"
      // The values inside a window that breaks a rule.
      " covered AS (SELECT f.*" + covers + " FROM fired f WINDOW chain AS (" + chain + "))"
      " SELECT measurement, name, station, key, i, i = n, group_i = group_n,"
      " n, total, squares, vmin, vmax, coalesce(ranges, 0), outside,"
      " group_n, group_total, group_squares, group_vmin, group_vmax, coalesce(group_ranges, 0), group_outside,"
      " 0" + bits + ", 0" + points + ", id, " + FromTimestamp("t") +
      " FROM (SELECT * FROM covered) w"
      " WHERE i = n OR group_i = group_n OR (0" + bits + ") <> 0 OR (0" + points + ") <> 0"
      " ORDER BY measurement, name, station, i";
}

}  // namespace kv::records
