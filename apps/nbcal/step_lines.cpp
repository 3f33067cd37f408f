// Step lines: a bounded reader that also wakes for signals, a small word splitter, and the checks a
// command-line step gets.
#include "step_lines.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "driver.h"
#include "formats/utf8_text.h"

namespace kv::nbcal {

namespace {

// Only space and tab separate words. TextProblem has already refused every other control
// character, so no other whitespace can reach the splitter.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Well-formed UTF-8 without control characters (a tab apart): what a step line may hold.
std::string TextProblem(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto lead = static_cast<unsigned char>(line[i]);
    // Control bytes are only tested at the start of each sequence. The continuation bytes of a
    // multi-byte sequence are 0x80 or above, so they can never be controls. DEL (0x7F) is refused
    // along with bytes below 0x20, except tab.
    if ((lead < 0x20 && lead != '\t') || lead == 0x7F) return "the line holds a control character";
    const std::size_t length = Utf8SequenceLength(line.substr(i));
    // A length of 0 from Utf8SequenceLength is taken as a malformed sequence. The scan stops at
    // the first one found.
    if (length == 0) return "the line is not UTF-8 text";
    i += length;
  }
  return {};
}

}  // namespace

bool SplitStepLine(std::string_view line, std::vector<std::string>* words, std::string* error) {
  // The output is cleared first, so a caller can reuse one vector. After an error it may hold the
  // words split before the bad quote.
  words->clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    while (i < line.size() && !IsBlank(line[i])) {
      const char c = line[i++];
      // Inside single quotes everything up to the next ' is copied as it stands, backslashes
      // included. For example, a'b c'"d" becomes the single word "ab cd".
      if (c == '\'') {
        const auto end = line.find('\'', i);
        if (end == std::string_view::npos) {
          *error = "unterminated ' quote";
          return false;
        }
        word.append(line.substr(i, end - i));
        i = end + 1;
      } else if (c == '"') {
        bool closed = false;
        while (i < line.size()) {
          const char d = line[i++];
          if (d == '"') {
            closed = true;
            break;
          }
          if (d == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
            word += line[i++];
          } else {
            word += d;
          }
        }
        if (!closed) {
          *error = "unterminated \" quote";
          return false;
        }
      } else {
        word += c;
      }
    }
    // A word is pushed once any non-blank character has been seen, so '' or "" alone yields one
    // empty word.
    words->push_back(std::move(word));
  }
  return true;
}

LineStep StepFromLine(std::string_view line, const std::vector<Control>& controls, bool simulated) {
  LineStep result;
  // The text check comes first, so even a comment line must be valid UTF-8 without control
  // characters.
  if (auto problem = TextProblem(line); !problem.empty()) {
    result.error = problem;
    return result;
  }
  std::size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  // '#' only starts a comment as the first non-blank character. Later in the line it is an
  // ordinary character of a word.
  if (first == line.size() || line[first] == '#') {
    result.skip = true;
    return result;
  }
  std::vector<std::string> words;
  if (!SplitStepLine(line, &words, &result.error)) return result;
  StepList list = ParseSteps(words);
  if (!list.error.empty()) {
    result.error = list.error;
    return result;
  }
  // A line such as "show tick" parses cleanly into two steps and is refused here with "holds 2".
  if (list.steps.size() != 1) {
    result.error = "one step per line (this line holds " + std::to_string(list.steps.size()) + ")";
    return result;
  }
  if (auto why = CheckStepsForGauge(list.steps, simulated); !why.empty()) {
    result.error = why;
    return result;
  }
  if (auto why = CheckControls(list.steps, controls); !why.empty()) {
    result.error = why;
    return result;
  }
  result.step = std::move(list.steps.front());
  return result;
}

bool StepLineReader::WaitForInput() {
  // Without a wake descriptor, nothing is polled and the read that follows blocks on its own.
  if (wakeFd_ < 0) return true;
  for (;;) {
    std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
    const int ready = poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // let the read tell what is wrong
    }
    // The wake descriptor is tested before the input, so a pending signal wins even when a line is
    // also ready.
    if ((fds[1].revents & POLLIN) != 0) return false;
    // Any event on the input counts, including hang-up or error, so the read that follows reports
    // end of input or the errno.
    if (fds[0].revents != 0) return true;
  }
}

StepLineReader::Result StepLineReader::Next(std::string* line) {
  for (;;) {
    // A complete line already buffered is handed out before anything more is read. One read can
    // bring several lines, and they come out one per call.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      // end > kMaxStepLineBytes catches a long line that arrived together with its newline. A line
      // of exactly kMaxStepLineBytes bytes, counting any '\r', is still taken.
      const bool wasDiscarding = discarding_ || end > kMaxStepLineBytes;
      discarding_ = false;
      std::string taken = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      // The tail of an overlong line is dropped together with its newline, and TooLong is returned
      // only once for that line.
      if (wasDiscarding) return Result::TooLong;
      if (!taken.empty() && taken.back() == '\r') taken.pop_back();
      *line = std::move(taken);
      return Result::Line;
    }
    if (buffer_.size() > kMaxStepLineBytes) {
      // The partial line is thrown away instead of kept, so memory stays near the limit. For
      // example, 70000 bytes without a newline are cleared once they pass 65536, and the rest is
      // skipped up to the next newline.
      buffer_.clear();
      discarding_ = true;
    }
    if (ended_) {
      if (discarding_ || buffer_.size() > kMaxStepLineBytes) {
        discarding_ = false;
        buffer_.clear();
        return Result::TooLong;
      }
      if (buffer_.empty()) return Result::End;
      *line = std::move(buffer_);
      buffer_.clear();
      // The cut-off text is handed back as read, without the '\r' stripped.
      if (lineEndRequired_) return Result::CutOff;
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return Result::Line;
    }
    if (!WaitForInput()) return Result::Interrupted;
    std::array<char, 4096> chunk{};
    const ssize_t n = read(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      // EINTR and EAGAIN go round the loop again, which checks the wake descriptor before the next
      // read.
      if (errno == EINTR || errno == EAGAIN) continue;
      error_ = errno;
      return Result::Failed;
    }
    if (n == 0) {
      // End of input only sets the flag. The next pass of the loop hands out any leftover bytes,
      // or returns End.
      ended_ = true;
    } else {
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
}

}  // namespace kv::nbcal
