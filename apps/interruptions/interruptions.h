// SIGINT, SIGTERM and SIGHUP during a headless program's work with the gauge (nbcal's run, calrec's
// restore): caught and recorded, so the running operation ends as it would without them and the
// program stops before the next; SIGPIPE is ignored, so a reader that went away shows as a write
// error instead of killing the program half-way.
#pragma once

namespace kv {

class Interruptions {
 public:
  // Installs the handlers; the previous dispositions come back when it goes. One at a time.
  // `program` starts the line said during an operation ("nbcal: SIGINT: finishing ...").
  explicit Interruptions(const char* program = "nbcal");
  ~Interruptions();
  Interruptions(const Interruptions&) = delete;
  Interruptions& operator=(const Interruptions&) = delete;

  // The first signal caught, 0 while none.
  int Caught() const;
  // Readable once a signal has been caught, for waits that poll() (a self-pipe).
  int WakeDescriptor() const;

  // While an operation runs, a signal is answered on standard error: the operation is being finished.
  class Busy {
   public:
    Busy();
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
  };
};

// "SIGINT" for SIGINT; "signal N" for a signal without a name here.
const char* SignalText(int signal);

}  // namespace kv
