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

#include "adapter/open_adapter.h"
#include "control_catalog.h"
#include "display_check.h"
#include "instruments/instrument_settings.h"
#include "kv_version.h"
#include "main_window.h"
#include "recorder.h"
#if defined(KV_RECORDS_POSTGRESQL)
#include "records/uploader.h"
#endif
#include "signal_relay.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Usage(const QString& message) {
  std::cerr << "tessaro: " << message.toStdString() << "\nTry 'tessaro --help'.\n";
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything on the command line is checked before a display is opened: a usage error, the
  // help and the version need none.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Host application for the kv61730 calibration control."));
  const QCommandLineOption helpOption = parser.addHelpOption();
  // -V as nbcal and calrec take it (and the -v that Qt's own version option brings).
  const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("v"), QStringLiteral("version")},
                                         QStringLiteral("Displays version information."));
  parser.addOption(versionOption);
  const QCommandLineOption gaugeOption(
      QStringLiteral("gauge"),
      QStringLiteral("The gauge: sim (default), sim:FILE (a scenario file) or i2c:/dev/i2c-N."),
      QStringLiteral("GAUGE"), QStringLiteral("sim"));
  const QCommandLineOption addressOption(
      QStringLiteral("address"),
      QStringLiteral("The 7-bit bus address of a real gauge (default 0x0B), e.g. 0x0B or 11."),
      QStringLiteral("ADDR"));
  const QCommandLineOption traceOption(
      QStringLiteral("trace"), QStringLiteral("Write every host-link transfer to FILE ('-' = standard output)."),
      QStringLiteral("FILE"));
  const QCommandLineOption traceBusOption(
      QStringLiteral("trace-bus"),
      QStringLiteral("With --trace on an i2c bus: each ioctl as sent and its outcome too, as \"ioctl ...\" lines "
                     "ahead of the call they serve."));
  const QCommandLineOption screenshotOption(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a PNG of the window to FILE once start-up has finished, then exit. Message boxes "
                     "are written to standard error and closed."),
      QStringLiteral("FILE"));
  const QCommandLineOption listOption(
      QStringLiteral("list-controls"),
      QStringLiteral("List the controls installed in plugins/ with their identity (nothing is loaded), then exit."));
  const QCommandLineOption recordsOption(
      QStringLiteral("records"),
      QStringLiteral("Keep the calibration records in the SQLite database PATH (default "
                     "$XDG_DATA_HOME/kv61730cal/records.sqlite)."),
      QStringLiteral("PATH"));
  const QCommandLineOption noRecordsOption(QStringLiteral("no-records"),
                                           QStringLiteral("Keep no calibration records."));
  const QCommandLineOption uploadOption(
      QStringLiteral("upload"),
      QStringLiteral("Upload each record in the background to the line's database URL (default: the upload "
                     "setting in [records] of Tessaro.ini)."),
      QStringLiteral("URL"));
  const QCommandLineOption dutOption(QStringLiteral("dut"), QStringLiteral("The pack the records name."),
                                     QStringLiteral("TEXT"));
  const QCommandLineOption stationOption(QStringLiteral("station"),
                                         QStringLiteral("The test station (default: the host name)."),
                                         QStringLiteral("TEXT"));
  const QCommandLineOption operatorOption(QStringLiteral("operator"),
                                          QStringLiteral("The operator (default: the user name)."),
                                          QStringLiteral("TEXT"));
  parser.addOptions({gaugeOption, addressOption, traceOption, traceBusOption, screenshotOption, listOption,
                     recordsOption, noRecordsOption, uploadOption, dutOption, stationOption, operatorOption});
  if (!parser.parse(arguments)) return Usage(parser.errorText());
  if (!parser.positionalArguments().isEmpty()) {
    return Usage(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  }
  std::string error;
  const std::string addressText = parser.value(addressOption).toStdString();
  const std::optional<kv::GaugeChoice> gauge =
      kv::ParseGaugeChoice(parser.value(gaugeOption).toStdString(),
                           parser.isSet(addressOption) ? std::optional<std::string_view>(addressText) : std::nullopt,
                           &error);
  if (!gauge) return Usage(QString::fromStdString(error));
  const QString screenshot = parser.value(screenshotOption);
  if (parser.isSet(screenshotOption) && screenshot.isEmpty()) {
    return Usage(QStringLiteral("--screenshot: a file name is needed"));
  }
  if (parser.isSet(recordsOption) && parser.isSet(noRecordsOption)) {
    return Usage(QStringLiteral("--records and --no-records exclude each other"));
  }
  if (parser.isSet(recordsOption) && parser.value(recordsOption).isEmpty()) {
    return Usage(QStringLiteral("--records: a path is needed"));
  }
  if (parser.isSet(uploadOption) && parser.isSet(noRecordsOption)) {
    return Usage(QStringLiteral("--upload needs records (not --no-records)"));
  }
  if (parser.isSet(traceOption) && parser.value(traceOption).isEmpty()) {
    return Usage(QStringLiteral("--trace: a file name or '-' is needed"));
  }
  if (parser.isSet(traceBusOption) && (!parser.isSet(traceOption) || gauge->kind != kv::GaugeChoice::Kind::I2c)) {
    return Usage(QStringLiteral("--trace-bus needs --trace and --gauge i2c:/dev/i2c-N"));
  }

  const bool window = !parser.isSet(helpOption) && !parser.isSet(versionOption) && !parser.isSet(listOption);
  if (window) {
    std::optional<std::string> platform;
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::strcmp(argv[i], "-platform") == 0) platform = argv[i + 1];
    }
    const auto environment = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
    // Qt would abort without a display; the operator hears why and where to go instead.
    if (!kv::DisplayAvailable(environment, platform)) {
      std::cerr << "tessaro: " << kv::kNoDisplayMessage << '\n';
      return kExitFailure;
    }
  }
  std::unique_ptr<QCoreApplication> app;
  if (window) {
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Tessaro"));
  QCoreApplication::setOrganizationName(QStringLiteral("kv61730cal"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kv::kVersionText));
  if (parser.isSet(helpOption)) parser.showHelp(0);
  if (parser.isSet(versionOption)) parser.showVersion();

  const QString pluginDir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("plugins"));
  if (parser.isSet(listOption)) {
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

  QApplication::setStyle(QStringLiteral("Fusion"));

  std::ofstream traceFile;
  std::ostream* trace = nullptr;
  QString traceName;
  if (parser.isSet(traceOption)) {
    const std::string path = parser.value(traceOption).toStdString();
    traceName = QString::fromStdString(path);
    if (path == "-") {
      trace = &std::cout;
    } else {
      traceFile.open(path);
      if (!traceFile) {
        std::cerr << "tessaro: cannot open trace " << path << ": " << std::strerror(errno) << '\n';
        return kExitFailure;
      }
      trace = &traceFile;
    }
  }

  std::optional<kv::Adapter> adapter = kv::OpenAdapter(*gauge, &error);
  if (!adapter) {
    std::cerr << "tessaro: " << error << '\n';
    return kExitFailure;
  }
  for (const std::string& note : adapter->notes) std::cerr << "tessaro: " << note << '\n';

  kv::HostOptions options;
  options.pluginDir = pluginDir;
  {
    std::vector<std::string> problems;
    options.instruments = kv::instruments::InstrumentSettings(
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("Tessaro.ini")).toStdString(),
        &problems);
    for (const auto& problem : problems) std::cerr << "tessaro: note: " << problem << '\n';
  }
  options.screenshotPath = screenshot;
  options.trace = trace;
  options.traceName = traceName;
  options.traceBus = parser.isSet(traceBusOption);
  options.address = gauge->address;
  options.dut = parser.value(dutOption);
  // A screenshot run leaves no layout behind.
  if (screenshot.isEmpty()) options.settingsFile = QSettings().fileName();
  // A screenshot run records nothing unless told where.
  options.records.enabled =
      !parser.isSet(noRecordsOption) && (screenshot.isEmpty() || parser.isSet(recordsOption));
  if (options.records.enabled) {
    options.records.path = parser.value(recordsOption).toStdString();
    options.records.uploadUrl = parser.value(uploadOption).toStdString();
#if defined(KV_RECORDS_POSTGRESQL)
    if (!parser.isSet(uploadOption)) {
      options.records.uploadUrl = kv::records::UploadSetting(
          QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("Tessaro.ini")).toStdString());
    }
#endif
    options.records.meta.dut = parser.value(dutOption).toStdString();
    options.records.meta.station =
        parser.isSet(stationOption) ? parser.value(stationOption).toStdString() : kv::StationName();
    options.records.meta.operator_ =
        parser.isSet(operatorOption) ? parser.value(operatorOption).toStdString() : kv::OperatorName();
    options.records.meta.gauge = kv::GaugeName(*gauge);
    options.records.meta.software = std::string("tessaro ") + kv::kVersionText;
  }
  kv::MainWindow host(std::move(options), *gauge, std::move(*adapter));
  const kv::SignalRelay relay([&host](int signal) { host.RequestClose(signal); });
  if (!host.loadError().isEmpty()) {
    std::cerr << "tessaro: " << host.loadError().toStdString() << '\n';
    if (!screenshot.isEmpty()) return kExitFailure;
    QTimer::singleShot(0, &host, [&host] {
      QMessageBox::critical(&host, QStringLiteral("Tessaro"), host.loadError());
    });
  }
  host.show();
  const int status = QApplication::exec();
  if (!host.traceError().isEmpty()) std::cerr << "tessaro: " << host.traceError().toStdString() << '\n';
  return status != 0 ? status : host.exitStatus();
}
