// Tessaro's main window: the control's tab, the adapter menu, the bench panel and the bus status.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPluginLoader>
#include <QTimer>
#include <memory>
#include <ostream>

#include "gauge_choice.h"
#include "host_form.h"
#include "view/control_plugin.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QLabel;
class QTabWidget;

namespace kv {

class BenchPanel;

struct HostOptions {
  QString pluginDir;       // where the control module lies
  QString screenshotPath;  // non-empty: save the window there once start-up has finished, then quit
  std::ostream* trace = nullptr;
};

class MainWindow : public QMainWindow {
 public:
  MainWindow(HostOptions options, GaugeChoice gauge, Adapter adapter);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Why the control could not be loaded; empty when it was.
  const QString& loadError() const { return loadError_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Refused while the control is in the middle of its work with the gauge (a data-flash
  // row half written is worse than a window that stays a few seconds longer).
  void closeEvent(QCloseEvent* event) override;

 private:
  void LoadControl();
  void BuildMenus();
  void BuildStatusBar();
  // The container's Show: the control takes the host form and runs its start-up.
  void ShowControl();
  void SwitchAdapter(const GaugeChoice& choice);
  void ChooseScenario();
  void ChooseBus();
  void ShowInstalledControls();
  void UpdateStatus();
  void MarkAdapter();
  void CloseUnattendedBoxes();
  void SaveScreenshot();

  HostOptions options_;
  GaugeChoice gauge_;
  std::shared_ptr<HostForm> form_;
  QPluginLoader loader_;
  ControlPlugin* plugin_ = nullptr;
  QString loadError_;
  QElapsedTimer sinceCreated_;

  QTabWidget* tabs_ = nullptr;
  QDockWidget* benchDock_ = nullptr;
  BenchPanel* bench_ = nullptr;
  QLabel* adapterLabel_ = nullptr;
  QLabel* transfersLabel_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QActionGroup* adapterGroup_ = nullptr;
  QAction* simulatedAction_ = nullptr;
  QAction* scenarioAction_ = nullptr;
  QAction* busAction_ = nullptr;
  QTimer statusTimer_;
  QTimer unattendedTimer_;
  bool screenshotTaken_ = false;

  std::unique_ptr<HostedControl> hosted_;  // last member: its view goes before the window's widgets
};

}  // namespace kv
