// Telling a line database's location from a station file's.
#include "records/model/record_location.h"

#include <cctype>

namespace kv::records {

bool IsLineDatabaseLocation(std::string_view location) {
  // The URL schemes are matched before any blanks are skipped.
  if (location.starts_with("postgresql://") || location.starts_with("postgres://")) return true;
  std::size_t i = location.find_first_not_of(" \t");
  if (i == std::string_view::npos) return false;
  const std::size_t keyword = i;
  while (i < location.size() && (std::isalnum(static_cast<unsigned char>(location[i])) != 0 || location[i] == '_')) ++i;
  if (i == keyword) return false;
  i = location.find_first_not_of(" \t", i);
  return i != std::string_view::npos && location[i] == '=';
}

}  // namespace kv::records
