// tessaro: the host application. It owns the SMBus adapter and shows the calibration control in a tab.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "control_catalog.h"
#include "gauge_choice.h"
#include "main_window.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Usage(const QString& message) {
  std::cerr << "tessaro: " << message.toStdString() << "\nTry 'tessaro --help'.\n";
  return kExitUsage;
}

// Listing the installed controls needs no display.
bool ListOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list-controls") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<QCoreApplication> app;
  if (ListOnly(argc, argv)) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<QApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Tessaro"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Host application for the kv61730 calibration control."));
  parser.addHelpOption();
  const QCommandLineOption gaugeOption(
      QStringLiteral("gauge"),
      QStringLiteral("The gauge: sim (default), sim:FILE (a scenario file) or i2c:/dev/i2c-N."),
      QStringLiteral("GAUGE"), QStringLiteral("sim"));
  const QCommandLineOption traceOption(
      QStringLiteral("trace"), QStringLiteral("Write every host-link transfer to FILE ('-' = standard output)."),
      QStringLiteral("FILE"));
  const QCommandLineOption screenshotOption(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a PNG of the window to FILE once start-up has finished, then exit. Message boxes "
                     "are written to standard error and closed."),
      QStringLiteral("FILE"));
  const QCommandLineOption listOption(
      QStringLiteral("list-controls"),
      QStringLiteral("List the controls installed in plugins/ with their identity (nothing is loaded), then exit."));
  parser.addOptions({gaugeOption, traceOption, screenshotOption, listOption});
  if (!parser.parse(QCoreApplication::arguments())) return Usage(parser.errorText());
  if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
  if (!parser.positionalArguments().isEmpty()) {
    return Usage(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
  }

  const QString pluginDir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("plugins"));
  if (parser.isSet(listOption)) {
    const QList<kv::ControlEntry> controls = kv::ListControls(pluginDir);
    for (const kv::ControlEntry& entry : controls) {
      std::cout << QDir(pluginDir).relativeFilePath(entry.file).toStdString() << ": "
                << kv::DescribeControl(entry).toStdString() << '\n';
    }
    if (controls.isEmpty()) {
      std::cerr << "tessaro: no controls installed in " << pluginDir.toStdString() << '\n';
      return kExitFailure;
    }
    return 0;
  }

  QApplication::setStyle(QStringLiteral("Fusion"));
  std::string error;
  const std::optional<kv::GaugeChoice> gauge = kv::ParseGaugeChoice(parser.value(gaugeOption).toStdString(), &error);
  if (!gauge) return Usage(QString::fromStdString(error));

  std::ofstream traceFile;
  std::ostream* trace = nullptr;
  if (parser.isSet(traceOption)) {
    const std::string path = parser.value(traceOption).toStdString();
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

  const QString screenshot = parser.value(screenshotOption);
  kv::MainWindow window(kv::HostOptions{pluginDir, screenshot, trace}, *gauge, std::move(*adapter));
  if (!window.loadError().isEmpty()) {
    std::cerr << "tessaro: " << window.loadError().toStdString() << '\n';
    if (!screenshot.isEmpty()) return kExitFailure;
    QTimer::singleShot(0, &window, [&window] {
      QMessageBox::critical(&window, QStringLiteral("Tessaro"), window.loadError());
    });
  }
  window.show();
  return QApplication::exec();
}
