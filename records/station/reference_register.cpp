// The register of references, kept in the station's SQLite file.
#include "records/station/reference_register.h"

#include <ctime>

#include "records/station/sqlite_store.h"

namespace kv::records {

// A tool's one call on the register: the file opened (and migrated) as a writer's, once.
std::vector<Reference> ListReferences(const std::string& path) {
  return OpenStationStore(path, OpenMode::Write)->References();
}

void AddReference(const std::string& path, const Reference& reference) {
  OpenStationStore(path, OpenMode::Write)->PutReference(reference);
}

bool RemoveReference(const std::string& path, const std::string& serial) {
  return OpenStationStore(path, OpenMode::Write)->RemoveReference(serial);
}

std::optional<std::string> ReferenceRefusal(const std::vector<Reference>& references, const std::string& who,
                                            const std::string& serial, const std::string& today) {
  if (references.empty()) return std::nullopt;  // no register in use
  for (const auto& r : references) {
    if (r.serial != serial) continue;
    // YYYY-MM-DD compares as text in date order.
    if (r.due < today) return "the reference " + who + " was due for calibration on " + r.due;
    return std::nullopt;
  }
  return "the reference " + who + " is not in the station's register of references";
}

std::string TodayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

}  // namespace kv::records
