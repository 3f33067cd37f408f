// The window's "Restore as-found...": the station run's restore of a record's as-found row 0,
// through the window's own control (the one loaded from the plugin, started up on the window's
// gauge, whose bus lock the window holds), with its question and results in message boxes.
#pragma once

#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/control_instance.h"
#include "gathered_boxes.h"
#include "gauge/host_link.h"
#include "gauge/row_watch.h"
#include "platform/clock.h"
#include "records/model/record.h"

class QWidget;

namespace kv {

struct AsFoundRestore {
  std::string location;  // the records the record came from; the restore is recorded there too
  ControlInstance* control = nullptr;  // the window's, started up on `gauge`
  std::shared_ptr<SwitchedLink> controlLink;  // the link the control is attached to
  std::shared_ptr<HostLink> gauge;     // the window's gauge
  Clock* clock = nullptr;              // the wait of the calibration-mode check
  records::RecordMeta meta;  // who restores, where, onto which gauge (the dut is the record's)
  std::optional<std::string> dut;  // the pack on the bench, when the window names one
  // Runs once the operator has said Yes, just before the row is written.
  std::function<void()> beforeWrite;
  std::shared_ptr<RowWatch> rowWatch{};  // the control's watch of its rows, put back after the restore
  std::shared_future<void> stored{};  // the record is read once this is done (none: at once)
  // Runs before the question shows (the control's boxes held so far show first).
  std::function<void()> beforeQuestion{};
  // The control's boxes held during the restore, said in its outcome's box above its lines.
  std::function<std::vector<HeldBox>()> takeHeld{};
};

// Why a restore was not done or what it did, for the operator.
struct AsFoundRestoreResult {
  bool written = false;  // the as-found row is on the gauge (written and verified, or already there)
  bool confirmed = false;  // the operator said Yes: the write was tried
  QString text;
};

// The same checks, question and write as `calrec restore`: the record's identity and as-left
// row against the gauge, the DUT on the bench against the record's, then a question showing the
// rows as they are and will be. The outcome is said in a box too, with the control's boxes of the
// restore above it (a row that failed its verification): one box. The record is read again off
// the GUI thread (a writer may hold the records); a read that takes more than a moment is
// waited for behind a box that says so, with Cancel, while the window goes on being drawn.
AsFoundRestoreResult RestoreAsFound(QWidget* parent, const AsFoundRestore& what, const records::Record& record);

}  // namespace kv
