// SIGINT, SIGTERM and SIGHUP turned into events of Qt's loop (a self-pipe read by a socket
// notifier), so the window decides when to close: never in the middle of a gauge conversation.
// SIGPIPE is ignored: a closed trace pipe is a write error the window reports, not a death.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace kv {

class SignalRelay : public QObject {
 public:
  // Installs the handlers; `onSignal` receives each signal's number from the event loop.
  explicit SignalRelay(std::function<void(int)> onSignal, QObject* parent = nullptr);
  ~SignalRelay() override;
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

 private:
  void Drain();

  std::function<void(int)> onSignal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kv
