// tessaro: the host application. It owns the SMBus adapter and shows the calibration control in a tab.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "answer_watch.h"
#include "adapter/open_adapter.h"
#include "adapter/trace_link.h"
#include "config/host_settings.h"
#include "control_catalog.h"
#include "display_check.h"
#include "exit_status.h"
#include "instruments/instrument_settings.h"
#include "kv_version.h"
#include "last_resort.h"
#include "main_window.h"
#include "recorder.h"
#include "records_options.h"
#if defined(KV_RECORDS_POSTGRESQL)
#include "records/line/uploader.h"
#endif
#include "run_names.h"
#include "signal_relay.h"
#include "upload_setting.h"

namespace {

using kv::kExitFailure;
using kv::kExitUsage;

// Built from the view's data and size, so a view with no terminating null still converts whole.
QString Words(std::string_view words) { return QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size())); }

// The message goes to standard error with a pointer to --help, and the caller returns the usage
// status.
int Usage(const QString& message) {
  std::cerr << "tessaro: " << message.toStdString() << "\nTry 'tessaro --help'.\n";
  return kExitUsage;
}

// tessaro's options, in the order --help lists them.
struct CommandLine {
  // Options are registered in the order --help lists them; help comes from addHelpOption, whose
  // returned option replaces the placeholder held in help.
  CommandLine() {
    parser.setApplicationDescription(QStringLiteral("Host application for the kv61730 calibration control."));
    help = parser.addHelpOption();
    parser.addOption(version);
    parser.addOptions({gauge, address, trace, traceBus, screenshot, list, records, noRecords, upload, dut, station,
                       operator_});
  }

  QCommandLineParser parser;
  QCommandLineOption help{QStringLiteral("help")};
  // -V as nbcal and calrec take it (and the -v that Qt's own version option brings).
  QCommandLineOption version{{QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("Displays version information.")};
  // With a default of "sim", parser.value(gauge) reads "sim" when --gauge is not given.
  QCommandLineOption gauge{QStringLiteral("gauge"),
                           QStringLiteral("The gauge: sim (default), sim:FILE (a scenario file) or i2c:/dev/i2c-N."),
                           QStringLiteral("GAUGE"), QStringLiteral("sim")};
  // No default: CheckCommandLine passes the address on only when it is set.
  QCommandLineOption address{QStringLiteral("address"),
                             QStringLiteral("The 7-bit bus address of a real gauge (default 0x0B), e.g. 0x0B or 11."),
                             QStringLiteral("ADDR")};
  QCommandLineOption trace{QStringLiteral("trace"),
                           QStringLiteral("Write every host-link transfer to FILE ('-' = standard output)."),
                           QStringLiteral("FILE")};
  QCommandLineOption traceBus{
      QStringLiteral("trace-bus"),
      QStringLiteral("With --trace on an i2c bus: each ioctl as sent and its outcome too, as \"ioctl ...\" lines "
                     "ahead of the call they serve.")};
  QCommandLineOption screenshot{
      QStringLiteral("screenshot"),
      QStringLiteral("Save a PNG of the window to FILE once start-up has finished, then exit. Message boxes "
                     "are written to standard error and closed."),
      QStringLiteral("FILE")};
  QCommandLineOption list{
      QStringLiteral("list-controls"),
      QStringLiteral("List the controls installed in plugins/ with their identity (nothing is loaded), then exit.")};
  QCommandLineOption records{QStringLiteral("records"), Words(kv::kTessaroRecordsTexts.recordsHelp),
                             QStringLiteral("PATH")};
  QCommandLineOption noRecords{QStringLiteral("no-records"), Words(kv::kTessaroRecordsTexts.noRecordsHelp)};
  QCommandLineOption upload{QStringLiteral("upload"), Words(kv::kTessaroRecordsTexts.uploadHelp),
                            QStringLiteral("URL")};
  QCommandLineOption dut{QStringLiteral("dut"), QStringLiteral("The pack the records name."), QStringLiteral("TEXT")};
  QCommandLineOption station{QStringLiteral("station"), QStringLiteral("The test station (default: the host name)."),
                             QStringLiteral("TEXT")};
  QCommandLineOption operator_{QStringLiteral("operator"), QStringLiteral("The operator (default: the user name)."),
                               QStringLiteral("TEXT")};

  // Help, version and --list-controls run without a window; when it returns false, no QApplication
  // is made and no display is checked.
  bool WantsWindow() const { return !parser.isSet(help) && !parser.isSet(version) && !parser.isSet(list); }
};

// The path and the upload URL are filled only when given, so RecordsChoiceError can tell an absent
// option from an empty one.
kv::RecordsChoice RecordsChoiceOf(const CommandLine& line) {
  kv::RecordsChoice choice;
  choice.none = line.parser.isSet(line.noRecords);
  if (line.parser.isSet(line.records)) choice.path = line.parser.value(line.records).toStdString();
  if (line.parser.isSet(line.upload)) choice.upload = line.parser.value(line.upload).toStdString();
  return choice;
}

// The first name the records take from the command line (--dut, --station, --operator) that
// breaks the front ends' rule for names, as a usage error; nothing when all keep it.
std::optional<QString> RunNamesError(const CommandLine& line) {
  // The three options are checked in this fixed order and unset ones are skipped, so only the
  // first bad name is reported, as "--dut: " followed by the problem.
  for (const QCommandLineOption* option : {&line.dut, &line.station, &line.operator_}) {
    if (!line.parser.isSet(*option)) continue;
    const std::string problem = kv::RunNameProblem(line.parser.value(*option).toStdString());
    if (!problem.empty()) return QStringLiteral("--%1: %2").arg(option->names().first(), QString::fromStdString(problem));
  }
  return std::nullopt;
}

// Everything on the command line is checked before a display is opened: a usage error, the
// help and the version need none. The gauge chosen, or the usage error said.
std::optional<kv::GaugeChoice> CheckCommandLine(CommandLine& line, int argc, char** argv, QString* usage) {
  // argv is decoded with the local 8-bit encoding; parse, unlike process, returns false on an
  // unknown option instead of exiting, so the error can go through Usage.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  QCommandLineParser& parser = line.parser;
  if (!parser.parse(arguments)) {
    *usage = parser.errorText();
    return std::nullopt;
  }
  // The program takes no positional arguments; the first one found is named in the error.
  if (!parser.positionalArguments().isEmpty()) {
    *usage = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
    return std::nullopt;
  }
  std::string error;
  // addressText is kept in a named string so that the string_view given to ParseGaugeChoice points
  // at storage that lives through the call.
  const std::string addressText = parser.value(line.address).toStdString();
  const std::optional<kv::GaugeChoice> gauge =
      kv::ParseGaugeChoice(parser.value(line.gauge).toStdString(),
                           parser.isSet(line.address) ? std::optional<std::string_view>(addressText) : std::nullopt,
                           &error);
  // The checks run in order and the first that fails sets the message; later ones are then
  // skipped. The --trace-bus check dereferences gauge, which only this else chain reaches with a
  // valid gauge.
  if (!gauge) {
    *usage = QString::fromStdString(error);
  } else if (parser.isSet(line.screenshot) && parser.value(line.screenshot).isEmpty()) {
    *usage = QStringLiteral("--screenshot: a file name is needed");
  } else if (const auto recordsError = kv::RecordsChoiceError(RecordsChoiceOf(line), kv::kTessaroRecordsTexts)) {
    *usage = QString::fromStdString(*recordsError);
  } else if (const std::optional<QString> namesError = RunNamesError(line)) {
    *usage = *namesError;
  } else if (parser.isSet(line.trace) && parser.value(line.trace).isEmpty()) {
    *usage = QStringLiteral("--trace: a file name or '-' is needed");
  } else if (const std::string refused =
                 parser.isSet(line.traceBus) ? kv::TraceBusRefusal(parser.isSet(line.trace), *gauge) : std::string();
             !refused.empty()) {
    *usage = QString::fromStdString(refused);
  }
  // A non-empty message means a usage error. For example, "--screenshot=" with no file name ends
  // here with "--screenshot: a file name is needed".
  if (!usage->isEmpty()) return std::nullopt;
  return gauge;
}

// Qt would abort without a display; the operator hears why and where to go instead.
bool DisplayMissing(int argc, char** argv) {
  // argv is scanned from index 1 for "-platform" followed by a value; i + 1 < argc keeps the value
  // inside argv, and the last pair found wins. A "-platform" given as the final argument is
  // ignored.
  std::optional<std::string> platform;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0) platform = argv[i + 1];
  }
  // An unset variable becomes nullopt, which keeps it apart from one set to an empty string.
  const auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  // There are two separate refusals: first no display at all, then a problem with the X display
  // that was named; each is printed and stops the run.
  if (!kv::DisplayAvailable(environment, platform)) {
    std::cerr << "tessaro: " << kv::kNoDisplayMessage << '\n';
    return true;
  }
  if (const std::optional<std::string> problem = kv::XDisplayProblem(environment, platform)) {
    std::cerr << "tessaro: " << *problem << '\n';
    return true;
  }
  return false;
}

// A widgets application for the window; the help, the version and the listing need no display.
std::unique_ptr<QCoreApplication> MakeApplication(bool window, int& argc, char** argv) {
  // QApplication is made only for the window, and only after DisplayMissing has passed, because Qt
  // aborts when it cannot reach a display.
  std::unique_ptr<QCoreApplication> app;
  if (window) {
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  // These names decide where the default QSettings() in HostOptionsOf keeps its file, and the
  // version is what showVersion prints.
  QCoreApplication::setApplicationName(QStringLiteral("Tessaro"));
  QCoreApplication::setOrganizationName(QStringLiteral("kv61730cal"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kv::kVersionText));
  return app;
}

// Each control is printed with its path relative to the plugins directory. An empty listing prints
// nothing to standard output and ends with the failure status.
int ListInstalledControls(const QString& pluginDir) {
  const QList<kv::ControlEntry> controls = kv::ListControls(pluginDir);
  for (const kv::ControlEntry& entry : controls) {
    std::cout << QDir(pluginDir).relativeFilePath(entry.control).toStdString() << ": "
              << kv::DescribeControl(entry).toStdString() << '\n';
  }
  if (controls.isEmpty()) {
    std::cerr << "tessaro: no controls installed in " << pluginDir.toStdString() << '\n';
    return kExitFailure;
  }
  return 0;
}

// Resolved against the executable's directory, not the working directory, so plugins/ is found
// wherever tessaro is started from.
QString ApplicationFile(const QString& name) {
  return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
}

// Where --trace writes: standard output, or a file opened here.
struct Trace {
  // stream points at file or at standard output, and stays null without --trace. The window keeps
  // that pointer, so a Trace must outlive RunWindow, as the one declared in RunTessaro does.
  std::ofstream file;
  std::ostream* stream = nullptr;
  QString name;
};

bool OpenTrace(const CommandLine& line, Trace* trace) {
  if (!line.parser.isSet(line.trace)) return true;
  const std::string path = line.parser.value(line.trace).toStdString();
  trace->name = QString::fromStdString(path);
  // "-" writes to standard output, and no file is opened.
  if (path == "-") {
    trace->stream = &std::cout;
    return true;
  }
  // An ofstream opened this way truncates an existing file.
  trace->file.open(path);
  if (!trace->file) {
    std::cerr << "tessaro: cannot open trace " << path << ": " << std::strerror(errno) << '\n';
    return false;
  }
  trace->stream = &trace->file;
  return true;
}

// A screenshot run records nothing unless told where.
kv::RecordsOptions RecordsOptionsOf(const CommandLine& line, const kv::GaugeChoice& gauge) {
  const QCommandLineParser& parser = line.parser;
  kv::RecordsOptions records;
  // For example, --screenshot=a.png alone records nothing, the same run with --records records,
  // and --no-records turns recording off in every case.
  records.enabled = !parser.isSet(line.noRecords) &&
                    (parser.value(line.screenshot).isEmpty() || parser.isSet(line.records));
  if (!records.enabled) return records;
  records.path = parser.value(line.records).toStdString();
  records.uploadUrl = parser.value(line.upload).toStdString();
#if defined(KV_RECORDS_POSTGRESQL)
  // In a PostgreSQL build, the host ini's upload setting is used only when --upload is absent; an
  // --upload given explicitly, even an empty one, takes precedence.
  if (!parser.isSet(line.upload)) {
    records.uploadUrl = kv::UploadSetting(kv::HostIniIn(QCoreApplication::applicationDirPath().toStdString()));
  }
#endif
  records.meta.dut = parser.value(line.dut).toStdString();
  // --station and --operator fall back to the host and user names only when they are not given.
  records.meta.station = parser.isSet(line.station) ? parser.value(line.station).toStdString() : kv::StationName();
  records.meta.operator_ =
      parser.isSet(line.operator_) ? parser.value(line.operator_).toStdString() : kv::OperatorName();
  records.meta.gauge = kv::GaugeName(gauge);
  records.meta.software = std::string("tessaro ") + kv::kVersionText;
  return records;
}

kv::HostOptions HostOptionsOf(const CommandLine& line, const kv::GaugeChoice& gauge, const QString& pluginDir,
                              const Trace& trace) {
  kv::HostOptions options;
  options.pluginDir = pluginDir;
  std::vector<std::string> problems;
  // The host ini sits beside the executable. Problems found in its instrument settings are printed
  // as notes and do not stop the run.
  const std::string hostIni = kv::HostIniIn(QCoreApplication::applicationDirPath().toStdString());
  options.instruments = kv::instruments::InstrumentSettings(hostIni, &problems);
  for (const auto& problem : problems) std::cerr << "tessaro: note: " << problem << '\n';
  options.screenshotPath = line.parser.value(line.screenshot);
  options.trace = trace.stream;
  options.traceName = trace.name;
  options.traceBus = line.parser.isSet(line.traceBus);
  options.address = gauge.address;
  options.dut = line.parser.value(line.dut);
  // A screenshot run leaves no layout behind.
  if (options.screenshotPath.isEmpty()) options.settingsFile = QSettings().fileName();
  options.records = RecordsOptionsOf(line, gauge);
  return options;
}

// The window until it closes: the application's status, or the window's own (a lost trace, a signal).
int RunWindow(kv::HostOptions options, const kv::GaugeChoice& gauge, kv::Adapter adapter) {
  // Read before options is moved into the window.
  const bool screenshot = !options.screenshotPath.isEmpty();
  kv::MainWindow host(std::move(options), gauge, std::move(adapter));
  // While RunWindow runs, a signal asks the window to close; RequestClose lets a running operation
  // finish first.
  const kv::SignalRelay relay([&host](int signal) { host.RequestClose(signal); });
  // A screenshot run has nobody to read a box, so a load error ends it. Otherwise the window still
  // shows, and the error box is queued to open once the event loop runs.
  if (!host.loadError().isEmpty()) {
    std::cerr << "tessaro: " << host.loadError().toStdString() << '\n';
    if (screenshot) return kExitFailure;
    QTimer::singleShot(0, &host, [&host] {
      QMessageBox::critical(&host, QStringLiteral("Tessaro"), host.loadError());
    });
  }
  host.show();
  // For the tests that drive the window from outside: how long it went without answering.
  std::unique_ptr<kv::AnswerWatch> watch;
  if (const QString log = qEnvironmentVariable("TESSARO_ANSWER_LOG"); !log.isEmpty()) {
    watch = std::make_unique<kv::AnswerWatch>(log, nullptr);
  }
  // A non-zero status from the event loop wins; otherwise the window's own status is returned, for
  // example 1 after a lost trace.
  const int status = QApplication::exec();
  watch.reset();
  if (!host.traceError().isEmpty()) std::cerr << "tessaro: " << host.traceError().toStdString() << '\n';
  return status != 0 ? status : host.exitStatus();
}

}  // namespace

namespace {

// The command line is checked before any Qt application exists. Help and version are handled only
// once the application is made: showHelp and showVersion print and then exit the process.
int RunTessaro(int argc, char** argv) {
  CommandLine line;
  QString usage;
  const std::optional<kv::GaugeChoice> gauge = CheckCommandLine(line, argc, argv, &usage);
  if (!gauge) return Usage(usage);
  const bool window = line.WantsWindow();
  if (window && DisplayMissing(argc, argv)) return kExitFailure;
  const std::unique_ptr<QCoreApplication> app = MakeApplication(window, argc, argv);
  if (line.parser.isSet(line.help)) line.parser.showHelp(0);
  if (line.parser.isSet(line.version)) line.parser.showVersion();

  const QString pluginDir = ApplicationFile(QStringLiteral("plugins"));
  if (line.parser.isSet(line.list)) return ListInstalledControls(pluginDir);

  // The style is set only here, after help, version and the listing have returned, so it applies
  // to the window run alone.
  QApplication::setStyle(QStringLiteral("Fusion"));
  Trace trace;
  // The trace is opened before the adapter, so a bad trace path fails before the gauge's bus is
  // touched.
  if (!OpenTrace(line, &trace)) return kExitFailure;
  std::string error;
  std::optional<kv::Adapter> adapter = kv::OpenAdapter(*gauge, &error);
  if (!adapter) {
    std::cerr << "tessaro: " << error << '\n';
    // On a desktop nobody may read standard error: the window that cannot open says why in a
    // box (a screenshot run has nobody to answer it).
    if (window && line.parser.value(line.screenshot).isEmpty()) {
      QMessageBox::critical(nullptr, QStringLiteral("Tessaro"),
                            QStringLiteral("Tessaro cannot open the gauge:\n%1").arg(QString::fromStdString(error)));
    }
    return kExitFailure;
  }
  // Notes from opening the adapter are printed and do not stop the run.
  for (const std::string& note : adapter->notes) std::cerr << "tessaro: " << note << '\n';
  return RunWindow(HostOptionsOf(line, *gauge, pluginDir, trace), *gauge, std::move(*adapter));
}

}  // namespace

int main(int argc, char** argv) {
  return kv::RunToAnExitStatus("tessaro", [&] { return RunTessaro(argc, argv); });
}
