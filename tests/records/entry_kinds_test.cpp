// The calibrations' entry names as both stores enumerate them, against the operations table: the
// station file's entries view turns each stored number into the table's name, and the line's
// CHECK admits exactly the table's names and the restore's.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "control/operations.h"
#include "records/backend/open_record_store.h"
#include "records/model/record.h"
#include "support/temp_dir.h"

namespace kv::records {
namespace {

// The SQL that defines the station file's entries view.
std::string EntriesViewSql() {
  // Opening in Write mode creates the file at the current schema; the returned store is a
  // temporary, released at the end of this statement, before the file is reopened read-only below.
  kv::test::TempDir folder;
  const std::string path = folder.root() + "records.sqlite";
  OpenRecordStore(path, OpenMode::Write);
  sqlite3* db = nullptr;
  std::string sql;
  // If the open, the prepare or the step fails, `sql` stays empty, and the test's ASSERT_FALSE
  // reports that instead of searching an empty text.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = 'entries'", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      // The text is copied into a std::string here because SQLite's column pointer is only valid
      // until the statement is finalized.
      sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  // The handle is closed even after a failed open, as SQLite asks; closing a null handle does
  // nothing.
  sqlite3_close(db);
  return sql;
}

TEST(EntryKinds, TheStationFilesViewNamesEachStoredNumberAsTheOperationsTable) {
  const std::string view = EntriesViewSql();
  ASSERT_FALSE(view.empty());
  int calibrations = 0;
  for (const OperationRow& row : Operations()) {
    // Rows with a negative storedKind have no stored calibration number, so they are neither
    // looked up in the view nor counted.
    if (row.storedKind < 0) continue;
    ++calibrations;
    // For a row with storedKind 2 and entryKind "x", the view must hold the exact text WHEN 2 THEN
    // 'x'.
    const std::string when = "WHEN " + std::to_string(row.storedKind) + " THEN '" + std::string(row.entryKind) + "'";
    EXPECT_NE(view.find(when), std::string::npos) << when;
    EXPECT_EQ(Name(static_cast<EntryKind>(row.storedKind)), row.entryKind);
    // The button, the stored number and the name must agree both ways, not only through the view.
    EXPECT_EQ(KindOfButton(row.button), static_cast<EntryKind>(row.storedKind));
  }
  EXPECT_EQ(calibrations, 4);
  // Any stored number the table does not list reads as 'restore'.
  EXPECT_NE(view.find("ELSE 'restore' END AS kind"), std::string::npos);
}

TEST(EntryKinds, TheLineDatabasesCheckAdmitsTheOperationsTablesNamesAndTheRestore) {
  std::ifstream file(KV_SOURCE_ROOT "/records/line/pg_schema.cpp");
  std::stringstream text;
  text << file.rdbuf();
  std::smatch found;
  const std::string schema = text.str();
  // Captures the quoted list inside the first CHECK (kind IN (...)); [^)]* stops at the first
  // closing parenthesis.
  ASSERT_TRUE(std::regex_search(schema, found, std::regex(R"(CHECK \(kind IN \(([^)]*)\)\))")));
  std::set<std::string> admitted;
  const std::string list = found[1];
  const std::regex quoted("'([^']*)'");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
    admitted.insert((*it)[1]);
  }
  // 'restore' is added by hand because no table row names it; rows with an empty entryKind add
  // nothing.
  std::set<std::string> expected{"restore"};
  for (const OperationRow& row : Operations()) {
    if (!row.entryKind.empty()) expected.insert(std::string(row.entryKind));
  }
  EXPECT_EQ(admitted, expected);
}

}  // namespace
}  // namespace kv::records
