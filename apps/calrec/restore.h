// calrec restore: the record's as-found row 0 written back to the gauge it came from.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "adapter/open_adapter.h"
#include "records/model/record.h"

namespace kv::calrec {

struct RestoreRequest {
  std::string recordsPath;  // the store the record is read from and the restore recorded in
  std::string id;
  std::optional<std::string> dut;  // the pack's label as the operator reads it: must be the record's
  GaugeChoice gauge;
  std::string appDir;  // config.ini, the definition library (plugins/ beside it)
  bool yes = false;    // no question on standard input
  // Asks the operator instead of standard input: the rows as they are and will be, and the
  // question; true to write.
  std::function<bool(const std::string& rows, const std::string& question)> confirm;
  records::RecordMeta meta;  // who restores where (dut and gauge are filled in here)
  std::optional<Adapter> opened;  // a gauge already open (tests); else `gauge` is opened
};

// Start-up on the gauge (identification and configuration, as the control does), then the
// checks that this is the pack the record left (its identity, its row 0 equal to the record's
// as-left row, its DUT when given), the rows as they are and as they will be, the
// confirmation, and the write with its verification. Returns the exit status: 0 written and verified (or nothing
// to do), 1 refused or failed, with the reason on `err`.
int Restore(const RestoreRequest& request, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace kv::calrec
