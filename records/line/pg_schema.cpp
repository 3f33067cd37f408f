// The line database's schema and its migrations, each step run once, in order, in one transaction.
#include "records/line/pg_schema.h"

#include <string>
#include <vector>

#include "records/line/pg_figure_sums.h"

namespace kv::records {

namespace {

// Step N brings the schema from version N-1 to N. Steps are never changed once shipped; a
// change to the schema is a new step.
const std::vector<std::string>& Steps() {
  static const std::vector<std::string> steps = {
      // 1: records, their calibration entries and verify measurements.
      R"SQL(
CREATE SCHEMA IF NOT EXISTS calrec;
CREATE TABLE calrec.schema_version (version integer NOT NULL);
INSERT INTO calrec.schema_version VALUES (0);

CREATE TABLE calrec.records (
  id        text PRIMARY KEY,
  arrival   bigint GENERATED ALWAYS AS IDENTITY,  -- orders records that started in the same millisecond
  started   timestamptz NOT NULL,
  ended     timestamptz,
  dut       text NOT NULL,
  station   text NOT NULL,
  operator  text NOT NULL,
  gauge     text NOT NULL,
  software  text NOT NULL,
  device    text NOT NULL,
  firmware  text NOT NULL,
  build     text NOT NULL,
  version   text NOT NULL,
  outcome   text NOT NULL CHECK (outcome IN ('pass', 'fail', 'error', 'interrupted')),
  received    timestamptz NOT NULL DEFAULT now(),
  received_by name NOT NULL DEFAULT current_user
);
CREATE INDEX records_started ON calrec.records (started, arrival);
CREATE INDEX records_dut ON calrec.records (dut, started);
CREATE INDEX records_station ON calrec.records (station, started);

CREATE TABLE calrec.entries (
  record_id       text NOT NULL,  -- its record: the trigger below admits a part only with it
  seq             integer NOT NULL,
  kind            text NOT NULL
                  CHECK (kind IN ('cc-offset', 'board-offset', 'pack-current', 'voltage-temperature', 'restore')),
  started         timestamptz NOT NULL,
  ended           timestamptz,
  result          text NOT NULL CHECK (result IN ('done', 'failed', 'refused', 'interrupted')),
  as_found        bytea CHECK (octet_length(as_found) = 32),
  as_left         bytea CHECK (octet_length(as_left) = 32),
  input_names     text[] NOT NULL,
  input_values    text[] NOT NULL,
  measured_names  text[] NOT NULL,
  measured_values text[] NOT NULL,
  message_titles  text[] NOT NULL,
  message_icons   text[] NOT NULL,
  message_texts   text[] NOT NULL,
  record_started  timestamptz NOT NULL,  -- the record's, so that reports walk entries in record order
  record_arrival  bigint NOT NULL,       -- without a join and a sort; set by the trigger below
  PRIMARY KEY (record_id, seq)
);
CREATE INDEX entries_in_record_order ON calrec.entries (record_started, record_arrival, seq);

CREATE TABLE calrec.measurements (
  record_id text NOT NULL,
  seq       integer NOT NULL,
  name      text NOT NULL,
  value     double precision,
  low       double precision,
  high      double precision,
  pass      boolean NOT NULL,
  record_started timestamptz NOT NULL,
  record_arrival bigint NOT NULL,
  PRIMARY KEY (record_id, seq)
);
CREATE INDEX measurements_in_record_order ON calrec.measurements (record_started, record_arrival, seq);

-- A record's entries and measurements arrive with the record, in the transaction that stores
-- it. A part for a record stored earlier is dropped: a record uploaded twice is stored once,
-- and a station that may only insert still cannot add to a stored record. A part takes its
-- record's start and arrival, whatever the insert said.
CREATE FUNCTION calrec.part_of_new_record() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  parent record;
BEGIN
  SELECT r.started, r.arrival INTO parent FROM calrec.records r
   WHERE r.id = NEW.record_id AND r.xmin = pg_current_xact_id()::xid;
  IF NOT FOUND THEN
    RETURN NULL;
  END IF;
  NEW.record_started := parent.started;
  NEW.record_arrival := parent.arrival;
  RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION calrec.part_of_new_record() FROM PUBLIC;
CREATE TRIGGER entries_of_new_record BEFORE INSERT ON calrec.entries
  FOR EACH ROW EXECUTE FUNCTION calrec.part_of_new_record();
CREATE TRIGGER measurements_of_new_record BEFORE INSERT ON calrec.measurements
  FOR EACH ROW EXECUTE FUNCTION calrec.part_of_new_record();
)SQL",
      // 2: a run that calibrated and verified nothing has the outcome `none`.
      R"SQL(
ALTER TABLE calrec.records DROP CONSTRAINT records_outcome_check;
ALTER TABLE calrec.records ADD CONSTRAINT records_outcome_check
  CHECK (outcome IN ('pass', 'fail', 'error', 'interrupted', 'none'));
)SQL",
      // 3: who uploaded a record, when, and in which order are the server's own: whatever an
      // insert says, the session's user, the server's clock and the next number of its sequence.
      R"SQL(
CREATE FUNCTION calrec.stamp_arrival() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  NEW.received := now();
  NEW.received_by := session_user;
  NEW.arrival := nextval(pg_get_serial_sequence('calrec.records', 'arrival'));
  RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION calrec.stamp_arrival() FROM PUBLIC;
CREATE TRIGGER records_stamped BEFORE INSERT ON calrec.records
  FOR EACH ROW EXECUTE FUNCTION calrec.stamp_arrival();
)SQL",
      // 4: the report walks heads, entries and measurements in record order from these indexes
      // alone, without visiting the tables: each carries the columns the report reads.
      R"SQL(
DROP INDEX calrec.records_started;
CREATE INDEX records_started ON calrec.records (started, arrival) INCLUDE (id, dut, station, operator, outcome);
DROP INDEX calrec.entries_in_record_order;
CREATE INDEX entries_in_record_order ON calrec.entries (record_started, record_arrival, seq)
  INCLUDE (result, kind, as_left);
DROP INDEX calrec.measurements_in_record_order;
CREATE INDEX measurements_in_record_order ON calrec.measurements (record_started, record_arrival, seq)
  INCLUDE (name, value);
)SQL",
      // 5: where a record comes from. Each login writes as the stations `calrec db allow` gave
      // it: a record of another station is refused for its content (the station keeps it as
      // refused), and a login given no station yet is refused as a privilege (its records wait).
      // A record that starts or ends later than the server's clock plus ten minutes is refused
      // for its content. The owner of the records (and a superuser) may write anything. The
      // pairs the stored records show are given, so that the stations upload on after the
      // migration; records stored before are left as they are.
      R"SQL(
CREATE TABLE calrec.station_logins (
  login   name NOT NULL,
  station text NOT NULL,
  PRIMARY KEY (login, station)
);
INSERT INTO calrec.station_logins (login, station)
  SELECT DISTINCT received_by, station FROM calrec.records ON CONFLICT DO NOTHING;

CREATE FUNCTION calrec.check_provenance() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  latest timestamptz := now() + interval '10 minutes';
BEGIN
  IF NEW.started > latest OR NEW.ended > latest THEN
    RAISE EXCEPTION 'record % starts or ends after the server''s time (%) and its allowance of 10 minutes',
      NEW.id, now() USING ERRCODE = 'check_violation';
  END IF;
  IF pg_has_role(session_user, (SELECT c.relowner FROM pg_class c WHERE c.oid = 'calrec.records'::regclass),
                 'MEMBER') THEN
    RETURN NEW;
  END IF;
  IF EXISTS (SELECT 1 FROM calrec.station_logins s WHERE s.login = session_user AND s.station = NEW.station) THEN
    RETURN NEW;
  END IF;
  IF EXISTS (SELECT 1 FROM calrec.station_logins s WHERE s.login = session_user) THEN
    RAISE EXCEPTION 'login % may not write records of station %', session_user, NEW.station
      USING ERRCODE = 'check_violation', HINT = 'calrec db allow LOGIN STATION gives a login a station';
  END IF;
  RAISE EXCEPTION 'login % may write records of no station', session_user
    USING ERRCODE = 'insufficient_privilege', HINT = 'calrec db allow LOGIN STATION gives a login a station';
END
$$;
REVOKE ALL ON FUNCTION calrec.check_provenance() FROM PUBLIC;
CREATE TRIGGER records_checked BEFORE INSERT ON calrec.records
  FOR EACH ROW EXECUTE FUNCTION calrec.check_provenance();
)SQL",
      // 6: each station's sums of each figure per day, kept by the server as records arrive
      // (records/line/pg_figure_sums.h), filled from the records stored so far.
      FigureSumsStep(),
      // 7: the records counted per station, UTC day and outcome as they arrive, and the restores
      // found by their entries of kind restore through an index of those alone: a report over the
      // kept sums takes its yield from these without reading every record.
      RecordCountsStep(),
  };
  return steps;
}

int ReadVersion(PgConnection& db) {
  const PgResult exists = db.Exec("SELECT to_regclass('calrec.schema_version') IS NOT NULL");
  if (exists.text(0, 0) != "t") return 0;
  const PgResult version = db.Exec("SELECT max(version) FROM calrec.schema_version");
  return version.isNull(0, 0) ? 0 : std::stoi(std::string(version.text(0, 0)));
}

void RefuseNewer(const PgConnection& db, int version) {
  if (version > PgSchemaLatest()) {
    throw StoreError(db.printableLocation() + ": the database holds records schema version " + std::to_string(version) +
                     ", newer than this calrec knows (" + std::to_string(PgSchemaLatest()) + "); use a newer calrec");
  }
}

// Runs the steps after `from` in one transaction, serialised against a concurrent init or
// migrate by an advisory lock, and re-reading the version once the lock is held.
PgSchemaChange Upgrade(PgConnection& db, bool mustExist) {
  db.Exec("BEGIN");
  try {
    db.Exec("SELECT pg_advisory_xact_lock(hashtext('calrec schema'))");
    PgSchemaChange change;
    change.from = ReadVersion(db);
    RefuseNewer(db, change.from);
    if (mustExist && change.from == 0) {
      throw StoreError(db.printableLocation() + ": no records schema to migrate; create it with calrec db init");
    }
    for (int step = change.from + 1; step <= PgSchemaLatest(); ++step) {
      db.Exec(Steps()[static_cast<std::size_t>(step - 1)]);
      db.Exec("UPDATE calrec.schema_version SET version = $1", {std::to_string(step)});
    }
    change.to = PgSchemaLatest();
    db.Exec("COMMIT");
    return change;
  } catch (...) {
    try {
      db.Exec("ROLLBACK");
    } catch (const PgError&) {
      // The connection is gone; the server rolls the transaction back itself.
    }
    throw;
  }
}

}  // namespace

int PgSchemaLatest() { return static_cast<int>(Steps().size()); }

int PgSchemaVersion(PgConnection& db) { return ReadVersion(db); }

PgSchemaChange InitPgSchema(PgConnection& db) { return Upgrade(db, /*mustExist=*/false); }

PgSchemaChange MigratePgSchema(PgConnection& db) { return Upgrade(db, /*mustExist=*/true); }

void RequireCurrentPgSchema(PgConnection& db) {
  const int version = ReadVersion(db);
  RefuseNewer(db, version);
  if (version == 0) {
    throw StoreError(db.printableLocation() + ": no records schema; create it with calrec db init --records URL");
  }
  if (version < PgSchemaLatest()) {
    throw StoreError(db.printableLocation() + ": records schema version " + std::to_string(version) +
                     " is older than this calrec's (" + std::to_string(PgSchemaLatest()) +
                     "); bring it forward with calrec db migrate --records URL");
  }
}

}  // namespace kv::records
