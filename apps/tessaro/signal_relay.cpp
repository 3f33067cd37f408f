// Signals through a self-pipe.
#include "signal_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace kv {

namespace {

// The signals given the relay's handler here and set back to their default action in the
// destructor.
constexpr std::array kRelayedSignals = {SIGINT, SIGTERM, SIGHUP};
// The pipe is file-scope and shared by every SignalRelay: the constructor creates it only while
// the read end is still -1, so any later relay reuses the first pipe.
int pipeEnds[2] = {-1, -1};  // read, write; the handler may only touch async-signal-safe state

// Runs inside the signal handler. It writes the signal's number as one byte and restores errno, so
// the interrupted code sees its own value. The write end is nonblocking, so when the pipe is full
// the write fails instead of blocking.
extern "C" void WriteSignalToPipe(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalRelay::SignalRelay(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  std::signal(SIGPIPE, SIG_IGN);
  // If pipe2 fails, no notifier and no handlers are installed, and the signals keep their earlier
  // action.
  if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalRelay::Drain);
  struct sigaction action {};
  action.sa_handler = WriteSignalToPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kRelayedSignals) sigaction(signal, &action, nullptr);
}

SignalRelay::~SignalRelay() {
  for (int signal : kRelayedSignals) std::signal(signal, SIG_DFL);
}

// Reads until read stops returning one byte, which on the empty nonblocking pipe is EAGAIN. It
// calls onSignal_ once per byte, so two signals queued before the loop wakes give two calls.
void SignalRelay::Drain() {
  unsigned char byte = 0;
  while (::read(pipeEnds[0], &byte, 1) == 1) onSignal_(byte);
}

}  // namespace kv
