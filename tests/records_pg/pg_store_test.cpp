// The line database as a record store, against a real server: the same answers as a
// station's file, idempotent uploads, the roles, the schema versions, and clear errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "pg_server.h"
#include "record_samples.h"
#include "records/line/pg_connection.h"
#include "records/line/pg_schema.h"
#include "records/line/pg_station_logins.h"
#include "records/line/pg_store.h"
#include "records/model/record_location.h"
#include "records/report/report.h"
#include "records/station/sqlite_store.h"
#include "support/temp_dir.h"

namespace kv::records {

namespace {

using test::SampleRecords;

std::vector<Record> All(RecordStore& store, const Filter& filter = {}) {
  std::vector<Record> out;
  store.ForEachRecord(filter, [&](const Record& r) { out.push_back(r); });
  return out;
}

std::string ReportOf(RecordStore& store, const Filter& filter, GroupBy by) {
  return ReportText(BuildReport(store, filter, by, {{"voltage", {3995, 4005}}}));
}

// The server process behind `line`, stopped (SIGSTOP) until this is destroyed: a server that
// holds the connection and never answers.
class StoppedBackend {
 public:
  explicit StoppedBackend(PgConnection& line)
      : pid_(static_cast<pid_t>(std::stol(std::string(line.Exec("SELECT pg_backend_pid()").text(0, 0))))) {}
  ~StoppedBackend() {
    if (stopped_) kill(pid_, SIGCONT);
  }
  StoppedBackend(const StoppedBackend&) = delete;
  StoppedBackend& operator=(const StoppedBackend&) = delete;
  // False when this machine does not let the test stop it.
  bool Stop() { return stopped_ = kill(pid_, SIGSTOP) == 0; }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// What `list` shows of a summary, for comparing two stores.
std::string ListLine(const RecordSummary& s) {
  return s.id + " " + std::to_string(s.started) + " " + std::to_string(s.ended) + " " + s.meta.dut + " " +
         s.meta.station + " " + s.meta.operator_ + " " + s.meta.gauge + " " + s.meta.software + " " +
         s.identity.device + " " + std::string(Name(s.outcome)) + " " + std::to_string(s.entries) + " " +
         std::to_string(s.measurements);
}

std::vector<std::string> ListLines(RecordStore& store, const Filter& filter) {
  std::vector<std::string> out;
  for (const auto& s : store.List(filter)) out.push_back(ListLine(s));
  return out;
}

TEST(LineDatabase, AnswersAsTheStationFileHoldingTheSameRecords) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  test::TempDir folder;
  std::vector<Record> records = SampleRecords(40, "st-01");
  const std::vector<Record> other = SampleRecords(20, "st-02", 1'765'000'010'500);
  records.insert(records.end(), other.begin(), other.end());
  std::ranges::sort(records, {}, &Record::started);
  test::WriteStationFile(folder.root() + "station.sqlite", records);
  const auto station = OpenSqliteStore(folder.root() + "station.sqlite", OpenMode::Existing);
  {
    PgRecordStore upload(db.StationUrl());
    EXPECT_EQ(upload.PutNewRecords(records), 60);
  }
  PgRecordStore line(db.QualityUrl());

  ASSERT_EQ(All(line).size(), 60u);
  EXPECT_EQ(All(line), All(*station)) << "every field of every record, in the same order";
  for (const Record& r : {records.front(), records[17], records.back()}) EXPECT_EQ(line.Load(r.id), r);
  EXPECT_EQ(line.Load("no-such-record"), std::nullopt);

  Filter since;
  since.since = records[10].started;
  since.until = records[50].started;
  Filter byStation;
  byStation.station = "st-02";
  byStation.outcome = Outcome::Pass;
  Filter byDut;
  byDut.dut = "PACK-3";
  byDut.operator_ = "anna";
  byDut.limit = 3;
  Filter byPart;  // part of a DUT, taken literally by both
  byPart.dutPart = "CK-1";
  Filter byPattern;
  byPattern.dutPart = "%";
  for (const Filter& f : {Filter{}, since, byStation, byDut, byPart, byPattern}) {
    EXPECT_EQ(ListLines(line, f), ListLines(*station, f));
    EXPECT_EQ(All(line, f), All(*station, f));
    for (GroupBy by : {GroupBy::None, GroupBy::Station, GroupBy::Day, GroupBy::Operator}) {
      EXPECT_EQ(ReportOf(line, f, by), ReportOf(*station, f, by));
    }
  }
}

TEST(LineDatabase, ARecordUploadedTwiceIsStoredOnce) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  const std::vector<Record> records = SampleRecords(10, "st-01");
  PgRecordStore station(db.StationUrl());
  EXPECT_EQ(station.PutNewRecords(std::span(records).first(6)), 6);
  EXPECT_EQ(station.PutNewRecords(records), 4) << "only the four new ones are stored";
  EXPECT_EQ(station.PutNewRecords(records), 0);

  // A record sent again with other contents changes nothing either: stored records are final.
  Record changed = records[0];
  changed.outcome = Outcome::Fail;
  changed.entries.push_back(changed.entries[0]);
  changed.entries.back().seq = 99;
  changed.measurements[0].value = -1;
  EXPECT_EQ(station.PutNewRecords(std::span<const Record>(&changed, 1)), 0);

  PgRecordStore line(db.QualityUrl());
  EXPECT_EQ(line.Load(records[0].id), records[0]);
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.records"), "10");
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.entries"), "40");
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.measurements"), "50");
}

// Records that started in the same millisecond read back in the order the station sent them,
// also in a batch that follows one the line refused on the same connection; nothing of the
// refused batch stays behind.
TEST(LineDatabase, RecordsOfOneMillisecondKeepTheStationsOrder) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  std::vector<Record> records = SampleRecords(12, "st-01");
  for (Record& r : records) r.started = records.front().started;
  PgRecordStore station(db.StationUrl());
  EXPECT_EQ(station.PutNewRecords(std::span(records).first(6)), 6);
  std::vector<Record> refused = SampleRecords(3, "st-02");
  refused[1].meta.station = "line2-st9";
  EXPECT_THROW(station.PutNewRecords(refused), PgError);
  EXPECT_EQ(station.PutNewRecords(std::span(records).subspan(6)), 6);
  PgRecordStore line(db.QualityUrl());
  EXPECT_EQ(All(line), records);
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.entries"), "48");
}

// A time of any year the server holds goes as sent (before year 1, say); one beyond them is a
// refusal for the record's content, as the uploader tells refused records apart.
TEST(LineDatabase, ATimeOfAnyYearTheServerHoldsIsStoredAsSent) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  std::vector<Record> records = SampleRecords(2, "st-01");
  records[0].started = -62135596800001;  // the last millisecond of 1 BC
  records[1].ended = std::numeric_limits<TimePoint>::max();
  PgRecordStore station(db.StationUrl());
  EXPECT_EQ(station.PutNewRecords(std::span(records).first(1)), 1);
  EXPECT_EQ(PgRecordStore(db.QualityUrl()).Load(records[0].id), records[0]);
  try {
    station.PutNewRecords(std::span(records).subspan(1));
    ADD_FAILURE() << "a record ending after the server's last year was stored";
  } catch (const PgError& e) {
    EXPECT_EQ(e.sqlState(), "22008") << e.what();
  }
}

// A station stages its batches in temporary tables of its own session: the roles file gives it
// that even where the database took it from PUBLIC, and without it the upload is refused as a
// privilege (the records wait), saying what is missing.
TEST(LineDatabase, AStationStagesItsBatchesInTemporaryTablesOfItsOwn) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  // Names are the helper's own hex, never outside input.
  db.Admin("REVOKE TEMPORARY ON DATABASE " + db.name() + " FROM PUBLIC");
  const std::vector<Record> records = SampleRecords(2, "st-01");
  EXPECT_EQ(PgRecordStore(db.StationUrl()).PutNewRecords(std::span(records).first(1)), 1);

  db.Admin("REVOKE TEMPORARY ON DATABASE " + db.name() + " FROM calrec_station");
  try {
    PgRecordStore(db.StationUrl()).PutNewRecords(std::span(records).subspan(1));
    ADD_FAILURE() << "a station without TEMPORARY uploaded";
  } catch (const PgError& e) {
    EXPECT_EQ(e.sqlState(), "42501");
    EXPECT_NE(std::string(e.what()).find("the role " + db.stationUser() + " may not create temporary tables in "
                                         "database \"" + db.name() + "\" (permission denied)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.records"), "1");
}

// Runs `sql` as the role of `url`; the SQLSTATE of the refusal, "" when it went through.
std::string Refusal(const std::string& url, const std::string& sql) {
  PgConnection db(url);
  try {
    db.Exec(sql);
    return "";
  } catch (const PgError& e) {
    return e.sqlState();
  }
}

TEST(LineDatabase, AStationInsertsButCannotReadChangeOrDeleteRecords) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  const std::vector<Record> records = SampleRecords(3, "st-01");
  PgRecordStore(db.StationUrl()).PutNewRecords(records);
  const std::string id = "'" + records[0].id + "'";
  const std::string kRefused = "42501";  // insufficient_privilege
  for (const std::string& sql : std::vector<std::string>{
           "SELECT * FROM calrec.records",
           "SELECT id FROM calrec.records",
           "SELECT * FROM calrec.entries",
           "SELECT * FROM calrec.measurements",
           "UPDATE calrec.records SET outcome = 'pass' WHERE id = " + id,
           "UPDATE calrec.entries SET as_left = NULL",
           "UPDATE calrec.measurements SET pass = true",
           "DELETE FROM calrec.records WHERE id = " + id,
           "DELETE FROM calrec.entries",
           "DELETE FROM calrec.measurements",
           "TRUNCATE calrec.measurements",
           "INSERT INTO calrec.records (id, started, dut, station, operator, gauge, software, device, firmware, "
           "build, version, outcome) VALUES ('x', now(), '', '', '', '', '', '', '', '', '', 'pass') "
           "ON CONFLICT (id) DO UPDATE SET outcome = 'fail'",
       }) {
    EXPECT_EQ(Refusal(db.StationUrl(), sql), kRefused) << sql;
  }
  // Adding an entry to a stored record goes nowhere.
  EXPECT_EQ(Refusal(db.StationUrl(),
                    "INSERT INTO calrec.entries (record_id, seq, kind, started, result, input_names, input_values, "
                    "measured_names, measured_values, message_titles, message_icons, message_texts) VALUES (" +
                        id + ", 7, 'restore', now(), 'done', '{}', '{}', '{}', '{}', '{}', '{}', '{}')"),
            "");
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.entries WHERE record_id = " + id), "4");
  EXPECT_EQ(PgRecordStore(db.QualityUrl()).Load(records[0].id), records[0]);

  // Quality reads everything and writes nothing.
  EXPECT_EQ(PgRecordStore(db.QualityUrl()).List({}).size(), 3u);
  EXPECT_EQ(Refusal(db.QualityUrl(), "DELETE FROM calrec.records"), kRefused);
  EXPECT_THROW(PgRecordStore(db.QualityUrl()).PutNewRecords(SampleRecords(1, "st-09")), PgError);
}

// Who uploaded a record, when and in which order are the server's: a station cannot forge
// them, neither with the shipped roles nor on a database whose station role may insert every
// column (as roles set up by hand might).
TEST(LineDatabase, AStationCannotForgeWhoUploadedWhenOrInWhichOrder) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  const auto forged = [](const std::string& id) {
    return "INSERT INTO calrec.records (id, started, dut, station, operator, gauge, software, device, firmware, "
           "build, version, outcome, received_by, received, arrival) OVERRIDING SYSTEM VALUE VALUES ('" +
           id + "', now(), 'PACK-F', 'st-01', 'eve', 'sim', 'x', '', '', '', '', 'pass', 'station08', "
           "'2020-01-01', -1)";
  };
  EXPECT_EQ(Refusal(db.StationUrl(), forged("forged-1")), "42501");
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.records"), "0");

  db.Admin("GRANT INSERT ON calrec.records TO calrec_station");
  PgRecordStore(db.StationUrl()).PutNewRecords(SampleRecords(1, "st-01"));
  EXPECT_EQ(Refusal(db.StationUrl(), forged("forged-2")), "");
  EXPECT_EQ(db.AdminValue("SELECT received_by = '" + db.stationUser() +
                          "' AND received > now() - interval '1 hour' AND arrival > (SELECT max(arrival) FROM "
                          "calrec.records WHERE id <> 'forged-2') FROM calrec.records WHERE id = 'forged-2'"),
            "t");
}

// Where a record comes from: a login writes only as the stations it was given and never a
// record that starts after the server's clock and its allowance; the server's receipt of each
// record (who, when) reads with it.
TEST(LineDatabase, ALoginWritesOnlyAsItsStationsAndNeverIntoTheFuture) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  PgRecordStore station(db.StationUrl());
  // The SQLSTATE and text of a refusal of `r`; "" when it was stored.
  const auto refusal = [&](const Record& r) {
    try {
      EXPECT_EQ(station.PutNewRecords(std::span<const Record>(&r, 1)), 1);
      return std::string();
    } catch (const PgError& e) {
      return e.sqlState() + " " + e.what();
    }
  };
  const Record other = SampleRecords(1, "line2-st9")[0];
  const Record future = SampleRecords(1, "st-01", *ParseTime("2099-01-01"))[0];
  const Record soon = SampleRecords(1, "st-01", Now() + 60'000)[0];  // a clock a minute fast
  EXPECT_THAT(refusal(other), testing::StartsWith("23514")) << "another station's name";
  EXPECT_THAT(refusal(other), testing::HasSubstr("may not write records of station line2-st9"));
  EXPECT_THAT(refusal(future), testing::StartsWith("23514"));
  EXPECT_THAT(refusal(future), testing::HasSubstr("after the server's time"));
  EXPECT_EQ(refusal(soon), "");
  EXPECT_EQ(db.AdminValue("SELECT count(*) FROM calrec.records"), "1");

  PgConnection admin(db.AdminUrl());
  AllowStationLogin(admin, db.stationUser(), "line2-st9");
  EXPECT_EQ(refusal(other), "") << "given the station, the login writes as it";
  EXPECT_THROW(AllowStationLogin(admin, "no_such_login", "st-01"), StoreError);
  const std::vector<StationLogin> logins = StationLogins(admin);
  EXPECT_TRUE(std::ranges::any_of(logins, [&](const StationLogin& l) {
    return l.login == db.stationUser() && l.station == "line2-st9";
  }));
  EXPECT_TRUE(DisallowStationLogin(admin, db.stationUser(), "line2-st9"));
  EXPECT_FALSE(DisallowStationLogin(admin, db.stationUser(), "line2-st9"));

  // A login given no station yet is refused as a privilege: the station's records wait for it.
  db.Admin("DELETE FROM calrec.station_logins WHERE login = '" + db.stationUser() + "'");
  EXPECT_THAT(refusal(SampleRecords(1, "st-02")[0]), testing::StartsWith("42501"));
  // The owner of the records writes any station's (an import of old records, say).
  EXPECT_EQ(PgRecordStore(db.AdminUrl()).PutNewRecords(SampleRecords(1, "line9-st1")), 1);

  PgRecordStore line(db.QualityUrl());
  const auto receipts = line.Receipts({soon.id, other.id, "no-such-record"});
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts.at(soon.id).by, db.stationUser());
  EXPECT_LE(receipts.at(soon.id).at, Now());
  EXPECT_GT(receipts.at(soon.id).at, Now() - 3'600'000);
}

// A line brought forward from schema 4 keeps its records, and its stations upload on: each
// login may write as the stations its stored records show, and as no other.
TEST(LineDatabase, AMigratedLineKeepsItsRecordsAndItsStationsWritingOn) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  // Schema 7's record counts and index of restores, 6's figure sums, then 5's logins: back to 4.
  db.Admin("DROP TRIGGER records_counted ON calrec.records; DROP FUNCTION calrec.count_added_records();"
           "DROP TABLE calrec.record_day_counts; DROP INDEX calrec.entries_restores");
  db.Admin("DROP FUNCTION calrec.sum_added_entries(), calrec.sum_added_measurements() CASCADE;"
           "DROP FUNCTION calrec.resum_figure_day(text, date, boolean, text);"
           "DROP VIEW calrec.figure_day_sums_fresh, calrec.figure_values; DROP TABLE calrec.figure_day_sums;"
           "DROP TYPE calrec.figure_point; DROP TABLE calrec.figure_codings");
  db.Admin("DROP TRIGGER records_checked ON calrec.records; DROP FUNCTION calrec.check_provenance();"
           "DROP TABLE calrec.station_logins; UPDATE calrec.schema_version SET version = 4");
  // Role names are the helper's own hex, never outside input.
  db.Admin("SET SESSION AUTHORIZATION " + db.stationUser() +
           "; INSERT INTO calrec.records (id, started, dut, station, operator, gauge, software, device, firmware, "
           "build, version, outcome) VALUES ('old-1', '2025-01-01', 'PK', 'line3-st4', 'op', 'sim', 'x', '', '', '', "
           "'', 'pass')");
  PgConnection admin(db.AdminUrl());
  const PgSchemaChange change = MigratePgSchema(admin);
  EXPECT_EQ(change.from, 4);
  EXPECT_EQ(change.to, PgSchemaLatest());
  EXPECT_EQ(db.AdminValue("SELECT station || ' ' || outcome FROM calrec.records WHERE id = 'old-1'"), "line3-st4 pass");
  PgRecordStore station(db.StationUrl());
  EXPECT_EQ(station.PutNewRecords(SampleRecords(1, "line3-st4")), 1);
  EXPECT_THROW(station.PutNewRecords(SampleRecords(1, "st-01")), PgError);
}

TEST(LineDatabase, SchemaIsCreatedOnceAndMigratedForwardOnly) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);  // created with InitPgSchema
  PgConnection admin(db.AdminUrl());
  EXPECT_EQ(PgSchemaVersion(admin), PgSchemaLatest());
  const PgSchemaChange again = InitPgSchema(admin);
  EXPECT_EQ(again.from, PgSchemaLatest());
  EXPECT_EQ(again.to, PgSchemaLatest());
  EXPECT_EQ(MigratePgSchema(admin).from, PgSchemaLatest());

  admin.Exec("UPDATE calrec.schema_version SET version = version + 1");
  try {
    PgRecordStore line(db.QualityUrl());
    FAIL() << "a newer schema is refused";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("newer than this calrec knows"), std::string::npos) << e.what();
  }
  EXPECT_THROW(MigratePgSchema(admin), StoreError);

  admin.Exec("DROP SCHEMA calrec CASCADE");
  try {
    PgRecordStore line(db.AdminUrl());
    FAIL() << "a database without the schema is refused";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("calrec db init"), std::string::npos) << e.what();
  }
  EXPECT_THROW(MigratePgSchema(admin), StoreError) << "migrate needs a schema to start from";
}

TEST(LineDatabase, AWrongPasswordOrNoServerIsReportedWithoutThePassword) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  const std::string wrong = "postgresql://" + db.stationUser() + ":not-the-s3cret@127.0.0.1:" + server->port + "/" +
                            db.name();
  try {
    PgRecordStore line(wrong);
    FAIL() << "a wrong password is refused";
  } catch (const PgError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("password authentication failed"), std::string::npos) << what;
    EXPECT_EQ(what.find("not-the-s3cret"), std::string::npos) << what;
    EXPECT_NE(what.find(":***@"), std::string::npos) << what;
  }
  // A port nobody listens on: the server's own port, after this server... use a closed one.
  try {
    PgRecordStore line("postgresql://nobody@127.0.0.1:1/calrec");
    FAIL() << "no server there";
  } catch (const PgError& e) {
    EXPECT_TRUE(e.connectionLost());
    EXPECT_NE(std::string(e.what()).find("cannot connect to postgresql://nobody@127.0.0.1:1/calrec"),
              std::string::npos)
        << e.what();
    // libpq's lines ("...Connection refused" / "Is the server running...") read as sentences.
    EXPECT_NE(std::string(e.what()).find("refused. Is the server running"), std::string::npos) << e.what();
  }
}

// A server that stops answering in the middle of a session (its process stopped): the
// statement gives up within its bound with a clear error, and the connection is not used again.
TEST(LineDatabase, AStatementTheServerNeverAnswersIsBounded) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  PgConnection line(db.QualityUrl(), 10, nullptr, /*answerTimeoutS=*/1);
  StoppedBackend backend(line);
  if (!backend.Stop()) GTEST_SKIP() << "cannot stop the server's process here";
  try {
    line.Exec("SELECT count(*) FROM calrec.records");
    FAIL() << "a stopped server answered";
  } catch (const PgError& e) {
    EXPECT_NE(std::string(e.what()).find("did not answer within 1 s"), std::string::npos) << e.what();
    EXPECT_TRUE(e.connectionLost());
  }
  EXPECT_THROW(line.Exec("SELECT 1"), PgError);
}

// The report's walks read by COPY as the server sends: a COPY the server refuses is its error
// with the connection still serving, and one whose server stops sending midway is bounded too.
TEST(LineDatabase, ACopyOutRefusedOrLeftUnfinishedIsAnErrorWithinTheBound) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  PgConnection station(db.StationUrl());
  try {
    station.StartCopyOut("COPY (SELECT id FROM calrec.records) TO STDOUT");
    FAIL() << "a station read the records";
  } catch (const PgError& e) {
    EXPECT_EQ(e.sqlState(), "42501") << e.what();
    // Which role may not do what, and no statement's text.
    const std::string what = e.what();
    EXPECT_NE(what.find("the role " + db.stationUser() + " may not read table records (permission denied)"),
              std::string::npos) << what;
    EXPECT_EQ(what.find("COPY"), std::string::npos) << what;
  }
  try {
    station.Exec("SELECT r.id, coalesce(r.dut, '') FROM calrec.records r");
    FAIL() << "a station read the records";
  } catch (const PgError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("may not read table records"), std::string::npos) << what;
    EXPECT_EQ(what.find("SELECT"), std::string::npos) << what;
  }
  EXPECT_EQ(station.Exec("SELECT 1").text(0, 0), "1");

  PgConnection line(db.QualityUrl(), 10, nullptr, /*answerTimeoutS=*/1);
  StoppedBackend backend(line);
  // The series in the select list comes row by row; in FROM the server would make it whole first.
  line.StartCopyOut("COPY (SELECT generate_series(1, 20000000), repeat('x', 200)) TO STDOUT");
  ASSERT_TRUE(line.NextCopyData().has_value());
  if (!backend.Stop()) GTEST_SKIP() << "cannot stop the server's process here";
  try {
    while (line.NextCopyData()) {
    }
    FAIL() << "a stopped server sent every row";
  } catch (const PgError& e) {
    EXPECT_NE(std::string(e.what()).find("COPY: the server did not answer within 1 s"), std::string::npos) << e.what();
  }
  EXPECT_THROW(line.Exec("SELECT 1"), PgError);
}

// A stop while a server that does not answer holds a statement (its process stopped): the
// statement is cancelled and, the server not ending it, given up within the cancel's grace
// instead of the answer bound (120 s).
TEST(LineDatabase, AStopGivesUpOnASilentServerWithinTheCancelsGrace) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  std::atomic<bool> stop{false};
  PgConnection line(db.QualityUrl(), 10, &stop);
  StoppedBackend backend(line);
  if (!backend.Stop()) GTEST_SKIP() << "cannot stop the server's process here";
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    line.Exec("SELECT count(*) FROM calrec.records");
    ADD_FAILURE() << "a stopped server answered";
  } catch (const PgError& e) {
    EXPECT_NE(std::string(e.what()).find("stopped; the server did not end the statement within 2 s"),
              std::string::npos)
        << e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  stopper.join();
  // The grace is 2 s; a wait for the answer bound would take 120 s.
  EXPECT_LT(waited, std::chrono::seconds(60));
  EXPECT_THROW(line.Exec("SELECT 1"), PgError);
}

// One operation on several connections (a report's walks and its snapshot): once one of them
// waited out its bound, the others give up at once instead of waiting theirs in turn.
TEST(LineDatabase, AnOperationWaitsOutTheAnswerBoundOnceNotOncePerConnection) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  PgConnection first(db.QualityUrl(), 10, nullptr, /*answerTimeoutS=*/1);
  PgConnection second(db.QualityUrl());  // the answer bound of 120 s
  second.ShareOperationWith(first);
  PgConnection other(db.QualityUrl(), 10, nullptr, /*answerTimeoutS=*/1);  // not of the operation
  StoppedBackend firstBackend(first);
  StoppedBackend secondBackend(second);
  StoppedBackend otherBackend(other);
  if (!firstBackend.Stop() || !secondBackend.Stop() || !otherBackend.Stop()) {
    GTEST_SKIP() << "cannot stop the server's processes here";
  }
  EXPECT_THROW(first.Exec("SELECT 1"), PgError);
  const auto start = std::chrono::steady_clock::now();
  try {
    second.Exec("ROLLBACK");
    ADD_FAILURE() << "a stopped server answered";
  } catch (const PgError& e) {
    EXPECT_NE(std::string(e.what()).find("the server left another statement of this operation unanswered"),
              std::string::npos)
        << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // A connection of another operation waits its own bound.
  try {
    other.Exec("SELECT 1");
    ADD_FAILURE() << "a stopped server answered";
  } catch (const PgError& e) {
    EXPECT_NE(std::string(e.what()).find("did not answer within 1 s"), std::string::npos) << e.what();
  }
}

TEST(LineDatabase, ALineDatabaseTakesWholeRecordsOnly) {
  REQUIRE_SERVER(server);
  test::ScratchDatabase db(*server);
  PgRecordStore line(db.StationUrl());
  EXPECT_THROW(line.CreateRecord(SampleRecords(1, "st")[0]), StoreError);
  EXPECT_THROW(line.CloseRecord("x", Outcome::Pass, 1), StoreError);
}

struct MaskCase {
  std::string location;
  std::string printable;
};

TEST(LineDatabaseLocation, PasswordsAreNeverPrinted) {
  const MaskCase cases[] = {
      {"postgresql://station07@line-db/calrec", "postgresql://station07@line-db/calrec"},
      {"postgresql://station07:s3cret@line-db:5433/calrec", "postgresql://station07:***@line-db:5433/calrec"},
      {"postgres://a:b:c@h/d?sslmode=require", "postgres://a:***@h/d?sslmode=require"},
      {"postgresql://h/d?user=x&password=s3cret&sslmode=verify-full",
       "postgresql://h/d?user=x&password=***&sslmode=verify-full"},
      {"postgresql:///calrec?service=line", "postgresql:///calrec?service=line"},
      {"host=h password='s e c' dbname=d", "host=h password=*** dbname=d"},
      {"postgresql://h:5432/d", "postgresql://h:5432/d"},
      {"postgresql://st:pa/ss@h/d", "postgresql://st:***@h/d"},
      {"postgresql://st:p@ss@h:5432/d?sslmode=require", "postgresql://st:***@h:5432/d?sslmode=require"},
      {"postgresql://st:a@b/c@h/d", "postgresql://st:***@h/d"},
      {"host=h password = s3cret dbname=d", "host=h password = *** dbname=d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskPassword(c.location), c.printable) << c.location;
    EXPECT_EQ(HasPassword(c.location), c.location != c.printable) << c.location;
  }
  EXPECT_TRUE(IsLineDatabaseLocation("postgresql://h/d"));
  EXPECT_TRUE(IsLineDatabaseLocation("postgres://h/d"));
  EXPECT_FALSE(IsLineDatabaseLocation("/var/lib/records.sqlite"));
  EXPECT_FALSE(IsLineDatabaseLocation("postgresql.sqlite"));
  EXPECT_TRUE(IsLineDatabaseLocation("service=line"));
  EXPECT_TRUE(IsLineDatabaseLocation("host=db1 dbname=calrec"));
  EXPECT_TRUE(IsLineDatabaseLocation("  dbname = calrec"));
  EXPECT_FALSE(IsLineDatabaseLocation("records.sqlite"));
  EXPECT_FALSE(IsLineDatabaseLocation("./service=line"));
  EXPECT_FALSE(IsLineDatabaseLocation("/data/a=b.sqlite"));
  EXPECT_FALSE(IsLineDatabaseLocation(""));
}

TEST(LineDatabaseLocation, ArrayLiteralsCarryAnyText) {
  const std::vector<std::optional<std::string>> values = {
      "", "plain", "a \"quoted\" value", "{braces},commas", "back\\slash", "tab\there", "NULL", std::nullopt, " x "};
  EXPECT_EQ(ParseArrayLiteral(ArrayLiteral(values)), values);
  EXPECT_EQ(ParseArrayLiteral("{}"), (std::vector<std::optional<std::string>>{}));
  EXPECT_EQ(ParseArrayLiteral("{a,NULL,\"NULL\"}"),
            (std::vector<std::optional<std::string>>{"a", std::nullopt, "NULL"}));
  for (const char* bad : {"", "{", "a,b", "{\"open}", "{a,}"}) EXPECT_THROW(ParseArrayLiteral(bad), PgError) << bad;
}

}  // namespace
}  // namespace kv::records
