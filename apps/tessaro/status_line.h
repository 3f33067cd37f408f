// The window's status line: the operation and its progress, the pack, the adapter, the
// transfers, the last error, the records and a drift warning, each a permanent status-bar widget;
// left of them the bar's message area, always wide enough for the window's notes.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

class QLabel;
class QProgressBar;
class QStatusBar;
class QWidget;

namespace kv {

class ElidedLabel;

class StatusLine {
 public:
  // What the line shows after each change.
  struct View {
    QString state;          // "Idle", "Calibrating CC offset, 3.1 s of ~6.8 s", ...
    bool running = false;   // an operation runs: the progress bar shows
    // The share of the expected time gone (0..1); none while a box waits for the operator,
    // whose time is not the gauge's: the bar then keeps its place.
    std::optional<double> progress;
    QString dut;            // empty: none named
    QString adapter;        // the adapter, the gauge's address and identity
    std::uint64_t transfers = 0;
    QString error;          // the whole error text ("Last error: none", ...)
  };

  // The widgets are the window's (`owner`) and stand in `bar`.
  StatusLine(QStatusBar* bar, QWidget* owner);

  void Show(const View& view);
  void SetRecordsOn(const QString& path);
  // The records cannot be kept; false when that has been said already.
  bool SetRecordsFailed(const QString& why);
  // The station's newest records break a run rule: the rules broken in the tooltip.
  void ShowDrift(const QString& rules);

 private:
  ElidedLabel* state_ = nullptr;
  QProgressBar* progress_ = nullptr;
  ElidedLabel* dut_ = nullptr;
  ElidedLabel* adapter_ = nullptr;
  QLabel* transfers_ = nullptr;
  ElidedLabel* error_ = nullptr;
  QLabel* records_ = nullptr;
  QLabel* drift_ = nullptr;
};

}  // namespace kv
