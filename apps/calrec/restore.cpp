// calrec's restore: the station run's restore on a control of calrec's own, in virtual time on the
// simulated gauge, with its diagnostics on standard error and its question on standard input.
#include "restore.h"

#include <memory>
#include <optional>

#include "control/nbcal.h"
#include "exit_status.h"
#include "interruptions.h"
#include "platform/definition_library.h"
#include "platform/module_location.h"
#include "platform/real_time_clock.h"
#include "platform/virtual_clock.h"
#include "records/backend/open_record_store.h"
#include "records/readout/restore_rules.h"
#include "record_lookup.h"
#include "station_run/as_found_restore.h"

namespace kv::calrec {

using namespace kv::records;

namespace {

// Message boxes go to standard error as calrec's diagnostics; the run answers them OK. A
// message whose cause is a limit of the bus (a failed identification on a bridge that cannot
// send the identification writes) is followed by the bus's note.
class ErrorStreamMessages final : public MessageBoxes {
 public:
  ErrorStreamMessages(std::ostream& err, const Adapter& adapter) : err_(err), adapter_(adapter) {}
  void Show(std::string_view text, std::string_view title, MessageIcon) override {
    err_ << "calrec: message: " << title << ": " << text << std::endl;
    for (const std::string& note : NotesFollowingMessage(adapter_, text)) err_ << "calrec: " << note << std::endl;
    ++count_;
  }
  using MessageBoxes::Show;
  int count() const { return count_; }

 private:
  std::ostream& err_;
  const Adapter& adapter_;
  int count_ = 0;
};

// The control on the gauge, as a front end would show it: identification and configuration,
// in virtual time on the simulated gauge, in real time on a bus.
class GaugeControl {
 public:
  GaugeControl(const Adapter& gauge, const std::string& appDir, std::ostream& err)
      : messages_(err, gauge), location_(appDir + "/plugins"), definitions_(location_) {
    if (gauge.simulated) {
      virtualClock_ = std::make_unique<VirtualClock>(gauge.clockStart);
      clock_ = virtualClock_.get();
      timer_ = virtualClock_.get();
    } else {
      realClock_ = std::make_unique<RealTimeClock>();
      clock_ = realClock_.get();
      timer_ = realClock_.get();
    }
    control_ = std::make_unique<NBCal>(context_, Platform{*clock_, *timer_, messages_, location_, definitions_});
  }

  // The control's timer stopped once it has started up: nothing talks to the gauge between
  // calrec's own steps.
  void StopScans() {
    control_->SetCheck("chkUpdates", 0);
    timer_->Configure(false, kScanIntervalMs);
  }

  Clock& clock() { return *clock_; }
  NBCal& control() { return *control_; }
  int messages() const { return messages_.count(); }

 private:
  std::unique_ptr<VirtualClock> virtualClock_;
  std::unique_ptr<RealTimeClock> realClock_;
  Clock* clock_ = nullptr;
  ScanTimer* timer_ = nullptr;
  ErrorStreamMessages messages_;
  FixedModuleLocation location_;
  DynamicDefinitionLibrary definitions_;
  GaugeContext context_;
  std::unique_ptr<NBCal> control_;
};

}  // namespace

int Restore(const RestoreRequest& request, std::istream& in, std::ostream& out, std::ostream& err) {
  auto fail = [&](const std::string& why) {
    err << "calrec: " << why << std::endl;
    return 1;
  };

  std::shared_ptr<RecordStore> store = OpenRecordStore(request.recordsPath, OpenMode::Write);
  const FoundRecord named = FindRecordById(*store, request.id);
  if (!named.record) return fail(named.why);
  const auto& record = named.record;
  if (const std::string refused = RefuseRecord(*record, request.dut); !refused.empty()) return fail(refused);

  std::string why;
  auto gauge = request.opened ? request.opened : OpenAdapter(request.gauge, &why);
  if (!gauge) return fail(why);
  for (const std::string& note : gauge->notes) err << "calrec: " << note << std::endl;

  GaugeControl gaugeControl(*gauge, request.appDir, err);
  // A signal while the control talks to the gauge lets the operation finish first; the
  // handlers are not there while calrec waits for the operator's answer.
  std::optional<Interruptions> interruptions;
  interruptions.emplace("calrec");

  station_run::AsFoundRestoreRun run{gaugeControl.control(), std::make_shared<SwitchedLink>(gauge->link), gauge->link,
                                     gaugeControl.clock(), store, request.meta};
  run.meta.gauge = GaugeName(request.gauge);
  run.startedUp = [&] { gaugeControl.StopScans(); };
  run.messagesShown = [&] { return gaugeControl.messages(); };
  run.withGauge = [](const std::function<void()>& step) {
    Interruptions::Busy busy;
    step();
  };
  run.stopped = [&]() -> std::optional<int> {
    const int signal = interruptions ? interruptions->Caught() : 0;
    if (signal == 0) return std::nullopt;
    err << "calrec: stopped by " << SignalText(signal) << std::endl;
    return ExitStatusOfSignal(signal);
  };
  run.confirm = [&](const std::string& rows, const std::string& question) {
    if (request.yes) return true;
    interruptions.reset();
    bool confirmed = false;
    if (request.confirm) {
      confirmed = request.confirm(rows, question);
    } else {
      out << question << " [y/N] " << std::flush;
      std::string answer;
      std::getline(in, answer);
      confirmed = answer == "y" || answer == "Y" || answer == "yes";
    }
    if (confirmed) interruptions.emplace("calrec");
    return confirmed;
  };
  return station_run::RestoreAsFound(run, *record, out,
                                     [&](std::string_view text) { err << "calrec: " << text << std::endl; });
}

}  // namespace kv::calrec
