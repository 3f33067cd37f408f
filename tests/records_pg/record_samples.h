// Records for line database tests: varied, deterministic, with the awkward texts a station can
// produce (quotes, braces, commas, backslashes, tabs, newlines, non-ASCII, empty values).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "records/model/record.h"

namespace kv::records {
// Test failures name records by id instead of dumping their bytes.
void PrintTo(const Record& record, std::ostream* out);
}  // namespace kv::records

namespace kv::test {

// Record number `n` of `station`: closed, with calibration entries and verify measurements.
records::Record SampleRecord(int n, const std::string& station);

// `count` records of `station`, oldest first, one second apart from `firstStarted`.
std::vector<records::Record> SampleRecords(int count, const std::string& station,
                                           records::TimePoint firstStarted = 1'765'000'000'000);

// Writes the records to a station's SQLite file (created when missing).
void WriteStationFile(const std::string& path, const std::vector<records::Record>& records);

}  // namespace kv::test
