// The station's register of reference instruments (a table of the station's records file): each
// reference's calibration due date and stated uncertainty. A calibration may use a value an
// instrument measured only while the instrument is in date, and, once the register holds any
// reference, only when it is registered.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv::records {

struct Reference {
  std::string serial;  // as the instrument reports it
  std::string due;     // YYYY-MM-DD, UTC: usable up to and including this day
  std::optional<double> uncertainty;
  std::string unit;  // of the uncertainty; empty without one
  bool operator==(const Reference&) const = default;
};

// The register in the records file at `path` (migrated to the current schema first), for a tool
// that makes one call; a front end asks the station store it holds (StationStore::References).
// Every call throws StoreError with the reason when the file cannot be read or written.
std::vector<Reference> ListReferences(const std::string& path);
// Adds the reference, or replaces the one with its serial.
void AddReference(const std::string& path, const Reference& reference);
// False when no reference has this serial.
bool RemoveReference(const std::string& path, const std::string& serial);

// Why a value measured by the instrument `who` (its description, for the message) with serial
// `serial` may not be used on `today` (YYYY-MM-DD): past its due date, or not in a register that
// is in use. Nothing when it may.
std::optional<std::string> ReferenceRefusal(const std::vector<Reference>& references, const std::string& who,
                                            const std::string& serial, const std::string& today);

// Today's date, UTC, YYYY-MM-DD.
std::string TodayUtc();

}  // namespace kv::records
