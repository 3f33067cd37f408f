// The run's record around the control.
#include "station_run/recorded_link.h"

namespace kv::station_run {

std::shared_ptr<HostLink> RecordedLink(ControlInstance& control, const std::shared_ptr<records::RecordingSession>& record,
                                       std::shared_ptr<HostLink> gauge) {
  // Without a record the control gets a null watcher, so it reports its rows to nobody, and the
  // gauge's link goes back unwrapped.
  control.WatchRows(record ? record->RowWatcher() : nullptr);
  return record ? record->WrapLink(std::move(gauge)) : gauge;
}

}  // namespace kv::station_run
