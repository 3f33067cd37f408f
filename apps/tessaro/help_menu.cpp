// The Help menu.
#include "help_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenuBar>
#include <QStringList>

#include "control_catalog.h"
#include "host_dialogs.h"

namespace kv {

namespace {

// One line per control ListControls finds, with its file relative to the plugin folder and its
// description; an empty folder yields a single line that names it.
void ShowInstalledControls(QWidget* window, const QString& pluginDir) {
  QStringList lines;
  for (const ControlEntry& entry : ListControls(pluginDir))
    lines.append(QDir(pluginDir).relativeFilePath(entry.file) + QStringLiteral(": ") + DescribeControl(entry));
  if (lines.isEmpty()) lines.append(QStringLiteral("No controls are installed in %1.").arg(pluginDir));
  OpenHostBox(window, QMessageBox::Information, QStringLiteral("Installed controls"), lines.join(QLatin1Char('\n')));
}

// The version comes from QCoreApplication::applicationVersion, so it shows whatever the
// application set there.
void ShowAbout(QWidget* window) {
  OpenHostBox(window, QMessageBox::Information, QStringLiteral("About Tessaro"),
              QStringLiteral("Tessaro %1\n\nTessaro hosts the kv61730 calibration control and the SMBus "
                             "adapter it drives: a simulated gauge or a Linux I2C bus.\n\n"
                             "License GPL-3.0-or-later.")
                  .arg(QCoreApplication::applicationVersion()));
}

}  // namespace

// The window is the context object of both actions, so Qt disconnects them when it goes; pluginDir
// is captured by value for later clicks.
void AddHelpMenu(QMenuBar* bar, QWidget* window, const QString& pluginDir) {
  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("&Installed controls..."), window,
                  [window, pluginDir] { ShowInstalledControls(window, pluginDir); });
  help->addAction(QStringLiteral("&About Tessaro"), window, [window] { ShowAbout(window); })
      ->setObjectName(QStringLiteral("about"));
}

}  // namespace kv
