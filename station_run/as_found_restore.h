// A record's as-found row 0 put back on the gauge it came from, through the control the front end
// holds (calrec's own, tessaro's loaded from the plugin): start-up, the checks that this is the
// pack the record left, the rows as they are and will be, the operator's yes, and the write with
// its verification, a record of its own. No event loop inside: the front end answers through
// callbacks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "control/control_instance.h"
#include "gauge/host_link.h"
#include "gauge/row_watch.h"
#include "platform/clock.h"
#include "records/model/record.h"
#include "records/model/record_store.h"

namespace kv::station_run {

struct AsFoundRestoreRun {
  ControlInstance& control;
  // The link the control is attached to: the write goes through the restore's record behind it.
  std::shared_ptr<SwitchedLink> controlLink;
  std::shared_ptr<HostLink> gauge;   // the gauge's link, unrecorded (the calibration-mode check)
  Clock& clock;                      // the wait of the calibration-mode check
  std::shared_ptr<records::RecordStore> store;  // the restore is recorded here
  records::RecordMeta meta;          // who restores where, and onto which gauge (the dut is the record's)
  // The control's watch of its rows outside the restore (the front end's record's, or none): the
  // restore's record hears of the rows while it writes, then this one again.
  std::shared_ptr<RowWatch> rowWatch{};
  // The control is first attached to `controlLink` and started up (calrec's); without, it has
  // started up on this gauge already (the window's), and its identity is the one it found then.
  bool startUp = true;
  // After the control's start-up (a front end that stops the control's own scans).
  std::function<void()> startedUp{};
  // The control's message boxes so far: a start-up that showed one has failed.
  std::function<int()> messagesShown{};
  // Runs a step that talks to the gauge (calrec holds a signal back until it ends).
  std::function<void(const std::function<void()>& step)> withGauge{};
  // After each step with the gauge: the status to end with (a signal came), else none.
  std::function<std::optional<int>()> stopped{};
  // The rows as they are and will be, and the question; true to write.
  std::function<bool(const std::string& rows, const std::string& question)> confirm{};
};

// Restores `record` (one RefuseRecord lets through). The rows, the restore's record line and
// "nothing to write" go to `out`; each reason and warning to `tell`. Returns the exit status: 0
// written and verified (or nothing to do), 1 refused or failed, or what `stopped` gave.
int RestoreAsFound(const AsFoundRestoreRun& run, const records::Record& record, std::ostream& out,
                   const std::function<void(std::string_view)>& tell);

}  // namespace kv::station_run
