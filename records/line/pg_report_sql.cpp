// The report's statements, built from fixed texts: the grouping picks a key expression, the
// rules' windows their frames; every value travels as a parameter.
#include "records/line/pg_report_sql.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "records/model/constants.h"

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
  const bool grouped = by != GroupBy::None;
  // A station's series in time order. Grouped by station or day, a group's part of it is a
  // stretch of it, so ordering by the key first changes nothing and both walks share one sort.
  const std::string chainOrder = by == GroupBy::Operator ? "t, a, seq" : "key, t, a, seq";
  const std::string chain = "PARTITION BY measurement, name, station ORDER BY " + chainOrder;
  const std::string groupChain = "PARTITION BY measurement, name, station, key ORDER BY t, a, seq";
  const std::string whole = " ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING";

  // Where each value stands in its series, and the one before it; over a whole series, its sums
  // added in order, about its first value.
  const auto steps = [](const std::string& prefix, const std::string& window) {
    return ", lag(v) OVER " + window + " AS " + prefix + "prev, first_value(v) OVER " + window + " AS " + prefix +
           "shift, row_number() OVER " + window + " AS " + prefix + "i";
  };
  const auto sums = [](const std::string& prefix, const std::string& window) {
    return ", count(*) OVER " + window + " AS " + prefix + "n, sum(v) OVER " + window + " AS " + prefix +
           "total, sum(v - " + prefix + "shift) OVER " + window + " AS " + prefix + "shifted, sum((v - " + prefix +
           "shift) * (v - " + prefix + "shift)) OVER " + window + " AS " + prefix + "squares, min(v) OVER " + window +
           " AS " + prefix + "vmin, max(v) OVER " + window + " AS " + prefix + "vmax, sum(abs(v - " + prefix +
           "prev)) OVER " + window + " AS " + prefix + "ranges, count(*) FILTER (WHERE v < low OR v > high) OVER " +
           window + " AS " + prefix + "outside";
  };
  const auto columns = [](const std::string& prefix) {
    return prefix + "n, " + prefix + "total, " + prefix + "shifted, " + prefix + "squares, " + prefix + "vmin, " +
           prefix + "vmax, coalesce(" + prefix + "ranges, 0), " + prefix + "outside";
  };

  // The individuals chart of a station's series: centre line its mean, sigma its short-term one,
  // worked out as FindDrift does (the sum in time order over n; the moving ranges' over n - 1
  // over d2). A value's bits: `beyond` the rules' distances, `fires` where a window starts that
  // breaks a rule, `points` where a value beyond lies in such a window.
  const std::string centre = "(total / n::float8)";
  const std::string sigma = "(ranges / (n - 1)::float8 / " + d2 + "::float8)";
  // Per rule, its two sides in one small word, four bits each (above the centre line at 0, below
  // at 4): 1 where a value lies beyond the rule's distance. Summed over the rule's window from a
  // value on, they count each side's values beyond in the window starting there; summed over the
  // windows that break it up to a value, whether a breaking window holds that value. Sums over a
  // sliding frame cost the server one addition and one subtraction a value.
  std::string beyondWords, beyondBits = "0", counts, fires = "0", firedWords, covers, covering = "fires";
  for (std::size_t rule = 0; rule < std::size(kRunRuleWindows); ++rule) {
    const RunRuleWindow& w = kRunRuleWindows[rule];
    const std::string r = std::to_string(rule);
    const std::string span = std::to_string(w.window - 1);
    std::string word = "0";
    for (const int below : {0, 1}) {
      const int bit = static_cast<int>(rule * 2) + below;
      const std::string distance = below != 0 ? "-(v - " + centre + ")" : "(v - " + centre + ")";
      const std::string level = w.sigmas > 0 ? std::to_string(w.sigmas) + " * " + sigma : "0";
      const std::string beyond = "(" + sigma + " > 0 AND " + distance + " > " + level + ")";
      word += " + CASE WHEN " + beyond + " THEN " + std::to_string(1 << (4 * below)) + " ELSE 0 END";
      beyondBits += " + CASE WHEN " + beyond + " THEN " + std::to_string(1 << bit) + " ELSE 0 END";
      fires += " + CASE WHEN i + " + span + " <= n AND (count" + r + " >> " + std::to_string(4 * below) +
               ") & 15 >= " + std::to_string(w.count) + " THEN " + std::to_string(1 << bit) + " ELSE 0 END";
      if (w.window > 1) {
        covering += " | CASE WHEN (held" + r + " >> " + std::to_string(4 * below) + ") & 15 > 0 THEN " +
                    std::to_string(1 << bit) + " ELSE 0 END";
      }
    }
    beyondWords += ", " + word + " AS beyond" + r;
    counts += ", sum(beyond" + r + ") OVER (chain ROWS BETWEEN CURRENT ROW AND " + span + " FOLLOWING) AS count" + r;
    if (w.window > 1) {
      const std::string shift = std::to_string(rule * 2);
      firedWords += ", ((fires >> " + shift + ") & 1) + (((fires >> " + shift + ") & 2) * 8) AS fired" + r;
      covers += ", sum(fired" + r + ") OVER (chain ROWS BETWEEN " + span + " PRECEDING AND CURRENT ROW) AS held" + r;
    }
  }

  // The keys' texts compare by bytes (COLLATE "C"), far faster to sort than by a locale's rules;
  // the client orders stations and keys by bytes too.
  return
      "WITH limits AS (SELECT * FROM unnest(" + p + "::text[], " + limitLows + "::float8[], " + limitHighs +
      "::float8[]) AS l(name, low, high)),"
      " adjusted AS (SELECT * FROM unnest(" + kinds + "::text[], " + constants + "::text[], " + types + "::text[], " +
      positions + "::int[]) AS c(kind, name, type, pos)),"
      " heads AS (SELECT r.arrival, r.station, r.started, " + KeyOf(by) + " AS key FROM calrec.records r" +
      std::string(recordsWhere) + "),"
      " found AS ("
      "SELECT false AS measurement, c.name COLLATE \"C\" AS name, h.station COLLATE \"C\" AS station,"
      " h.key COLLATE \"C\" AS key, h.started AS t, e.record_arrival AS a, e.seq, " +
      Decoded() + " AS v"
      " FROM calrec.entries e JOIN heads h ON h.arrival = e.record_arrival JOIN adjusted c ON c.kind = e.kind"
      " WHERE e.result = 'done' AND e.as_left IS NOT NULL"
      " UNION ALL"
      " SELECT true, m.name, h.station, h.key, h.started, m.record_arrival, m.seq, m.value"
      " FROM calrec.measurements m JOIN heads h ON h.arrival = m.record_arrival WHERE m.value IS NOT NULL),"
      " limited AS (SELECT f.*, l.low, l.high FROM found f LEFT JOIN limits l ON l.name = f.name),"
      " stepped AS (SELECT f.*" + steps("", "chain") + (grouped ? steps("group_", "group_chain") : "") +
      " FROM limited f WINDOW chain AS (" + chain + "), group_chain AS (" + groupChain + ")),"
      " totals AS (SELECT s.*" + sums("", "chain") + (grouped ? sums("group_", "group_chain") : "") +
      " FROM stepped s WINDOW chain AS (" + chain + whole + "), group_chain AS (" + groupChain + whole + ")),"
      " flagged AS (SELECT s.*" + beyondWords + ", " + beyondBits + " AS beyond FROM totals s),"
      " counted AS (SELECT f.*" + counts + " FROM flagged f WINDOW chain AS (" + chain + ")),"
      " fired AS (SELECT c.*, " + fires + " AS fires FROM counted c),"
      " spanned AS (SELECT f.*" + firedWords + " FROM fired f),"
      " held AS (SELECT s.*" + covers + " FROM spanned s WINDOW chain AS (" + chain + ")),"
      " covered AS (SELECT h.*, (" + covering + ") & beyond AS points FROM held h)"
      " SELECT w.measurement, w.name, w.station, w.key, w.i, w.i = w.n, " +
      (grouped ? "w.group_i = w.group_n" : "false") + ", " + columns("w.") + ", " +
      (grouped ? columns("w.group_") : "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL") +
      ", w.fires, w.points, r.id, " + FromTimestamp("w.t") +
      " FROM covered w LEFT JOIN calrec.records r ON w.points <> 0 AND r.arrival = w.a"
      " WHERE w.i = w.n OR w.fires <> 0 OR w.points <> 0" + (grouped ? " OR w.group_i = w.group_n" : "") +
      " ORDER BY w.measurement, w.name, w.station, w.i";
}

PgParams ConstantLayoutParams() {
  std::vector<std::optional<std::string>> kinds, names, types, positions;
  for (const EntryKind kind : {EntryKind::CcOffset, EntryKind::BoardOffset, EntryKind::PackCurrent,
                               EntryKind::VoltageTemperature, EntryKind::Restore}) {
    for (const std::size_t index : AdjustedConstants(kind)) {
      const ConstantCoding coding = ConstantCodingOf(index);
      kinds.emplace_back(std::string(Name(kind)));
      names.emplace_back(ConstantNames()[index]);
      types.emplace_back(coding.type);
      positions.emplace_back(std::to_string(coding.position));
    }
  }
  return {ArrayLiteral(kinds), ArrayLiteral(names), ArrayLiteral(types), ArrayLiteral(positions)};
}

}  // namespace kv::records
