// Command-line parsing of the headless driver.
#include "options.h"

#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdlib>

#include "kv_version.h"
#include "steps.h"

namespace kv::nbcal {

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  Options& o = result.options;
  std::string gauge = "sim";
  std::string address;

  CLI::App app{"nbcal"};
  app.set_help_flag();
  app.prefix_command();
  app.add_flag("-h,--help", o.help);
  app.add_flag("--version", o.version);
  app.add_option("--appdir", o.appDir);
  app.add_option("--gauge", gauge);
  auto* addressOption = app.add_option("--address", address);
  app.add_flag("--realtime", o.realTime);
  std::string trace;
  auto* traceOption = app.add_option("--trace", trace);
  app.add_flag("--panel", o.printPanel);
  app.add_flag("--context", o.printContext);
  app.add_flag("--dataflash", o.printDataFlash);
  app.add_flag("--no-show", o.noShow);
  app.add_flag("--check-bus", o.checkBus);
  app.add_flag("--trace-bus", o.traceBus);
  std::string stepsFile;
  std::string dut;
  std::string station;
  std::string operatorName;
  auto* stepsOption = app.add_option("--steps", stepsFile);
  auto* dutOption = app.add_option("--dut", dut);
  auto* stationOption = app.add_option("--station", station);
  auto* operatorOption = app.add_option("--operator", operatorName);
  std::string records;
  std::string upload;
  auto* recordsOption = app.add_option("--records", records);
  app.add_flag("--no-records", o.noRecords);
  auto* uploadOption = app.add_option("--upload", upload);

  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    result.error = e.what();
    return result;
  }
  if (o.help || o.version) return result;
  o.stepWords = app.remaining();
  if (!o.stepWords.empty() && o.stepWords.front() == "--") o.stepWords.erase(o.stepWords.begin());

  if (traceOption->count() > 0) {
    if (trace.empty()) {
      result.error = "--trace: a file name or '-' is needed";
      return result;
    }
    o.traceFile = trace;
  }
  if (stepsOption->count() > 0) {
    if (stepsFile.empty()) {
      result.error = "--steps: a file name or '-' is needed";
      return result;
    }
    o.stepsFile = stepsFile;
  }
  if (dutOption->count() > 0) o.dut = dut;
  if (stationOption->count() > 0) o.station = station;
  if (operatorOption->count() > 0) o.operatorName = operatorName;
  if (recordsOption->count() > 0) {
    if (records.empty()) {
      result.error = "--records: a file name is needed";
      return result;
    }
    if (o.noRecords) {
      result.error = "--records and --no-records exclude each other";
      return result;
    }
    o.recordsPath = records;
  }
  if (uploadOption->count() > 0) {
    if (o.noRecords) {
      result.error = "--upload sends the station's records: it does not go with --no-records";
      return result;
    }
    if (!upload.starts_with("postgresql://") && !upload.starts_with("postgres://")) {
      result.error = "--upload: a postgresql:// URL is needed";
      return result;
    }
    o.uploadUrl = upload;
  }
  o.gaugeText = gauge;
  const auto choice = ParseGaugeChoice(
      gauge, addressOption->count() > 0 ? std::optional<std::string_view>(address) : std::nullopt, &result.error);
  if (!choice) return result;
  o.gauge = *choice;
  if (o.gauge.kind == GaugeChoice::Kind::I2c && o.printDataFlash) result.error = "--dataflash needs the simulated gauge";
  if (o.checkBus && o.gauge.kind != GaugeChoice::Kind::I2c) result.error = "--check-bus needs --gauge i2c:/dev/i2c-N";
  if (o.checkBus && !o.stepWords.empty()) result.error = "--check-bus runs no steps";
  if (o.traceBus && (!o.traceFile || o.gauge.kind != GaugeChoice::Kind::I2c)) {
    result.error = "--trace-bus needs --trace and --gauge i2c:/dev/i2c-N";
  }
  return result;
}

namespace {

std::string HostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

std::string UserName() {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

}  // namespace

RunIdentity IdentifyRun(const Options& options) {
  return RunIdentity{options.dut.value_or(""), options.station ? *options.station : HostName(),
                     options.operatorName ? *options.operatorName : UserName(), options.gaugeText};
}

bool PrintsRunLine(const Options& options) {
  return options.dut || options.station || options.operatorName || options.stepsFile;
}

std::string VersionText() { return std::string("nbcal ") + kVersionText + "\n"; }

std::string HelpText() {
  return R"(Usage: nbcal [OPTIONS] [STEP ...]
Runs the kv61730cal control without a window: loads plugins/libkv61730cal.so, shows the
control (running its start-up), then runs the operator steps in order. Message boxes are
printed and answered OK at once.

Options (before the steps):
  --appdir DIR      application directory to load plugins/libkv61730cal.so and the INI files
                    from (default: the folder that holds the nbcal executable)
  --gauge GAUGE     sim (default) | sim:FILE (a scenario file) | i2c:/dev/i2c-N
  --address ADDR    7-bit bus address of a real gauge (default 0x0B), e.g. 0x0B or 11
  --realtime        wait in real time; the simulated gauge otherwise runs in virtual time
                    (with a real adapter, time is always real)
  --trace FILE      write every host-link transfer to FILE ('-' = standard output)
  --panel           after the last step, print the state of every control
  --context         after the last step, print the scalar fields of GaugeContext
  --dataflash       after the last step, print the simulated gauge's data-flash rows that
                    differ from zero, and row 0 always
  --no-show         do not show the control before the first step
  --steps FILE      after the steps on the command line, read steps from FILE ('-' = standard
                    input), one per line, each run as soon as its line arrives; each answers
                    'step <n> ok' when it has ended or 'step <n> error <reason>', and the run goes on
  --dut TEXT        the pack's serial number or barcode, for the run line
  --station TEXT    the test station (default: the host name)
  --operator TEXT   the operator (default: the user name)
  --records PATH    keep the run's record in the SQLite database PATH (default:
                    $XDG_DATA_HOME/kv61730cal/records.sqlite, else ~/.local/share/...)
  --no-records      run without a record
  --trace-bus       with --trace on an i2c bus: each ioctl as sent and its outcome too, as
                    "ioctl ..." lines ahead of the call they serve
  --check-bus       check the --gauge i2c bus instead of running: its adapter, functions, the
                    transfer of each operation and a read-only live test, then one verdict line
                    ("bus ok", "bus limited: REASON" exit 0, "bus unusable: REASON" exit 1)
  --upload URL      upload the records to the line's database (postgresql://...) in the
                    background (default: upload in the [records] section of Tessaro.ini)
  --version         print the version and exit
  -h, --help        this text

)" + StepHelp() +
         R"(
Output on standard output, one line per event, in the order they happen:
  message <title>|<icon>|<text>       icon: none | critical
  result <MEMBER> [<value> [<out> ...]]
                                      texts in double quotes, numbers in decimal,
                                      Booleans true/false; nothing for a member without a result
  panel <name> enabled=<0|1> visible=<0|1> value=<n> left=<twips> top=<twips> text="<text>"
                                      only the properties the control has, text last;
                                      tmrScan: enabled, interval; SStabCal: tab
  context <field> <value>
  dataflash row <n> <32 bytes in hex>
  run dut="<text>" station="<text>" operator="<text>" gauge="<text>"
                                      first, when --dut, --station, --operator or --steps is given
  step <n> ok | step <n> error <reason>
                                      after each step read with --steps
  measurement <name> <value> <low> <high> pass|fail
  measurement calibration-mode <on|off> - - pass|fail
                                      a verify step; a value that could not be read is -
  record <id> <outcome>               last, when records are on: pass, fail, none, error, interrupted
Texts are escaped C-style: \\ \" \r \n, other control bytes as \xHH.

Exit status: 0 every step ran, each calibration's last attempt was done, every verify passed;
1 the control module, a scenario, the trace file, the --steps file, the gauge or the
  records could not be opened, or reading the steps failed, or output was lost (a write to
  standard output or the trace failed) or the record could not be stored (the run ended
  after the running operation), or standard input ended without the end step, or the gauge
  was left in calibration mode;
2 usage error (nothing was run);
3 every step ran and a verify failed (2, 128+N and 1 take precedence);
4 every step ran and a calibration's last attempt was refused or failed (after 3);
128+N signal N (SIGINT, SIGTERM, SIGHUP) ended the run: a signal during an operation
  lets it finish (the gauge leaves calibration mode), then no further step starts.
SIGPIPE is ignored: a reader that went away is lost output.

Example, the whole calibration job against the simulated gauge:
  nbcal --panel bench current=0 tab 1 click btnCalCCCounter click btnBoardOffset \
        bench current=-2000 click btnPackCurrent tab 0 \
        check chkVoltageCal check 'chkTemp(0)' check 'chkTemp(1)' \
        set 'txtActualTemp(0)=25' set 'txtActualTemp(1)=25' click btnCalibrate \
        check chkUpdates wait 2
)";
}

}  // namespace kv::nbcal
