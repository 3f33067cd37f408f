// Steps read line by line from a file or from the controlling program (--steps): reading the lines,
// splitting a line into words, and making it one checked step.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/panel.h"
#include "steps.h"

namespace kv::nbcal {

// A step line longer than this is refused without being kept.
inline constexpr std::size_t kMaxStepLineBytes = 64 * 1024;

// Splits a step line into words as a shell would, without expansions: blanks (space, tab) separate;
// '…' groups literally; "…" groups, with \" and \\ inside; quoted and plain parts next to each other
// join. False on an unterminated quote, with the reason in *error.
bool SplitStepLine(std::string_view line, std::vector<std::string>* words, std::string* error);

// A line made into one step, checked as a step on the command line is. Blank lines and lines whose
// first non-blank character is '#' are skipped.
struct LineStep {
  bool skip = false;
  std::optional<Step> step;
  std::string error;  // neither skipped nor a step: why
};
LineStep StepFromLine(std::string_view line, const std::vector<Control>& controls, bool simulated);

// Lines from a descriptor. A wait for input also ends when `wakeFd` (the signal pipe; -1: none)
// becomes readable, so a signal while the run waits for its next step acts at once.
class StepLineReader {
 public:
  // CutOff: input ended inside a line (only when line ends are required); the line is in *line.
  enum class Result { Line, TooLong, End, Interrupted, Failed, CutOff };

  // With `lineEndRequired`, a last line without its end is CutOff (a controller that died while
  // writing it); otherwise it counts as a line.
  StepLineReader(int fd, int wakeFd, bool lineEndRequired = false)
      : fd_(fd), wakeFd_(wakeFd), lineEndRequired_(lineEndRequired) {}
  // The next line without its end ("\n" or "\r\n").
  Result Next(std::string* line);
  // errno of a failed read.
  int error() const { return error_; }

 private:
  bool WaitForInput();

  int fd_;
  int wakeFd_;
  bool lineEndRequired_;
  int error_ = 0;
  bool ended_ = false;
  bool discarding_ = false;  // inside a line that was too long, up to its end
  std::string buffer_;
};

}  // namespace kv::nbcal
