// Tessaro's main window.
#include "main_window.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <iostream>

#include "bench_panel.h"
#include "control_catalog.h"
#include "smbus/i2c_dev_link.h"

namespace kv {

namespace {

constexpr int kStatusRefreshMs = 250;
constexpr int kUnattendedCheckMs = 50;
const char* const kModuleFile = "libkv61730cal.so";
const char* const kTitle = "Tessaro";

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

MainWindow::MainWindow(HostOptions options, GaugeChoice gauge, Adapter adapter)
    : options_(std::move(options)), gauge_(std::move(gauge)), form_(std::make_shared<HostForm>(std::move(adapter))) {
  setWindowTitle(QString::fromUtf8(kTitle));
  tabs_ = new QTabWidget(this);
  tabs_->setDocumentMode(false);
  setCentralWidget(tabs_);

  benchDock_ = new QDockWidget(QStringLiteral("Bench"), this);
  benchDock_->setObjectName(QStringLiteral("benchDock"));
  benchDock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetClosable);
  bench_ = new BenchPanel(benchDock_);
  benchDock_->setWidget(bench_);
  addDockWidget(Qt::RightDockWidgetArea, benchDock_);
  bench_->SetGauge(form_->adapter().simulated);
  benchDock_->setVisible(form_->adapter().simulated != nullptr);

  BuildMenus();
  BuildStatusBar();
  LoadControl();
  MarkAdapter();
  UpdateStatus();

  if (!options_.screenshotPath.isEmpty()) {
    // Nobody is there to close a box: each one is written to standard error and closed.
    connect(&unattendedTimer_, &QTimer::timeout, this, &MainWindow::CloseUnattendedBoxes);
    unattendedTimer_.start(kUnattendedCheckMs);
  }
}

MainWindow::~MainWindow() {
  if (hosted_) hosted_->view()->removeEventFilter(this);
  hosted_.reset();
}

void MainWindow::LoadControl() {
  loader_.setFileName(QDir(options_.pluginDir).absoluteFilePath(QString::fromUtf8(kModuleFile)));
  QObject* instance = loader_.instance();
  if (instance == nullptr) {
    loadError_ = QStringLiteral("Cannot load the calibration control: %1").arg(loader_.errorString());
  } else if ((plugin_ = qobject_cast<ControlPlugin*>(instance)) == nullptr) {
    loadError_ = QStringLiteral("Cannot load the calibration control: %1 does not offer it").arg(loader_.fileName());
  }
  if (plugin_ == nullptr) {
    auto* label = new QLabel(loadError_, tabs_);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    tabs_->addTab(label, QStringLiteral("Control"));
    return;
  }

  auto* area = new QScrollArea(tabs_);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(false);
  area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  sinceCreated_.start();
  hosted_ = plugin_->CreateControl(area, nullptr, nullptr);
  QWidget* view = hosted_->view();
  area->setWidget(view);
  // Around the panel, the page continues in the panel's own colour.
  QPalette palette = area->palette();
  palette.setColor(QPalette::Window, view->palette().color(QPalette::Window));
  area->setPalette(palette);
  area->viewport()->setPalette(palette);
  area->viewport()->setAutoFillBackground(true);
  area->setMinimumSize(view->size());
  tabs_->addTab(area, FromStd(hosted_->control().Caption()));
  if (options_.trace != nullptr) {
    form_->SetTrace(options_.trace, [this] { return static_cast<double>(sinceCreated_.nsecsElapsed()) / 1e9; });
  }
  view->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A Show that the program raised (not the window system restoring a minimised window).
  if (hosted_ && watched == hosted_->view() && event->type() == QEvent::Show && !event->spontaneous()) {
    QTimer::singleShot(0, this, &MainWindow::ShowControl);
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (hosted_ && hosted_->control().Busy()) {
    event->ignore();
    statusBar()->showMessage(QStringLiteral("The control is working with the gauge: close Tessaro when it has finished."),
                             5000);
    return;
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::ShowControl() {
  if (!hosted_) return;
  if (hosted_->control().Busy()) return;  // already in the middle of its work with the gauge
  hosted_->control().AttachToHost(form_);
  UpdateStatus();
  if (!options_.screenshotPath.isEmpty() && !screenshotTaken_) {
    screenshotTaken_ = true;
    QTimer::singleShot(0, this, &MainWindow::SaveScreenshot);
  }
}

void MainWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("E&xit"), QKeySequence::Quit, this, &QWidget::close);

  QMenu* adapter = menuBar()->addMenu(QStringLiteral("&Adapter"));
  adapterGroup_ = new QActionGroup(this);
  simulatedAction_ = adapter->addAction(QStringLiteral("&Simulated gauge"), this, [this] { SwitchAdapter({}); });
  scenarioAction_ = adapter->addAction(QStringLiteral("Simulated gauge from s&cenario..."), this,
                                       &MainWindow::ChooseScenario);
  busAction_ = adapter->addAction(QStringLiteral("&I2C bus..."), this, &MainWindow::ChooseBus);
  for (QAction* action : {simulatedAction_, scenarioAction_, busAction_}) {
    action->setCheckable(true);
    adapterGroup_->addAction(action);
  }

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  QAction* bench = benchDock_->toggleViewAction();
  bench->setText(QStringLiteral("&Bench"));
  view->addAction(bench);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("&Installed controls..."), this, &MainWindow::ShowInstalledControls);
  help->addAction(QStringLiteral("&About Tessaro"), this, [this] {
    QMessageBox::about(this, QStringLiteral("About Tessaro"),
                       QStringLiteral("Tessaro hosts the kv61730 calibration control and the SMBus adapter it "
                                      "drives: a simulated gauge or a Linux I2C bus."));
  });
}

void MainWindow::BuildStatusBar() {
  adapterLabel_ = new QLabel(this);
  transfersLabel_ = new QLabel(this);
  errorLabel_ = new QLabel(this);
  adapterLabel_->setObjectName(QStringLiteral("adapterStatus"));
  transfersLabel_->setObjectName(QStringLiteral("transfersStatus"));
  errorLabel_->setObjectName(QStringLiteral("errorStatus"));
  statusBar()->addWidget(adapterLabel_);
  statusBar()->addWidget(transfersLabel_);
  statusBar()->addWidget(errorLabel_, 1);
  connect(&statusTimer_, &QTimer::timeout, this, &MainWindow::UpdateStatus);
  statusTimer_.start(kStatusRefreshMs);
}

void MainWindow::UpdateStatus() {
  adapterLabel_->setText(FromStd(form_->adapter().description));
  transfersLabel_->setText(QStringLiteral("Transfers: %1").arg(form_->transfers()));
  if (form_->lastError() == 0) {
    errorLabel_->setText(QStringLiteral("Last error: none"));
  } else {
    errorLabel_->setText(QStringLiteral("Last error: %1 in %2")
                             .arg(FromStd(DescribeCode(form_->lastError())), FromStd(form_->lastFailedTransfer())));
  }
}

void MainWindow::MarkAdapter() {
  QAction* current = gauge_.kind == GaugeChoice::Kind::I2c ? busAction_
                     : gauge_.path.empty()               ? simulatedAction_
                                                         : scenarioAction_;
  current->setChecked(true);
}

void MainWindow::SwitchAdapter(const GaugeChoice& choice) {
  if (hosted_ && hosted_->control().Busy()) {
    statusBar()->showMessage(QStringLiteral("The control is working with the gauge: change the adapter when it has finished."),
                             5000);
    MarkAdapter();
    return;
  }
  std::string error;
  std::optional<Adapter> adapter = OpenAdapter(choice, &error);
  if (!adapter) {
    QMessageBox::warning(this, QString::fromUtf8(kTitle), FromStd(error));
    MarkAdapter();
    return;
  }
  gauge_ = choice;
  form_->SetAdapter(std::move(*adapter));
  bench_->SetGauge(form_->adapter().simulated);
  benchDock_->setVisible(form_->adapter().simulated != nullptr);
  MarkAdapter();
  UpdateStatus();
  // Shown again on the new gauge: the control identifies and configures it afresh.
  if (hosted_ && hosted_->view()->isVisible()) ShowControl();
}

void MainWindow::ChooseScenario() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Simulated gauge from scenario"),
                                                    QString(), QStringLiteral("Scenario files (*.ini);;All files (*)"));
  if (path.isEmpty()) {
    MarkAdapter();
    return;
  }
  SwitchAdapter({GaugeChoice::Kind::Simulated, path.toStdString()});
}

void MainWindow::ChooseBus() {
  QStringList buses;
  for (const QString& name : QDir(QStringLiteral("/dev")).entryList({QStringLiteral("i2c-*")}, QDir::System))
    buses.append(QStringLiteral("/dev/") + name);
  if (buses.isEmpty()) buses.append(QStringLiteral("/dev/i2c-0"));
  bool ok = false;
  const QString path = QInputDialog::getItem(this, QStringLiteral("I2C bus"),
                                             QStringLiteral("The i2c-dev node of the adapter the gauge is on:"), buses,
                                             0, true, &ok);
  if (!ok || path.isEmpty()) {
    MarkAdapter();
    return;
  }
  SwitchAdapter({GaugeChoice::Kind::I2c, path.toStdString()});
}

void MainWindow::ShowInstalledControls() {
  QStringList lines;
  for (const ControlEntry& entry : ListControls(options_.pluginDir))
    lines.append(QDir(options_.pluginDir).relativeFilePath(entry.file) + QStringLiteral(": ") + DescribeControl(entry));
  if (lines.isEmpty()) lines.append(QStringLiteral("No controls are installed in %1.").arg(options_.pluginDir));
  QMessageBox::information(this, QStringLiteral("Installed controls"), lines.join(QLatin1Char('\n')));
}

void MainWindow::CloseUnattendedBoxes() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr) return;
  std::cerr << "tessaro: " << box->windowTitle().toStdString() << ": " << box->text().toStdString() << '\n';
  if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
    ok->click();
  } else {
    box->reject();
  }
}

void MainWindow::SaveScreenshot() {
  const bool saved = grab().save(options_.screenshotPath, "PNG");
  if (!saved) std::cerr << "tessaro: cannot write screenshot " << options_.screenshotPath.toStdString() << '\n';
  QCoreApplication::exit(saved ? 0 : 1);
}

}  // namespace kv
