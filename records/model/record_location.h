// Where records are kept, told from the location's text in this one place: the line's
// PostgreSQL database in any form libpq takes (a postgresql:// or postgres:// URL, or its
// keyword/value form such as "service=line" or "host=db1 dbname=calrec"), else a station's
// SQLite file.
#pragma once

#include <string_view>

namespace kv::records {

// True for a PostgreSQL location: a URL of either scheme, or text that starts with a keyword
// and '=' (libpq's keyword/value form; a file whose name starts so is given as ./NAME).
bool IsLineDatabaseLocation(std::string_view location);

}  // namespace kv::records
