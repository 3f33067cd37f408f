// Command-line parsing of the headless driver.
#include "options.h"

#include <CLI/CLI.hpp>

#include "adapter/trace_link.h"
#include "help_formatter.h"
#include "kv_version.h"
#include "records_options.h"
#include "usage_message.h"
#include "run_names.h"
#include "steps.h"

namespace kv::nbcal {

namespace {

// Where the help's footer starts: the steps, the output lines, the exit statuses and an example.
std::string HelpFooter();

// The command line's declarations, bound to the values they fill: parsing and the help text both
// come from here, so the help lists every option there is.
struct Declarations {
  // The positional hint and the footer are added in the constructor, so help() lists exactly what
  // parse() accepts.
  CLI::App app{"Runs the kv61730cal control without a window: loads plugins/libkv61730cal.so, shows the "
               "control (running its start-up), then runs the operator steps in order. Message boxes are "
               "printed and answered OK at once.",
               "nbcal"};
  // The default that the --gauge option keeps when it is not given; TakeGauge always copies it
  // into gaugeText.
  std::string gauge = "sim";
  std::string address;
  std::string trace;
  std::string stepsFile;
  std::string dut;
  std::string station;
  std::string operatorName;
  std::string records;
  std::string upload;
  // Each pointer's count() tells an option given with an empty value apart from one not given at
  // all, which the takers depend on.
  CLI::Option* addressOption = nullptr;
  CLI::Option* traceOption = nullptr;
  CLI::Option* stepsOption = nullptr;
  CLI::Option* dutOption = nullptr;
  CLI::Option* stationOption = nullptr;
  CLI::Option* operatorOption = nullptr;
  CLI::Option* recordsOption = nullptr;
  CLI::Option* uploadOption = nullptr;
  // Filled with one element per --instrument occurrence; TakeInstruments turns each into an
  // InstrumentChoice.
  std::vector<std::string> instruments;

  // Flags are bound straight to fields of `o`. Options that need checking are bound to the members
  // above and moved into `o` later by the takers. The object must outlive the parse.
  explicit Declarations(Options& o) {
    cli::UseHelpFormatter(app, " [STEP ...]");
    // Drops the library's own help flag, so -h and --help declared below only set o.help and never
    // throw, and the caller decides what to print.
    app.set_help_flag();
    // The first word that is not an option ends option parsing; it and every word after it are
    // kept for remaining() as steps.
    app.prefix_command();
    app.footer(HelpFooter());
    const std::string group = "Options (before the steps)";
    app.add_option("--appdir", o.appDir,
                   "application directory to load plugins/libkv61730cal.so and the INI files from "
                   "(default: the folder that holds the nbcal executable)")
        ->type_name("DIR")->group(group);
    app.add_option("--gauge", gauge, "sim (default) | sim:FILE (a scenario file) | i2c:/dev/i2c-N")
        ->type_name("GAUGE")->group(group);
    // --address is checked together with --gauge in TakeGauge, which needs to know whether it was
    // given.
    addressOption = app.add_option("--address", address,
                                   "7-bit bus address of a real gauge (default 0x0B), e.g. 0x0B or 11")
                        ->type_name("ADDR")->group(group);
    app.add_flag("--realtime", o.realTime,
                 "wait in real time; the simulated gauge otherwise runs in virtual time (with a real "
                 "adapter, time is always real)")
        ->group(group);
    traceOption = app.add_option("--trace", trace, "write every host-link transfer to FILE ('-' = standard output)")
                      ->type_name("FILE")->group(group);
    app.add_flag("--panel", o.printPanel, "after the last step, print the state of every control")->group(group);
    app.add_flag("--context", o.printContext, "after the last step, print the scalar fields of GaugeContext")
        ->group(group);
    app.add_flag("--dataflash", o.printDataFlash,
                 "after the last step, print the simulated gauge's data-flash rows that differ from zero, "
                 "and row 0 always")
        ->group(group);
    app.add_flag("--no-show", o.noShow, "do not show the control before the first step")->group(group);
    // Only the file name is stored here; reading the steps and answering each one happens
    // elsewhere.
    stepsOption = app.add_option("--steps", stepsFile,
                                 "after the steps on the command line, read steps from FILE ('-' = standard "
                                 "input), one per line, each run as soon as its line arrives; each answers "
                                 "'step <n> ok' when it has ended or 'step <n> error <reason>', and the run "
                                 "goes on")
                      ->type_name("FILE")->group(group);
    dutOption = app.add_option("--dut", dut, "the pack's serial number or barcode, for the run line")
                    ->type_name("TEXT")->group(group);
    stationOption = app.add_option("--station", station, "the test station (default: the host name)")
                        ->type_name("TEXT")->group(group);
    operatorOption = app.add_option("--operator", operatorName, "the operator (default: the user name)")
                         ->type_name("TEXT")->group(group);
    recordsOption = app.add_option("--records", records, std::string(kNbcalRecordsTexts.recordsHelp))
                        ->type_name("PATH")->group(group);
    // --no-records, --records and --upload are judged together by TakeRecords.
    app.add_flag("--no-records", o.noRecords, std::string(kNbcalRecordsTexts.noRecordsHelp))->group(group);
    app.add_flag("--trace-bus", o.traceBus,
                 "with --trace on an i2c bus: each ioctl as sent and its outcome too, as \"ioctl ...\" "
                 "lines ahead of the call they serve")
        ->group(group);
    // Its conflicts with --gauge and with steps are checked in TakeGauge once the steps are known.
    app.add_flag("--check-bus", o.checkBus,
                 "check the --gauge i2c bus instead of running: the kernel release, its adapter, functions, the transfer of "
                 "each operation and a read-only live test, then one verdict line (\"bus ok\" exit 0, "
                 "\"bus unusable: REASON\" exit 1, \"bus limited: REASON\" exit 5, \"bus in use: REASON\" "
                 "exit 6)")
        ->group(group);
    // The URL is moved into Options only when RecordsChoiceError accepts the combination.
    uploadOption = app.add_option("--upload", upload, std::string(kNbcalRecordsTexts.uploadHelp))
                       ->type_name("URL")->group(group);
    // One ROLE=DRIVER per occurrence: the words after it are steps.
    app.add_option("--instrument", instruments,
                   "the bench's reference instrument for a role (voltage, temperature, temperature0, temperature1, "
                   "current, load) in "
                   "libsigrok's device syntax: voltage=scpi-dmm:conn=tcp-raw/127.0.0.1/5025; sim[:error=VALUE] "
                   "is a simulated one (default, with the simulated gauge, for every role not given; also the "
                   "[instruments] section of Tessaro.ini)")
        ->type_name("ROLE=DRIVER[:KEY=VALUE...]")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(group);
    // --controls, like --help and --version, makes ParseCommandLine return before any taker runs.
    app.add_flag("--controls", o.controls,
                 "print the panel's controls by tab (name, kind, caption, what each calibration takes from "
                 "it) and exit")
        ->group(group);
    // Both version and help are plain flags; see the set_help_flag call above.
    app.add_flag("-V,--version", o.version, "print the version and exit")->group(group);
    app.add_flag("-h,--help", o.help, "print this help and exit")->group(group);
  }
};

}  // namespace

namespace {

// Each takes one group of the parsed options into `o`: "" when they fit, else the usage error.
using OptionTaker = std::string (*)(const Declarations& declared, Options& o);

// --trace and --steps: a file name or '-'.
std::string TakeFiles(const Declarations& declared, Options& o) {
  // `--trace ""` counts as given, so it gets this error instead of being silently ignored.
  if (declared.traceOption->count() > 0) {
    if (declared.trace.empty()) return "--trace: a file name or '-' is needed";
    o.traceFile = declared.trace;
  }
  if (declared.stepsOption->count() > 0) {
    if (declared.stepsFile.empty()) return "--steps: a file name or '-' is needed";
    o.stepsFile = declared.stepsFile;
  }
  return {};
}

// What names the pack, the station and the operator goes into the records and the line's
// database: each given name keeps the front ends' one rule for names.
std::string TakeRunNames(const Declarations& declared, Options& o) {
  // All three names are checked before any is assigned. The first bad one, in the order dut,
  // station, operator, is reported, and then none of them reaches `o`.
  for (const auto& [option, text] : {std::pair{declared.dutOption, &declared.dut}, {declared.stationOption, &declared.station},
                                     {declared.operatorOption, &declared.operatorName}}) {
    if (option->count() == 0) continue;
    // The option's name, for example "--dut", prefixes the problem, so the usage line names the
    // culprit.
    if (const std::string problem = RunNameProblem(*text); !problem.empty()) return option->get_name() + ": " + problem;
  }
  if (declared.dutOption->count() > 0) o.dut = declared.dut;
  if (declared.stationOption->count() > 0) o.station = declared.station;
  if (declared.operatorOption->count() > 0) o.operatorName = declared.operatorName;
  return {};
}

// Each optional in the choice is set only when its option was given, so RecordsChoiceError sees
// absent and empty as different.
std::string TakeRecords(const Declarations& declared, Options& o) {
  RecordsChoice choice;
  choice.none = o.noRecords;
  if (declared.recordsOption->count() > 0) choice.path = declared.records;
  if (declared.uploadOption->count() > 0) choice.upload = declared.upload;
  // `o` is touched only after the whole combination has been accepted.
  if (auto error = RecordsChoiceError(choice, kNbcalRecordsTexts)) return *error;
  if (choice.path) o.recordsPath = *choice.path;
  if (choice.upload) o.uploadUrl = *choice.upload;
  return {};
}

// Assignments are parsed in the order given, and the first bad one stops the loop. Choices pushed
// before it stay in `o`, but the run does not go on after a usage error.
std::string TakeInstruments(const Declarations& declared, Options& o) {
  for (const auto& assignment : declared.instruments) {
    auto parsed = instruments::ParseInstrumentChoice(assignment);
    if (!parsed.choice) return "--instrument: " + parsed.error;
    o.instruments.push_back(std::move(*parsed.choice));
  }
  return {};
}

// The gauge, and what goes with a simulated gauge or a bus only; of several mistakes, the last
// one named here is told.
std::string TakeGauge(const Declarations& declared, Options& o) {
  // The text is kept as given even when it fails to parse, for the run line and the record.
  o.gaugeText = declared.gauge;
  std::string error;
  // The address goes to the parser only when --address was given, so the parser can tell a default
  // from an explicit value.
  const auto choice = ParseGaugeChoice(
      declared.gauge, declared.addressOption->count() > 0 ? std::optional<std::string_view>(declared.address) : std::nullopt, &error);
  if (!choice) return error;
  o.gauge = *choice;
  const bool bus = o.gauge.kind == GaugeChoice::Kind::I2c;
  // Each check below overwrites `error`. For example, "--check-bus --gauge sim tab 1" fails two
  // checks, and only "--check-bus runs no steps" is told.
  if (bus && o.printDataFlash) error = "--dataflash needs the simulated gauge";
  if (o.checkBus && !bus) error = "--check-bus needs --gauge i2c:/dev/i2c-N";
  // stepWords is filled by ParseCommandLine before the takers run, so this check sees the real
  // steps.
  if (o.checkBus && !o.stepWords.empty()) error = "--check-bus runs no steps";
  // o.traceFile has already been set by TakeFiles, which runs earlier in the takers' order.
  if (std::string refused = o.traceBus ? TraceBusRefusal(o.traceFile.has_value(), o.gauge) : std::string();
      !refused.empty()) {
    error = std::move(refused);
  }
  return error;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  Options& o = result.options;
  Declarations declared(o);
  // CLI11's vector overload of parse() takes the arguments in reverse order and consumes them from
  // the back.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    declared.app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // The parse error becomes one usage line; the Options filled so far are returned but not used
    // as a run.
    result.error = cli::UsageMessage(declared.app, e);
    return result;
  }
  // These modes end before the takers run, so "--help --dut ''" prints the help instead of a usage
  // error.
  if (o.help || o.version || o.controls) return result;
  o.stepWords = declared.app.remaining();
  // A leading "--" is dropped, so "nbcal --panel -- tab 1" gives the steps "tab 1".
  if (!o.stepWords.empty() && o.stepWords.front() == "--") o.stepWords.erase(o.stepWords.begin());
  // The takers run in this order and the first error stops them. TakeGauge must stay last because
  // it reads traceFile, stepWords and the flags set earlier.
  for (const OptionTaker take : {TakeFiles, TakeRunNames, TakeRecords, TakeInstruments, TakeGauge}) {
    result.error = take(declared, o);
    if (!result.error.empty()) break;
  }
  return result;
}

RunIdentity IdentifyRun(const Options& options) {
  // The host and user names are looked up only for the fields the command line left out; a missing
  // dut becomes "".
  return RunIdentity{options.dut.value_or(""), options.station ? *options.station : StationName(),
                     options.operatorName ? *options.operatorName : OperatorName(), options.gaugeText};
}

bool PrintsRunLine(const Options& options) {
  // Any of these given, even --dut with an empty value, makes the run line appear.
  return options.dut || options.station || options.operatorName || options.stepsFile;
}

std::string VersionText() { return std::string("nbcal ") + kVersionText + "\n"; }

std::string HelpText() {
  // A throwaway Options satisfies the constructor, so the help comes from the same declarations
  // the parser uses.
  Options unused;
  Declarations declared(unused);
  return declared.app.help();
}

namespace {

std::string HelpFooter() {
  // The steps' help comes first, then this fixed text about output lines, exit statuses and an
  // example.
  return StepHelp() +
         R"(
Output on standard output, one line per event, in the order they happen:
  message <title>|<icon>|<text>
                           icon: none | critical
  result <MEMBER> [<value> [<out> ...]]
                           texts in double quotes, numbers in decimal, Booleans
                           true/false; nothing for a member without a result
  panel <name> enabled=<0|1> visible=<0|1> value=<n> left=<twips> top=<twips>
        text="<text>"      only the properties the control has, text last;
                           tmrScan: enabled, interval; SStabCal: tab
  context <field> <value>
  dataflash row <n> <32 bytes in hex>
  run dut="<text>" station="<text>" operator="<text>" gauge="<text>"
                           first, when --dut, --station, --operator or --steps
                           is given
  step <n> ok | step <n> error <reason>
                           after each step read with --steps
  measurement <name> <value> <low> <high> pass|fail
  measurement calibration-mode <on|off> - - pass|fail
                           a verify step; a value that could not be read is -
  record <id> <outcome>    last, when records are on: pass, fail, none, error,
                           interrupted
Texts are escaped C-style: \\ \" \r \n, other control bytes as \xHH.

Exit status:
  0      every step ran without error, each calibration's last attempt was
         done and every verify passed
  1      the control module, a scenario, the trace file, the --steps file, the
         gauge or the records could not be opened, or reading the steps failed,
         or output was lost (a write to standard output or the trace failed) or
         the record could not be stored (the run ended after the running
         operation), or standard input ended without the end step, or the
         gauge was left in calibration mode, or the load may still be on, or a
         step on the command line failed (the run stopped after it)
  2      usage error (nothing was run)
  3      every step ran and a verify failed (2, 128+N and 1 take precedence)
  4      every step ran and a calibration's last attempt was refused or failed,
         or a step line ended in error: the record is fail (after 3)
  128+N  signal N (SIGINT, SIGTERM, SIGHUP) ended the run: a signal during an
         operation lets it finish (the gauge leaves calibration mode), then no
         further step starts
With --check-bus: 0 bus ok, 1 bus unusable, 5 bus limited, 6 bus in use
(another program holds the bus, or a bus above or below it behind a mux).
SIGPIPE is ignored: a reader that went away is lost output.

Example, the whole calibration job against the simulated gauge:
  nbcal --panel bench current=0 tab 1 click btnCalCCCounter \
        click btnBoardOffset bench current=-2000 click btnPackCurrent tab 0 \
        check chkVoltageCal check 'chkTemp(0)' check 'chkTemp(1)' \
        set 'txtActualTemp(0)=25' set 'txtActualTemp(1)=25' \
        click btnCalibrate \
        check chkUpdates wait 2)";
}

}  // namespace

}  // namespace kv::nbcal
