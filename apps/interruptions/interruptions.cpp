// The signal handlers only record the signal, wake the self-pipe and, during an operation, write one
// fixed line to standard error: all async-signal-safe.
#include "interruptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

// The order fixes the indices of gPrevious and of the first three gFinishing lines.
constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gCaught = 0;
volatile std::sig_atomic_t gBusy = 0;
// Both ends are -1 while no pipe is open, and the handler writes only when the write end is open.
int gWake[2] = {-1, -1};

struct sigaction gPrevious[3];
struct sigaction gPreviousPipe;

// The line said during an operation, per signal, composed before any handler runs.
constexpr std::size_t kLineSize = 96;
// Three lines for the caught signals and a fourth without a signal name. snprintf cuts each to 95
// characters plus its terminator.
char gFinishing[4][kLineSize] = {};

void ComposeLines(const char* program) {
  const char* names[] = {"SIGINT: ", "SIGTERM: ", "SIGHUP: ", ""};
  for (std::size_t i = 0; i < 4; ++i) {
    std::snprintf(gFinishing[i], kLineSize, "%s: %sfinishing the running operation, then stopping\n", program,
                  names[i]);
  }
}

const char* FinishingLine(int signal) {
  switch (signal) {
    case SIGINT: return gFinishing[0];
    case SIGTERM: return gFinishing[1];
    case SIGHUP: return gFinishing[2];
    default: return gFinishing[3];
  }
}

void OnSignal(int signal) {
  // write may change errno, and the interrupted code may be about to read it.
  const int savedErrno = errno;
  if (gCaught == 0) gCaught = signal;
  if (gWake[1] >= 0) {
    const char byte = 1;
    // The pipe is non-blocking, so a full pipe drops the byte rather than stalling the handler;
    // one unread byte already keeps it readable.
    [[maybe_unused]] const auto n = write(gWake[1], &byte, 1);
  }
  if (gBusy != 0) {
    const char* line = FinishingLine(signal);
    [[maybe_unused]] const auto n = write(STDERR_FILENO, line, std::strlen(line));
  }
  errno = savedErrno;
}

}  // namespace

Interruptions::Interruptions(const char* program) {
  ComposeLines(program);
  // Reset so a new instance does not report a signal caught under an earlier one.
  gCaught = 0;
  gBusy = 0;
  if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the signal pipe");
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  // The other caught signals are blocked while a handler runs. SA_RESTART resumes interrupted
  // system calls instead of failing them with EINTR.
  for (const int s : kCaughtSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) sigaction(kCaughtSignals[i], &action, &gPrevious[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &gPreviousPipe);
}

Interruptions::~Interruptions() {
  // The handlers are removed before the pipe closes, so none of them writes to a closed
  // descriptor.
  for (std::size_t i = 0; i < std::size(kCaughtSignals); ++i) sigaction(kCaughtSignals[i], &gPrevious[i], nullptr);
  sigaction(SIGPIPE, &gPreviousPipe, nullptr);
  close(gWake[0]);
  close(gWake[1]);
  gWake[0] = gWake[1] = -1;
}

int Interruptions::Caught() const { return gCaught; }

int Interruptions::WakeDescriptor() const { return gWake[0]; }

Interruptions::Busy::Busy() { gBusy = 1; }
Interruptions::Busy::~Busy() { gBusy = 0; }

const char* SignalText(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

}  // namespace kv
