// The headless driver's order of work: every argument and step is checked before the bus is touched;
// then the steps run one by one until the last, a signal or lost output ends the run.
#include "driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "adapter/open_adapter.h"
#include "adapter/trace_link.h"
#include "bus_check_run.h"
#include "config/host_settings.h"
#include "config/setting_warning.h"
#include "control_map.h"
#include "descriptor_output.h"
#include "instruments/bench_instruments.h"
#include "instruments/instrument_settings.h"
#include "interruptions.h"
#include "line_upload.h"
#include "module_loader.h"
#include "options.h"
#include "records/model/record_store.h"
#include "records/recording/recording_session.h"
#include "records/report/station_drift.h"
#include "records/backend/open_record_store.h"
#include "session.h"
#include "sim/simulated_gauge.h"
#include "smbus/i2c_address.h"
#include "step_lines.h"

namespace kv::nbcal {

namespace {

int Fail(std::ostream& err, int status, const std::string& why) {
  err << "nbcal: " << why << std::endl;
  return status;
}

// The trace file, opened for writing through a DescriptorOutput so a failed write keeps its reason.
class TraceFile {
 public:
  bool Open(const std::string& path, std::string* why) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      *why = "cannot open trace file " + path + ": " + std::strerror(errno);
      return false;
    }
    buffer_.emplace(fd, true);
    stream_.rdbuf(&*buffer_);
    return true;
  }
  std::ostream& stream() { return stream_; }

 private:
  std::optional<DescriptorOutput> buffer_;
  std::ostream stream_{nullptr};
};

// What ends a run before its last step, in the order it is reported.
struct Ending {
  int signal = 0;          // the first signal caught
  std::string lostOutput;  // the diagnostic for output that could not be written
  std::string lostInput;   // the diagnostic for steps that could not be read
  std::string lostRecord;  // the diagnostic for a record that could not be stored
  std::string failedStep;  // a command-line step whose instrument failed: the run does not go on without it
};

// The source of --steps: standard input, or a file opened before anything runs.
class StepsFile {
 public:
  StepsFile() = default;
  ~StepsFile() {
    if (owned_) close(fd_);
  }
  StepsFile(const StepsFile&) = delete;
  StepsFile& operator=(const StepsFile&) = delete;

  bool Open(const std::string& path, std::string* why) {
    if (path == "-") {
      fd_ = STDIN_FILENO;
      return true;
    }
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *why = "cannot open steps file " + path + ": " + std::strerror(errno);
      return false;
    }
    owned_ = true;
    return true;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// One run once everything is open: the steps in order until the last, a signal or lost output ends it.
// From its creation a signal is recorded and acted on between operations, never inside one.
class Run {
 public:
  Run(const Options& options, Session& session, std::ostream& out, std::ostream& err, std::ostream* trace,
      bool simulated, records::RecordingSession* record, LineUpload& upload, std::vector<records::Drift> drift = {})
      : options_(options),
        session_(session),
        out_(out),
        err_(err),
        trace_(trace),
        simulated_(simulated),
        record_(record),
        upload_(upload),
        drift_(std::move(drift)) {
    session_.SetStopRequested([this] { return interruptions_.Caught() != 0; });
  }
  ~Run() { session_.SetStopRequested({}); }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The run line, then the start-up unless --no-show.
  void Start() {
    if (PrintsRunLine(options_)) {
      const RunIdentity who = IdentifyRun(options_);
      session_.Print(RunLine(who.dut, who.station, who.operatorName, who.gauge));
    }
    // Before the next pack: the run rules this station's newest records break.
    for (const records::Drift& d : drift_) session_.Print(DriftLine(d));
    if (!options_.noShow && !Ended()) {
      Interruptions::Busy busy;
      session_.Show();
    }
  }

  // The command line's steps, checked before the run.
  void Steps(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      if (Ended() || packEnded_) return;
      if (const std::string failure = RunStep(step); !failure.empty()) ending_.failedStep = step.written + ": " + failure;
    }
  }

  // Step lines from `fd` as they arrive, each answered with its step line, until end of input or
  // an `end` step. From standard input the pack must end with `end`: input that ends without it,
  // or inside a line, is a controller that went away, and the run stops as cut short.
  void StepLines(int fd) {
    if (packEnded_) return;
    const bool fromInput = *options_.stepsFile == "-";
    StepLineReader reader(fd, interruptions_.WakeDescriptor(), fromInput);
    int number = 0;
    while (!Ended()) {
      std::string line;
      const StepLineReader::Result got = reader.Next(&line);
      if (got == StepLineReader::Result::Interrupted) continue;
      if (got == StepLineReader::Result::End) {
        if (fromInput) ending_.lostInput = "standard input ended before the end step";
        return;
      }
      if (got == StepLineReader::Result::CutOff) {
        StepLineFailed(++number, "cut off");
        session_.Print("step " + std::to_string(number) + " error cut off: the line " + EscapeText(line) +
                       " has no line end at end of input; not run");
        ending_.lostInput = "standard input ended inside a step line";
        return;
      }
      if (got == StepLineReader::Result::Failed) {
        ending_.lostInput = "cannot read steps from " + *options_.stepsFile + ": " + std::strerror(reader.error());
        return;
      }
      LineStep lineStep;
      if (got == StepLineReader::Result::TooLong) {
        lineStep.error = "the line is longer than " + std::to_string(kMaxStepLineBytes) + " bytes";
      } else {
        lineStep = StepFromLine(line, session_.Controls(), simulated_);
        if (lineStep.skip) continue;
      }
      ++number;
      const std::string failure = lineStep.step ? RunStep(*lineStep.step) : lineStep.error;
      if (!failure.empty()) StepLineFailed(number, failure);
      session_.Print("step " + std::to_string(number) + " " + (failure.empty() ? "ok" : "error " + EscapeText(failure)));
      if (packEnded_) {
        if (!fromInput) RefuseLinesAfterEnd(reader, number);
        return;
      }
    }
  }

  // The lines a steps file holds after its `end`, each answered as a step error and not run: like
  // any step error, they fail the pack.
  // Standard input is not read past `end`: its controller may keep it open while it waits.
  void RefuseLinesAfterEnd(StepLineReader& reader, int number) {
    for (std::string line; !Ended();) {
      const StepLineReader::Result got = reader.Next(&line);
      if (got == StepLineReader::Result::Interrupted) continue;
      if (got != StepLineReader::Result::Line && got != StepLineReader::Result::TooLong) return;
      if (got == StepLineReader::Result::Line && StepFromLine(line, {}, simulated_).skip) continue;
      StepLineFailed(++number, "a step after end");
      session_.Print("step " + std::to_string(number) + " error a step after end (end is the pack's last step); not run");
    }
  }

  // The closing reports, printed however the run ended (they only look at what it left), the
  // record closed and its line printed last, then the exit status: a signal, lost output, input
  // or record, a gauge left in calibration mode or a load that may be on, a failed verify, a failed
  // step or calibration, in this order; a bus that went away during the run is named before the
  // gauge's state.
  int Finish(const std::string& goneBus = {}) {
    {
      // A run whose last operation asked for calibration mode is checked once more.
      Interruptions::Busy busy;
      session_.CheckCalibrationMode();
      // While SIGPIPE is still ignored: an instrument that hung up is then an error, not a death.
      session_.CloseInstruments();
    }
    if (options_.printPanel) session_.PrintPanel();
    if (options_.printContext) session_.PrintContext();
    if (options_.printDataFlash) session_.PrintDataFlash();
    Ended();
    if (CloseRecord()) {
      session_.Print(records::RecordLine(*record_));
      Ended();
    }
    FinishUpload();
    if (ending_.signal != 0) {
      return Fail(err_, ExitStatusOfSignal(ending_.signal), std::string("stopped by ") + SignalText(ending_.signal));
    }
    if (!ending_.lostOutput.empty()) return Fail(err_, kExitFailure, ending_.lostOutput + "; the run stopped");
    if (!ending_.lostInput.empty()) return Fail(err_, kExitFailure, ending_.lostInput + "; the run stopped");
    if (!ending_.lostRecord.empty()) return Fail(err_, kExitFailure, ending_.lostRecord + "; the run stopped");
    if (!ending_.failedStep.empty()) return Fail(err_, kExitFailure, ending_.failedStep + "; the run stopped");
    if (!goneBus.empty()) {
      return Fail(err_, kExitFailure,
                  goneBus + (session_.LeftInCalibrationMode()
                                 ? "; the gauge may still be in calibration mode (see the message lines)"
                                 : ""));
    }
    if (session_.LeftInCalibrationMode()) {
      return Fail(err_, kExitFailure, "the gauge may still be in calibration mode (see the message lines)");
    }
    if (session_.LoadMayBeOn()) return Fail(err_, kExitFailure, "the load may still be on (see the message lines)");
    if (session_.VerifyFailed()) return kExitVerifyFailed;
    if (stepErrors_ > 0) {
      return Fail(err_, kExitCalibrationFailed,
                  "a step ended in error (step " + firstStepError_ +
                      (stepErrors_ > 1 ? "; " + std::to_string(stepErrors_) + " in all" : std::string()) + ")");
    }
    return session_.CalibrationFailed() ? kExitCalibrationFailed : kExitOk;
  }

  // After an error the run cannot go on from: the load off, and the record, if any, closed as
  // cut short.
  void Abandon() {
    session_.CloseInstruments();
    if (record_ == nullptr || record_->closed()) return;
    try {
      record_->Close(records::Outcome::Interrupted);
    } catch (const records::StoreError&) {
      // Stays `interrupted` in the store, as for a process that was killed.
    }
  }

 private:
  // A step line that is an error or whose step failed: the record is `fail` and the exit status
  // says so, as for a failed step on the command line, which stops the run.
  void StepLineFailed(int number, const std::string& why) {
    if (stepErrors_++ == 0) firstStepError_ = std::to_string(number) + ": " + EscapeText(why);
    if (record_ != nullptr) record_->StepFailed();
  }

  // Runs one step; returns why it failed, "" when it did not.
  std::string RunStep(const Step& step) {
    if (step.kind == StepKind::End) {
      packEnded_ = true;
      return {};
    }
    Interruptions::Busy busy;
    session_.Run(step);
    return session_.TakeStepFailure();
  }

  // A run that reached its end gets the outcome its entries and measurements give (`error` when
  // the gauge never answered); a run cut short by a signal or lost output or input did not run
  // all its steps and stays `interrupted`, now with its end time. False when there is no record
  // or it could not be stored.
  bool CloseRecord() {
    if (record_ == nullptr || !ending_.lostRecord.empty()) return false;
    const bool cutShort = ending_.signal != 0 || !ending_.lostOutput.empty() || !ending_.lostInput.empty() ||
                          !ending_.failedStep.empty();
    try {
      record_->Close(cutShort ? std::optional(records::Outcome::Interrupted) : std::nullopt);
      return true;
    } catch (const records::StoreError& e) {
      ending_.lostRecord = e.what();
      return false;
    }
  }

  // A run that reached its end gives the upload a short chance to take its record; a run that
  // was stopped does not wait. What still waits goes later.
  void FinishUpload() {
    if (!upload_.started()) return;
    const bool stopped = ending_.signal != 0 || !ending_.lostRecord.empty();
    const bool sent = !stopped && upload_.Finish(kUploadGraceMs, [this] { return interruptions_.Caught() != 0; });
    PrintUploadNotes();
    if (!sent) {
      // Counted now that the run's own record is closed, so that it is among them.
      const int waiting = upload_.Waiting();
      const std::string count = waiting == 1 ? "1 record waits"
                                : waiting > 1 ? std::to_string(waiting) + " records wait"
                                              : "records wait";
      err_ << "nbcal: note: " << count << " on the station for " << upload_.PrintableUrl()
           << "; calrec sync or the next run sends " << (waiting == 1 ? "it" : "them") << std::endl;
    }
  }

  void PrintUploadNotes() {
    for (const std::string& note : upload_.TakeNotes()) err_ << "nbcal: " << note << std::endl;
  }

  // Whether the run is to end before its next step; notes a signal, output that could not be
  // written or a record that could not be stored.
  bool Ended() {
    PrintUploadNotes();
    if (record_ != nullptr && ending_.lostRecord.empty()) ending_.lostRecord = record_->failure();
    if (ending_.lostOutput.empty()) {
      if (!out_.flush()) {
        ending_.lostOutput = "cannot write to standard output: " + WriteFailure(out_);
      } else if (trace_ != nullptr && trace_ != &out_ && !trace_->flush()) {
        ending_.lostOutput = "cannot write trace file " + *options_.traceFile + ": " + WriteFailure(*trace_);
      }
    }
    ending_.signal = interruptions_.Caught();
    return ending_.signal != 0 || !ending_.lostOutput.empty() || !ending_.lostInput.empty() ||
           !ending_.lostRecord.empty() || !ending_.failedStep.empty();
  }

  const Options& options_;
  Session& session_;
  std::ostream& out_;
  std::ostream& err_;
  std::ostream* trace_;
  bool simulated_;
  records::RecordingSession* record_;
  LineUpload& upload_;
  std::vector<records::Drift> drift_;
  Interruptions interruptions_;
  Ending ending_;
  bool packEnded_ = false;  // an `end` step ran: no step after it
  int stepErrors_ = 0;      // step lines answered `step <n> error`
  std::string firstStepError_;
};

// Who and what the run's record is about.
records::RecordMeta RecordMetaOf(const Options& options) {
  const RunIdentity who = IdentifyRun(options);
  std::string software = VersionText();
  while (!software.empty() && software.back() == '\n') software.pop_back();
  return {who.dut, who.station, who.operatorName, GaugeName(options.gauge), software};
}

// Where the trace goes: nowhere, standard output, or the file, opened here. "" or why not.
std::string OpenTrace(const Options& o, std::ostream& out, TraceFile& file, std::ostream*& trace) {
  trace = nullptr;
  if (!o.traceFile) return {};
  if (*o.traceFile == "-") {
    trace = &out;
    return {};
  }
  std::string why;
  if (!file.Open(*o.traceFile, &why)) return why;
  trace = &file.stream();
  return {};
}

// The real bus, opened once every usage error has had its say; its notes go to `err`, also
// those that follow a message box. "" or why it did not open.
std::string OpenRealBus(const Options& o, Session& session, std::optional<Adapter>& adapter, std::ostream& err) {
  if (const std::string hint = o.gauge.address ? EightBitFormHint(*o.gauge.address) : ""; !hint.empty()) {
    err << "nbcal: --address: " << hint << '\n';
  }
  std::string why;
  adapter = OpenAdapter(o.gauge, &why);
  if (!adapter) return why;
  for (const std::string& note : adapter->notes) err << "nbcal: " << note << std::endl;
  session.SetAfterMessage([&err, &adapter](std::string_view text) {
    for (const std::string& note : NotesFollowingMessage(*adapter, text)) err << "nbcal: " << note << std::endl;
  });
  return {};
}

// The bench's instruments: a missing or silent one stops the run before the gauge is touched.
// "" or why.
std::string OpenBench(const Options& o, const std::string& appDir, const Adapter& adapter,
                      instruments::BenchInstruments& bench, std::ostream& err) {
  try {
    std::vector<std::string> problems;
    const auto choices =
        instruments::Overlay(instruments::InstrumentSettings(HostIniIn(appDir), &problems), o.instruments);
    for (const auto& problem : problems) err << "nbcal: note: " << problem << '\n';
    std::optional<instruments::BenchAccess> simulatedBench;
    if (adapter.simulated.get() != nullptr) {
      simulatedBench = instruments::BenchAccess{
          [gauge = adapter.simulated.get()] { return gauge->bench(); },
          [gauge = adapter.simulated.get()](double milliamperes) {
            std::string ignored;
            gauge->SetBench("current", instruments::DecimalText(milliamperes), &ignored);
          }};
    }
    bench.Open(choices, simulatedBench);
  } catch (const instruments::InstrumentError& e) {
    return e.what();
  }
  return {};
}

// The rules the station's newest records break, before this run's record exists; none when the
// file cannot tell (the record's own writes then say why).
std::vector<records::Drift> DriftBeforeTheRecord(records::StationStore& station, const std::string& name) {
  try {
    return records::RecentDrift(station, name, records::Now());
  } catch (const records::StoreError&) {
    return {};
  }
}

// The run's record, the register of references and the drift of the station's newest records;
// the upload starts when a line database is given. Nothing with --no-records. "" or why not.
std::string OpenRecords(const Options& o, const std::string& appDir, Session& session,
                        std::shared_ptr<records::RecordingSession>& record, std::vector<records::Drift>& drift,
                        LineUpload& upload) {
  if (o.noRecords) return {};
  const std::string recordsPath = o.recordsPath.value_or(records::DefaultRecordsPath());
  if (recordsPath.empty()) {
    return "no place for the records: neither XDG_DATA_HOME nor HOME is set; give --records PATH or --no-records";
  }
  // One connection to the station's file for the whole run: the drift, the record, the register
  // of references and the upload queue.
  std::shared_ptr<records::StationStore> station;
  try {
    station = records::OpenStationFile(recordsPath);
    drift = DriftBeforeTheRecord(*station, RecordMetaOf(o).station);
    record = records::RecordingSession::Begin(station, RecordMetaOf(o));
    session.UseReferences(station->References());
  } catch (const records::StoreError& e) {
    return e.what();
  }
  const std::string url = o.uploadUrl.value_or(LineUpload::Setting(appDir));
  if (!url.empty()) upload.Start(station, url);
  session.KeepRecord(record);
  return {};
}

}  // namespace

std::string CheckStepsForGauge(const std::vector<Step>& steps, bool simulated) {
  if (simulated) return {};
  for (const auto& step : steps) {
    if (step.kind == StepKind::Bench) return step.written + ": a bench step needs the simulated gauge";
  }
  return {};
}

int RunDriver(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
              const GaugeInspector& inspect) {
  const CommandLine commandLine = ParseCommandLine(arguments);
  if (!commandLine.error.empty()) return Fail(err, kExitUsage, commandLine.error);
  const Options& o = commandLine.options;
  if (o.help || o.version) {
    out << (o.help ? HelpText() : VersionText()) << std::flush;
    return kExitOk;
  }
  if (o.controls) {
    out << ControlMap(Panel().controls()) << std::flush;
    return out ? kExitOk : kExitFailure;
  }
  if (o.checkBus) return RunBusCheck(o.gauge, out);
  if (o.uploadUrl && !LineUpload::Available()) {
    return Fail(err, kExitUsage, "--upload: this nbcal was built without the line database's client (libpq)");
  }
  const StepList steps = ParseSteps(o.stepWords);
  if (!steps.error.empty()) return Fail(err, kExitUsage, steps.error);
  if (o.stepsFile && !steps.steps.empty() && steps.steps.back().kind == StepKind::End) {
    return Fail(err, kExitUsage, "end: --steps " + *o.stepsFile + " would come after it (end is the pack's last step)");
  }
  const bool simulated = o.gauge.kind == GaugeChoice::Kind::Simulated;
  if (auto why = CheckStepsForGauge(steps.steps, simulated); !why.empty()) return Fail(err, kExitUsage, why);

  // A scenario is read with the arguments (its clock start is the session's); a bus is opened
  // only once every usage error has had its say.
  std::optional<Adapter> adapter;
  std::string openError;
  if (simulated) {
    adapter = OpenAdapter(o.gauge, &openError);
    if (!adapter) return Fail(err, kExitFailure, openError);
  }

  const std::string appDir = o.appDir.empty() ? ExecutableFolder() : o.appDir;
  if (appDir.empty()) return Fail(err, kExitFailure, "cannot find the folder of the nbcal executable; give --appdir");
  const LoadedModule loaded = LoadControlModule(ModulePath(appDir));
  if (loaded.module == nullptr) return Fail(err, kExitFailure, loaded.error);
  for (const std::string& warning : SettingsWarnings(appDir)) err << "nbcal: warning: " << warning << '\n';

  // With a real adapter, time is always real.
  Session session(*loaded.module, o.realTime || !simulated, adapter ? adapter->clockStart : 0, out, err);
  if (auto why = CheckControls(steps.steps, session.Controls()); !why.empty()) return Fail(err, kExitUsage, why);

  TraceFile traceFile;
  std::ostream* trace = nullptr;
  if (auto why = OpenTrace(o, out, traceFile, trace); !why.empty()) return Fail(err, kExitFailure, why);

  StepsFile stepsFile;
  if (o.stepsFile) {
    std::string why;
    if (!stepsFile.Open(*o.stepsFile, &why)) return Fail(err, kExitFailure, why);
  }

  if (!simulated) {
    if (auto why = OpenRealBus(o, session, adapter, err); !why.empty()) return Fail(err, kExitFailure, why);
  }

  instruments::BenchInstruments bench;
  if (auto why = OpenBench(o, appDir, *adapter, bench, err); !why.empty()) return Fail(err, kExitFailure, why);
  session.UseInstruments(&bench);

  // Last before the gauge is touched: a production line does not calibrate unrecorded.
  std::shared_ptr<records::RecordingSession> record;
  std::vector<records::Drift> drift;
  LineUpload upload;
  if (auto why = OpenRecords(o, appDir, session, record, drift, upload); !why.empty()) {
    return Fail(err, kExitFailure, why);
  }
  SimulatedGauge* const simulatedGauge = adapter->simulated.get();
  session.Connect(adapter->link, simulatedGauge, trace);
  // The bus's ioctl lines use the trace and the session's clock: they stop before either is gone.
  struct BusTrace {
    HostLink* link = nullptr;
    ~BusTrace() {
      if (link != nullptr) TraceBusIoctls(*link, nullptr, {});
    }
  } busTrace;
  if (o.traceBus && trace != nullptr &&
      TraceBusIoctls(*adapter->link, trace, [&session] { return session.Seconds(); })) {
    busTrace.link = adapter->link.get();
  }

  std::optional<Run> run;
  try {
    run.emplace(o, session, out, err, trace, simulated, record.get(), upload, std::move(drift));
    run->Start();
    run->Steps(steps.steps);
    if (o.stepsFile) run->StepLines(stepsFile.fd());
    if (inspect && simulatedGauge) inspect(*simulatedGauge);
    return run->Finish(GoneBusText(*adapter));
  } catch (const std::exception& e) {
    if (inspect && simulatedGauge) inspect(*simulatedGauge);
    if (run) run->Abandon();
    return Fail(err, kExitFailure, std::string("the run stopped: ") + e.what());
  }
}

}  // namespace kv::nbcal
