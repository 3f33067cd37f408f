// The per-day figure sums the line's server keeps: the schema step and their rebuild and check.
#include "records/line/pg_figure_sums.h"

#include "records/model/constants.h"
#include "records/model/record.h"

namespace kv::records {

namespace {

// A SQL string literal.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

// Which constants each calibration kind adjusts, where they lie in the as-left row and how they
// are coded: the server reads the constants out of the rows as the report does.
std::string CodingsRows() {
  std::string values;
  for (const EntryKind kind : {EntryKind::CcOffset, EntryKind::BoardOffset, EntryKind::PackCurrent,
                               EntryKind::VoltageTemperature}) {
    for (const std::size_t index : AdjustedConstants(kind)) {
      const ConstantCoding coding = ConstantCodingOf(index);
      values += std::string(values.empty() ? "" : ",\n  ") + "(" + Quoted(Name(kind)) + ", " +
                Quoted(ConstantNames()[index]) + ", " + Quoted(coding.type) + ", " + std::to_string(coding.position) + ")";
    }
  }
  return "INSERT INTO calrec.figure_codings (kind, figure, coding, position) VALUES\n  " + values + ";\n";
}

// A value in steps of 0.0001, ties to even (PostgreSQL's round of a double); NULL for one not
// summed (not finite, beyond ±10^9: NaN compares above every number there).
std::string StepsOfValue(const std::string& v) {
  return "CASE WHEN abs(" + v + ") > 1e9::float8 THEN NULL ELSE round(" + v + " * 10000::float8)::bigint END";
}

// The summed values of the done entries' adjusted constants in `entries` (the table, or a
// trigger's new rows): station, day, measurement, figure, started, arrival, seq, steps (NULL:
// not summed). Each constant is read out of the as-left row as calrec reads it (an F4 gain
// rounded to four decimals, ties away from zero), written out in the statement so that the
// server works it out in line.
std::string EntryValues(const std::string& entries) {
  return "SELECT r.station, (e.record_started AT TIME ZONE 'UTC')::date AS day, false AS measurement, c.figure,"
         " e.record_started AS started, e.record_arrival AS arrival, e.seq,"
         " CASE c.coding WHEN 'U1' THEN b.b0::bigint * 10000"
         "  WHEN 'I1' THEN (b.b0 - CASE WHEN b.b0 >= 128 THEN 256 ELSE 0 END)::bigint * 10000"
         "  WHEN 'U2' THEN (b.b0 * 256 + b.b1)::bigint * 10000"
         "  WHEN 'I2' THEN (b.b0 * 256 + b.b1 - CASE WHEN b.b0 >= 128 THEN 65536 ELSE 0 END)::bigint * 10000"
         "  WHEN 'F4' THEN " + StepsOfValue("g.gain") + " END AS steps"
         " FROM " + entries + " e JOIN calrec.records r ON r.id = e.record_id"
         " JOIN calrec.figure_codings c ON c.kind = e.kind"
         // Three bytes more, so that reading four at a one-byte constant's place stays in the row.
         " CROSS JOIN LATERAL (SELECT get_byte(e.as_left || '\\x000000'::bytea, c.position) AS b0,"
         "   get_byte(e.as_left || '\\x000000'::bytea, c.position + 1) AS b1,"
         "   get_byte(e.as_left || '\\x000000'::bytea, c.position + 2) AS b2,"
         "   get_byte(e.as_left || '\\x000000'::bytea, c.position + 3) AS b3) b"
         " CROSS JOIN LATERAL (SELECT (CASE WHEN b.b1 >= 128 THEN -1 ELSE 1 END)::float8"
         "   * ((b.b1 | 128) * 65536 + b.b2 * 256 + b.b3)::float8 * power(2::float8, (b.b0 - 152)::float8)"
         "   * 10000::float8 AS y) f"
         " CROSS JOIN LATERAL (SELECT (CASE WHEN abs(f.y - trunc(f.y)) >= 0.5 THEN trunc(f.y) + sign(f.y)"
         "   ELSE trunc(f.y) END) / 10000::float8 AS gain) g"
         " WHERE e.result = 'done' AND e.as_left IS NOT NULL";
}

// The same of the measured values in `measurements`.
std::string MeasurementValues(const std::string& measurements) {
  return "SELECT r.station, (m.record_started AT TIME ZONE 'UTC')::date AS day, true AS measurement, m.name AS figure,"
         " m.record_started AS started, m.record_arrival AS arrival, m.seq, " + StepsOfValue("m.value") + " AS steps"
         " FROM " + measurements + " m JOIN calrec.records r ON r.id = m.record_id WHERE m.value IS NOT NULL";
}

// The sums per station, day and figure of the values `values` gives, in the table's columns.
std::string Aggregate(const std::string& values) {
  return "SELECT station, day, measurement, figure, count(steps) AS n,"
         " coalesce(sum(steps::numeric), 0) AS sum, coalesce(sum(steps::numeric * steps), 0) AS squares,"
         " min(steps) AS min, max(steps) AS max, coalesce(sum(abs(step)), 0) AS ranges,"
         " (array_agg(ROW(started, arrival, seq, steps)::calrec.figure_point ORDER BY started, arrival, seq)"
         "    FILTER (WHERE steps IS NOT NULL))[1] AS first,"
         " (array_agg(ROW(started, arrival, seq, steps)::calrec.figure_point"
         "    ORDER BY started DESC, arrival DESC, seq DESC) FILTER (WHERE steps IS NOT NULL))[1] AS last,"
         " count(*) - count(steps) AS wild"
         " FROM (SELECT v.*, v.steps - lag(v.steps) OVER (PARTITION BY v.station, v.day, v.measurement, v.figure,"
         "   v.steps IS NULL ORDER BY v.started, v.arrival, v.seq) AS step FROM (" + values + ") v) o"
         " GROUP BY station, day, measurement, figure";
}

// A whole number the server wrote (numeric without a fraction, bigint).
SumInt WholeNumber(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty()) throw PgError("unexpected number from the line's database");
  SumInt value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') throw PgError("unexpected number from the line's database: " + std::string(text));
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::int64_t Whole64(std::string_view text) { return static_cast<std::int64_t>(WholeNumber(text)); }

// A place in time order of a figure_point column.
std::string Place(const std::string& point) {
  return "((" + point + ").started, (" + point + ").arrival, (" + point + ").seq)";
}

// The statements of a trigger that join a batch's sums (`batch`, in the table's columns) to those
// kept: a new row, or the batch after the day's values or before them, joined by the range across
// the seam, in one statement; then each station, figure and day the batch lands amid (neither its
// first nor its last value became the row's) summed afresh from its values.
std::string JoinBatch(const std::string& batch) {
  const std::string after = Place("excluded.first") + " > " + Place("t.last");
  const std::string before = Place("excluded.last") + " < " + Place("t.first");
  return "INSERT INTO calrec.figure_day_sums AS t SELECT * FROM (" + batch + ") b"
         " ON CONFLICT (station, day, measurement, figure) DO UPDATE SET"
         " n = t.n + excluded.n, sum = t.sum + excluded.sum, squares = t.squares + excluded.squares,"
         " min = CASE WHEN excluded.n = 0 THEN t.min WHEN t.n = 0 THEN excluded.min ELSE least(t.min, excluded.min) END,"
         " max = CASE WHEN excluded.n = 0 THEN t.max WHEN t.n = 0 THEN excluded.max ELSE greatest(t.max, excluded.max) END,"
         " ranges = CASE WHEN excluded.n = 0 THEN t.ranges WHEN t.n = 0 THEN excluded.ranges"
         "   WHEN " + after + " THEN t.ranges + excluded.ranges + abs((excluded.first).steps - (t.last).steps)"
         "   ELSE t.ranges + excluded.ranges + abs((t.first).steps - (excluded.last).steps) END,"
         " first = CASE WHEN excluded.n > 0 AND (t.n = 0 OR NOT " + after + ") THEN excluded.first ELSE t.first END,"
         " last = CASE WHEN excluded.n > 0 AND (t.n = 0 OR " + after + ") THEN excluded.last ELSE t.last END,"
         " wild = t.wild + excluded.wild"
         " WHERE excluded.n = 0 OR t.n = 0 OR " + after + " OR " + before + ";\n"
         "  PERFORM calrec.resum_figure_day(b.station, b.day, b.measurement, b.figure) FROM (" + batch + ") b"
         " JOIN calrec.figure_day_sums k ON (k.station, k.day, k.measurement, k.figure) = (b.station, b.day, b.measurement, b.figure)"
         " WHERE b.n > 0 AND k.first IS DISTINCT FROM b.first AND k.last IS DISTINCT FROM b.last;";
}

}  // namespace

std::string DaysAndStation(const std::string& firstDay, const std::string& lastDay, const std::string& station) {
  // Only the bounds given, so that the server reaches a window's days through the index by day.
  std::string where = "$1 = $1 AND $2 = $2 AND $3 = $3";
  if (!firstDay.empty()) where += " AND day >= $1::date";
  if (!lastDay.empty()) where += " AND day <= $2::date";
  if (!station.empty()) where += " AND station = $3";
  return where;
}

std::vector<FigureDaySums> ReadFigureDaySums(PgConnection& db, const std::string& firstDay, const std::string& lastDay,
                                             const std::string& station) {
  const PgResult r = db.Exec(
      "SELECT station, day::text, measurement, figure, n, sum, squares, coalesce(min, 0), coalesce(max, 0), ranges,"
      " coalesce((first).steps, 0), coalesce((last).steps, 0), wild FROM calrec.figure_day_sums WHERE " +
          DaysAndStation(firstDay, lastDay, station),
      {firstDay, lastDay, station});
  std::vector<FigureDaySums> out;
  out.reserve(static_cast<std::size_t>(r.rows()));
  for (int i = 0; i < r.rows(); ++i) {
    FigureDaySums d;
    d.sums.station = std::string(r.text(i, 0));
    d.day = std::string(r.text(i, 1));
    d.measurement = r.text(i, 2) == "t";
    d.figure = std::string(r.text(i, 3));
    d.sums.n = Whole64(r.text(i, 4));
    d.sums.sum = WholeNumber(r.text(i, 5));
    d.sums.squares = WholeNumber(r.text(i, 6));
    d.sums.min = Whole64(r.text(i, 7));
    d.sums.max = Whole64(r.text(i, 8));
    d.sums.ranges = WholeNumber(r.text(i, 9));
    d.sums.first = Whole64(r.text(i, 10));
    d.sums.last = Whole64(r.text(i, 11));
    d.sums.wild = Whole64(r.text(i, 12));
    out.push_back(std::move(d));
  }
  return out;
}

std::string FigureSumsStep() {
  return R"SQL(
CREATE TABLE calrec.figure_codings (
  kind     text NOT NULL,
  figure   text NOT NULL,
  coding   text NOT NULL CHECK (coding IN ('U1', 'I1', 'U2', 'I2', 'F4')),
  position integer NOT NULL,
  PRIMARY KEY (kind, figure)
);
)SQL" + CodingsRows() +
         R"SQL(
-- A value's place in its station's time order, and the value in steps of 0.0001.
CREATE TYPE calrec.figure_point AS (started timestamptz, arrival bigint, seq integer, steps bigint);

CREATE VIEW calrec.figure_values AS
)SQL" + EntryValues("calrec.entries") + "\nUNION ALL\n" + MeasurementValues("calrec.measurements") + R"SQL(;

CREATE TABLE calrec.figure_day_sums (
  station     text NOT NULL,
  day         date NOT NULL,  -- of the record's start, UTC
  measurement boolean NOT NULL,
  figure      text NOT NULL,
  n           bigint NOT NULL,
  sum         numeric NOT NULL,
  squares     numeric NOT NULL,
  min         bigint,
  max         bigint,
  ranges      numeric NOT NULL,
  first       calrec.figure_point,
  last        calrec.figure_point,
  wild        bigint NOT NULL,
  PRIMARY KEY (station, day, measurement, figure)
);
CREATE INDEX figure_day_sums_by_day ON calrec.figure_day_sums (day);

CREATE VIEW calrec.figure_day_sums_fresh AS
)SQL" + Aggregate("SELECT * FROM calrec.figure_values") + R"SQL(;

-- One station, day and figure summed afresh from its values.
CREATE FUNCTION calrec.resum_figure_day(s text, d date, meas boolean, fig text) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM calrec.figure_day_sums t WHERE t.station = s AND t.day = d AND t.measurement = meas AND t.figure = fig;
  INSERT INTO calrec.figure_day_sums
)SQL" + Aggregate("SELECT * FROM calrec.figure_values w WHERE w.station = s AND w.measurement = meas AND w.figure = fig"
                   " AND w.started >= d::timestamp AT TIME ZONE 'UTC'"
                   " AND w.started < (d + 1)::timestamp AT TIME ZONE 'UTC'") + R"SQL(;
END
$$;
REVOKE ALL ON FUNCTION calrec.resum_figure_day(text, date, boolean, text) FROM PUBLIC;

CREATE FUNCTION calrec.sum_added_entries() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
)SQL" + JoinBatch(Aggregate(EntryValues("added"))) + R"SQL(
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION calrec.sum_added_entries() FROM PUBLIC;
CREATE TRIGGER entries_summed AFTER INSERT ON calrec.entries REFERENCING NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION calrec.sum_added_entries();

CREATE FUNCTION calrec.sum_added_measurements() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
)SQL" + JoinBatch(Aggregate(MeasurementValues("added"))) + R"SQL(
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION calrec.sum_added_measurements() FROM PUBLIC;
CREATE TRIGGER measurements_summed AFTER INSERT ON calrec.measurements REFERENCING NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION calrec.sum_added_measurements();

INSERT INTO calrec.figure_day_sums SELECT * FROM calrec.figure_day_sums_fresh;
)SQL";
}

std::string RecordCountsStep() {
  return R"SQL(
CREATE INDEX entries_restores ON calrec.entries (record_id) WHERE kind = 'restore';

CREATE TABLE calrec.record_day_counts (
  station text NOT NULL,
  day     date NOT NULL,  -- of the record's start, UTC
  outcome text NOT NULL,
  n       bigint NOT NULL,
  PRIMARY KEY (station, day, outcome)
);

CREATE FUNCTION calrec.count_added_records() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO calrec.record_day_counts AS t
    SELECT station, (started AT TIME ZONE 'UTC')::date, outcome, count(*) FROM added GROUP BY 1, 2, 3
    ON CONFLICT (station, day, outcome) DO UPDATE SET n = t.n + excluded.n;
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION calrec.count_added_records() FROM PUBLIC;
CREATE TRIGGER records_counted AFTER INSERT ON calrec.records REFERENCING NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION calrec.count_added_records();

INSERT INTO calrec.record_day_counts
  SELECT station, (started AT TIME ZONE 'UTC')::date, outcome, count(*) FROM calrec.records GROUP BY 1, 2, 3;
)SQL";
}

long long RebuildFigureSums(PgConnection& db) {
  db.Exec("BEGIN");
  try {
    // Uploads wait (SHARE blocks inserts, not reads) so that no batch is summed twice or missed.
    db.Exec("LOCK TABLE calrec.records, calrec.entries, calrec.measurements IN SHARE MODE");
    db.Exec("DELETE FROM calrec.figure_day_sums");
    db.Exec("INSERT INTO calrec.figure_day_sums SELECT * FROM calrec.figure_day_sums_fresh");
    db.Exec("DELETE FROM calrec.record_day_counts");
    db.Exec("INSERT INTO calrec.record_day_counts SELECT station, (started AT TIME ZONE 'UTC')::date, outcome, count(*)"
            " FROM calrec.records GROUP BY 1, 2, 3");
    const PgResult kept = db.Exec("SELECT count(*) FROM calrec.figure_day_sums");
    const long long rows = std::stoll(std::string(kept.text(0, 0)));
    db.Exec("COMMIT");
    return rows;
  } catch (...) {
    try {
      db.Exec("ROLLBACK");
    } catch (const PgError&) {
      // The connection is gone; the server rolls the transaction back itself.
    }
    throw;
  }
}

std::vector<FigureSumsMismatch> CheckFigureSums(PgConnection& db) {
  const PgResult r = db.Exec(
      "SELECT coalesce(k.station, f.station), coalesce(k.day, f.day)::text,"
      " CASE WHEN coalesce(k.measurement, f.measurement) THEN 'measurement ' ELSE '' END || coalesce(k.figure, f.figure),"
      " CASE WHEN k.station IS NULL THEN '' ELSE ROW(k.n, k.sum, k.squares, k.min, k.max, k.ranges, k.first, k.last, k.wild)::text END,"
      " CASE WHEN f.station IS NULL THEN '' ELSE ROW(f.n, f.sum, f.squares, f.min, f.max, f.ranges, f.first, f.last, f.wild)::text END"
      " FROM calrec.figure_day_sums k FULL JOIN calrec.figure_day_sums_fresh f"
      " ON (k.station, k.day, k.measurement, k.figure) = (f.station, f.day, f.measurement, f.figure)"
      " WHERE k.station IS NULL OR f.station IS NULL"
      " OR ROW(k.n, k.sum, k.squares, k.min, k.max, k.ranges, k.first, k.last, k.wild)"
      "    IS DISTINCT FROM ROW(f.n, f.sum, f.squares, f.min, f.max, f.ranges, f.first, f.last, f.wild)"
      " ORDER BY 1, 2, 3");
  std::vector<FigureSumsMismatch> out;
  for (int i = 0; i < r.rows(); ++i) {
    out.push_back({std::string(r.text(i, 0)), std::string(r.text(i, 1)), std::string(r.text(i, 2)),
                   std::string(r.text(i, 3)), std::string(r.text(i, 4))});
  }
  return out;
}

}  // namespace kv::records
