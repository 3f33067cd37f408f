// The window's "Restore as-found...": calrec's restore of a record's as-found row 0, through the
// window's own adapter (whose bus lock it holds, so no second opening of the bus is needed or
// allowed), with its questions and results in message boxes.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "adapter/gauge_choice.h"
#include "adapter/open_adapter.h"
#include "records/model/record.h"

class QWidget;

namespace kv {

struct AsFoundRestore {
  std::string location;  // the records the record came from; the restore is recorded there too
  std::string appDir;    // config.ini, the definition library
  GaugeChoice gauge;     // what the window's adapter is, for the restore's record
  Adapter adapter;       // the window's own
  records::RecordMeta meta;  // who restores, where (dut and gauge are the record's and the adapter's)
  std::optional<std::string> dut;  // the pack on the bench, when the window names one
  // Runs once the operator has said Yes, just before the row is written.
  std::function<void()> beforeWrite;
};

// Why a restore was not done or what it did, for the operator.
struct AsFoundRestoreResult {
  bool written = false;  // the as-found row is on the gauge (written and verified, or already there)
  bool confirmed = false;  // the operator said Yes: the write was tried
  QString text;
};

// The same checks, question and write as `calrec restore`: the record's identity and as-left
// row against the gauge, the DUT on the bench against the record's, then a question showing the
// rows as they are and will be. The outcome is said in a box too.
AsFoundRestoreResult RestoreAsFound(QWidget* parent, const AsFoundRestore& what, const records::Record& record);

}  // namespace kv
