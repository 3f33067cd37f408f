// Which record a command names: its whole id, or (as git takes a commit) a unique beginning of it.
#pragma once

#include <optional>
#include <string>

#include "records/model/record_store.h"

namespace kv::calrec {

// The shortest beginning of an id taken as one.
inline constexpr std::size_t kShortestIdPrefix = 4;

struct FoundRecord {
  std::optional<records::Record> record;
  std::string why;  // when none: "no record ..." or "... is ambiguous: ..."
};

// The record with id `text`, else the one record whose id starts with it (at least four
// characters); an ambiguous beginning names the records it fits.
FoundRecord FindRecordById(records::RecordStore& store, const std::string& text);

// The record with id `text`, else the newest of the DUT `text`, else the one whose id begins
// with it; `why` names `location` when there is none.
FoundRecord FindRecordByIdOrDut(records::RecordStore& store, const std::string& text, const std::string& location);

}  // namespace kv::calrec
