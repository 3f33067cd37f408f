// Steps read line by line: word splitting with quotes, one checked step per line, the bounded reader,
// and the limits of a verify step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "control/panel.h"
#include "output_format.h"
#include "step_lines.h"
#include "steps.h"

namespace kv::nbcal {
namespace {

using Words = std::vector<std::string>;

TEST(NbcalStepLines, SplitsWordsAsAShellWould) {
  struct Case {
    std::string line;
    Words words;
  };
  // line, words
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"click  btnPackCurrent\t", {"click", "btnPackCurrent"}},
      {"set 'txtActualTemp(0)=25'", {"set", "txtActualTemp(0)=25"}},
      {"call TargetInfo \"bench 3\"", {"call", "TargetInfo", "bench 3"}},
      {"set txtActualTemp(0)='2'5", {"set", "txtActualTemp(0)=25"}},
      {"call TargetInfo \"a \\\"b\\\" \\\\ \\n\"", {"call", "TargetInfo", "a \"b\" \\ \\n"}},
      {"call TargetInfo 'it''s'", {"call", "TargetInfo", "its"}},
      {"call TargetInfo ''", {"call", "TargetInfo", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Words words;
    std::string error;
    ASSERT_TRUE(SplitStepLine(c.line, &words, &error)) << error;
    EXPECT_EQ(words, c.words);
  }
  Words words;
  std::string error;
  EXPECT_FALSE(SplitStepLine("set 'txtVoltage(0)=4000", &words, &error));
  EXPECT_EQ(error, "unterminated ' quote");
  EXPECT_FALSE(SplitStepLine("call TargetInfo \"x\\\"", &words, &error));
  EXPECT_EQ(error, "unterminated \" quote");
}

TEST(NbcalStepLines, EachLineIsOneCheckedStep) {
  const Panel panel;
  struct Case {
    std::string line;
    std::string error;  // "" = a step; "skip" = skipped
  };
  const Case cases[] = {
      {"tab 1", ""},
      {"  # a comment", "skip"},
      {"", "skip"},
      {"set 'txtVoltage(0)=4001'", ""},
      {"verify voltage=4000\xC2\xB1" "5 current=-2100..-1900", ""},
      {"press btnCalibrate", "unknown step 'press'"},
      {"tab 1 tab 0", "one step per line (this line holds 2)"},
      {"set txtVoltage(0)=123456", "set txtVoltage(0)=123456: txtVoltage(0) takes at most 5 characters"},
      {"click btnNothing", "click btnNothing: unknown control 'btnNothing'"},
      {std::string("tab\0 1", 6), "the line holds a control character"},
      {"tab 1\x1B[2J", "the line holds a control character"},
      {"set txtVoltage(0)=\xC3", "the line is not UTF-8 text"},
      {"set txtVoltage(0)=\xED\xA0\x80", "the line is not UTF-8 text"},  // a surrogate
      {"set txtVoltage(0)=\xC0\xAF", "the line is not UTF-8 text"},      // an overlong form
      {"set 'txtVoltage(0)=1", "unterminated ' quote"},
      {"verify volts=4000+-5", "verify: unknown measurement 'volts' (voltage, temp0, temp1, current)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const LineStep got = StepFromLine(c.line, panel.controls(), true);
    if (c.error == "skip") {
      EXPECT_TRUE(got.skip);
    } else if (c.error.empty()) {
      EXPECT_TRUE(got.step.has_value()) << got.error;
    } else {
      EXPECT_FALSE(got.step.has_value());
      EXPECT_EQ(got.error, c.error);
    }
  }
  EXPECT_EQ(StepFromLine("bench current=0", panel.controls(), false).error,
            "bench current=0: a bench step needs the simulated gauge");
}

TEST(NbcalStepLines, VerifyLimits) {
  struct Case {
    std::string limit;
    double low;
    double high;
    std::string error;
  };
  // limit, low, high, error
  const Case cases[] = {
      {"4000\xC2\xB1" "5", 3995, 4005, ""},
      {"4000+-5", 3995, 4005, ""},
      {"-2000+-10", -2010, -1990, ""},
      {"+25+-0", 25, 25, ""},
      {"24.5..25.5", 24.5, 25.5, ""},
      {"-2100..-1900", -2100, -1900, ""},
      {"1e3..2e3", 1000, 2000, ""},
      {"5..5", 5, 5, ""},
      {"abc", 0, 0, "'abc' is not VALUE\xC2\xB1TOL, VALUE+-TOL or LOW..HIGH"},
      {"4000+-x", 0, 0, "'x' is not a number"},
      {"..5", 0, 0, "'' is not a number"},
      {"nan..5", 0, 0, "'nan' is not a number"},
      {"5..4", 0, 0, "reversed range '5..4' (LOW..HIGH with LOW <= HIGH)"},
      {"4000+--1", 0, 0, "tolerance below 0 in '4000+--1'"},
      {"+-5..5", 0, 0, "'+-5' is not a number"},
      {"\xC2\xB1" "5", 0, 0, "'' is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::string error;
    const auto limit = records::ParseLimit(c.limit, &error);
    EXPECT_EQ(limit.has_value(), c.error.empty());
    EXPECT_EQ(error, c.error);
    if (limit) {
      EXPECT_EQ(limit->low, c.low);
      EXPECT_EQ(limit->high, c.high);
    }
  }
  const StepList list = ParseSteps({"verify", "voltage=4000+-5", "temp1=20..30", "tick", "verify", "tick"});
  ASSERT_EQ(list.error, "");
  ASSERT_EQ(list.steps.size(), 4U);
  ASSERT_EQ(list.steps[0].limits.size(), 2U);
  EXPECT_EQ(list.steps[0].limits[1].measured, Measured::Temp1);
  EXPECT_EQ(list.steps[0].written, "verify voltage=4000+-5 temp1=20..30");
  EXPECT_TRUE(list.steps[2].limits.empty());
  EXPECT_EQ(ParseSteps({"verify", "voltage=5..4"}).error,
            "verify voltage: reversed range '5..4' (LOW..HIGH with LOW <= HIGH)");
}

TEST(NbcalStepLines, MeasurementAndRunLines) {
  struct Case {
    records::Measurement measurement;
    std::string line;
  };
  const auto checked = [](std::string name, std::optional<double> value, std::optional<double> low,
                          std::optional<double> high, bool pass) {
    records::Measurement m;
    m.name = std::move(name);
    m.value = value;
    m.low = low;
    m.high = high;
    m.pass = pass;
    return m;
  };
  const Case cases[] = {
      {checked("voltage", 4000, 3995, 4005, true), "measurement voltage 4000 3995 4005 pass"},
      {checked("temp0", 24.5, 25, 26, false), "measurement temp0 24.5 25 26 fail"},
      {checked("current", std::nullopt, -2010, -1990, false), "measurement current - -2010 -1990 fail"},
      {checked("calibration-mode", 1, std::nullopt, std::nullopt, false), "measurement calibration-mode on - - fail"},
      {checked("calibration-mode", 0, std::nullopt, std::nullopt, true), "measurement calibration-mode off - - pass"},
  };
  for (const Case& c : cases) EXPECT_EQ(MeasurementLine(c.measurement), c.line);
  EXPECT_EQ(RunLine("PK \"7\"", "line-3", "ann", "sim"),
            "run dut=\"PK \\\"7\\\"\" station=\"line-3\" operator=\"ann\" gauge=\"sim\"");
}

// Lines through a pipe: ends of line, a last line without one, a line too long to keep.
TEST(NbcalStepLines, ReaderKeepsLinesBounded) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string longLine(kMaxStepLineBytes + 10, 'x');
  const std::string text = "tab 1\r\n\n" + longLine + "\ntick\nwait 1";
  std::string written;
  // Written by a child, as a controller would, so the pipe's capacity does not matter.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = write(fds[1], text.data() + at, text.size() - at);
      if (n <= 0) _exit(1);
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  StepLineReader reader(fds[0], -1);
  using R = StepLineReader::Result;
  std::string line;
  EXPECT_EQ(reader.Next(&line), R::Line);
  EXPECT_EQ(line, "tab 1");
  EXPECT_EQ(reader.Next(&line), R::Line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader.Next(&line), R::TooLong);
  EXPECT_EQ(reader.Next(&line), R::Line);
  EXPECT_EQ(line, "tick");
  EXPECT_EQ(reader.Next(&line), R::Line);
  EXPECT_EQ(line, "wait 1");
  EXPECT_EQ(reader.Next(&line), R::End);
  close(fds[0]);
}

}  // namespace
}  // namespace kv::nbcal
