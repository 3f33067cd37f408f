-- The line database's two roles. Run once per database by its owner, after `calrec db init`
-- (and again after `calrec db migrate`); running it again changes nothing.
--
--   calrec_station  stations upload records: they may insert them (through temporary tables of
--                   their own session) and read nothing else.
--                   A stored record cannot be changed or deleted by a station; a record
--                   uploaded twice is stored once. Each login writes as the stations
--                   `calrec db allow LOGIN STATION` gave it (table calrec.station_logins).
--   calrec_quality  quality engineering and `calrec --records URL` queries: read only.
--
-- Both are group roles that cannot log in; each station and each engineer gets a login role
-- that is a member of one, for example (the password is asked for, never typed on the line):
--   createuser --pwprompt --role=calrec_station station07
--   createuser --pwprompt --role=calrec_quality qe_anna

DO $$
BEGIN
  CREATE ROLE calrec_station NOLOGIN;
EXCEPTION WHEN duplicate_object OR unique_violation THEN
  NULL;  -- there already (roles belong to the whole server, not one database)
END
$$;

DO $$
BEGIN
  CREATE ROLE calrec_quality NOLOGIN;
EXCEPTION WHEN duplicate_object OR unique_violation THEN
  NULL;
END
$$;

-- Stations stage each batch in temporary tables before inserting it: a session's temporary
-- tables are its own (no other session sees them) and go with it, so TEMPORARY lets a station
-- read or change nothing of anyone's. PostgreSQL gives it to PUBLIC by default; a database that
-- took it away from PUBLIC still takes uploads.
DO $$
BEGIN
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO calrec_station, calrec_quality', current_database());
  EXECUTE format('GRANT TEMPORARY ON DATABASE %I TO calrec_station', current_database());
END
$$;

GRANT USAGE ON SCHEMA calrec TO calrec_station, calrec_quality;

-- Stations: insert only, and of a record only what the station knows: who took it, when and
-- in which order (received_by, received, arrival) are the server's. The uploader reads the
-- schema version to refuse a database it does not match; that is all a station reads.
REVOKE ALL ON ALL TABLES IN SCHEMA calrec FROM calrec_station;
GRANT INSERT (id, started, ended, dut, station, operator, gauge, software, device, firmware, build, version, outcome)
  ON calrec.records TO calrec_station;
GRANT INSERT ON calrec.entries, calrec.measurements TO calrec_station;
GRANT SELECT ON calrec.schema_version TO calrec_station;
-- The figure sums per station and day (calrec.figure_day_sums) are the server's: the insert
-- triggers keep them as records arrive; a station neither writes them nor calls what keeps them.

-- Quality: read only, including tables a later migration adds.
REVOKE ALL ON ALL TABLES IN SCHEMA calrec FROM calrec_quality;
GRANT SELECT ON ALL TABLES IN SCHEMA calrec TO calrec_quality;
ALTER DEFAULT PRIVILEGES IN SCHEMA calrec GRANT SELECT ON TABLES TO calrec_quality;
