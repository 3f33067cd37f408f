// The run's record around the control: what every front end wires before the control's start-up.
#pragma once

#include <memory>

#include "control/control_instance.h"
#include "gauge/host_link.h"
#include "records/recording/recording_session.h"

namespace kv::station_run {

// The link to attach `control` to with `record` keeping the run: the record counts the transfers
// to `gauge` through it and hears of row 0 from the control itself (as found, about to be written
// with its veto, as left). Without a record, `gauge` as it is, and the control tells nobody of
// its rows. Before AttachToHost, while no operation runs.
std::shared_ptr<HostLink> RecordedLink(ControlInstance& control, const std::shared_ptr<records::RecordingSession>& record,
                                       std::shared_ptr<HostLink> gauge);

}  // namespace kv::station_run
