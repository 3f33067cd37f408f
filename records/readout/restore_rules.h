// What a restore of a record's as-found row may write, and onto which gauge: the rules calrec's
// restore and the window's "Restore as-found..." both follow, and the texts they show.
#pragma once

#include <optional>
#include <string>

#include "records/model/record.h"

namespace kv::records {

// The entry whose as-found row a restore writes back: the record's first that holds one.
const Entry* AsFoundEntry(const Record& record);

// Before the gauge is touched: why the record cannot be restored (it holds no as-found row, or
// the pack's label the operator gave is not the record's DUT); empty when it can.
std::string RefuseRecord(const Record& record, const std::optional<std::string>& dut);

// After start-up: why the gauge found is not the record's (another identity, or none); empty
// when it is.
std::string RefuseIdentity(const Record& record, const Identity& found);

// After row 0 was read: write the as-found row, there is nothing to write, or refuse because
// row 0 is not the one the record left on its pack (every pack of a model shares its identity,
// so only that row tells the pack).
struct RowVerdict {
  enum class Kind { Write, NothingToWrite, Refuse };
  Kind kind = Kind::Write;
  std::string why;  // with Refuse
};
RowVerdict CheckRow(const Record& record, const Row& now, const Row& asFound);

// "row 0 as is:", "row 0 as will be:" in spaced hex, then each constant, "-> NEW" where it changes.
std::string RowsText(const Row& now, const Row& asFound);

// The question asked before the write.
std::string ConfirmationQuestion(const Record& record);

}  // namespace kv::records
