// The driver's command line and steps: what parses into what, and the exact usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/panel.h"
#include "driver.h"
#include "options.h"
#include "steps.h"

namespace kv::nbcal {
namespace {

using Words = std::vector<std::string>;

TEST(NbcalSteps, ParsesEachStepWithItsOperands) {
  const StepList list = ParseSteps({"show", "set", "txtVoltage(0)=", "set", "txtActualTemp(1)=a=b", "check",
                                    "chkTemp(1)", "uncheck", "chkUpdates", "click", "btnPackCurrent", "tab", "1",
                                    "wait", "4.5", "tick", "bench", "current=0", "call", "TargetAddress", "-7", "call",
                                    "TargetAddress", "call", "EnterCalibrationMode", "call", "GetConfigSection",
                                    "tick", "call", "KyMAC", "0x44"});
  ASSERT_EQ(list.error, "");
  struct Expect {
    StepKind kind;
    std::string name;
    std::string text;
    int number;
    bool hasArgument;
  };
  // kind, name, text, number, hasArgument
  const Expect expected[] = {
      {StepKind::Show, "", "", 0, false},
      {StepKind::Set, "txtVoltage(0)", "", 0, false},
      {StepKind::Set, "txtActualTemp(1)", "a=b", 0, false},
      {StepKind::Check, "chkTemp(1)", "", 0, false},
      {StepKind::Uncheck, "chkUpdates", "", 0, false},
      {StepKind::Click, "btnPackCurrent", "", 0, false},
      {StepKind::Tab, "", "", 1, false},
      {StepKind::Wait, "", "", 0, false},
      {StepKind::Tick, "", "", 0, false},
      {StepKind::Bench, "current", "0", 0, false},
      {StepKind::Call, "TargetAddress", "", -7, true},
      {StepKind::Call, "TargetAddress", "", 0, false},
      {StepKind::Call, "EnterCalibrationMode", "", 0, false},
      {StepKind::Call, "GetConfigSection", "tick", 0, true},  // a text argument is taken as it is
      {StepKind::Call, "KyMAC", "", 0x44, true},
  };
  ASSERT_EQ(list.steps.size(), std::size(expected));
  for (std::size_t i = 0; i < list.steps.size(); ++i) {
    SCOPED_TRACE(list.steps[i].written);
    EXPECT_EQ(list.steps[i].kind, expected[i].kind);
    EXPECT_EQ(list.steps[i].name, expected[i].name);
    EXPECT_EQ(list.steps[i].text, expected[i].text);
    EXPECT_EQ(list.steps[i].number, expected[i].number);
    EXPECT_EQ(list.steps[i].hasArgument, expected[i].hasArgument);
  }
  EXPECT_EQ(list.steps[7].seconds, 4.5);
  EXPECT_EQ(list.steps[10].member, Member::TargetAddress);
}

TEST(NbcalSteps, RefusesMalformedSteps) {
  struct Case {
    Words words;
    std::string error;
  };
  // words, error
  const Case cases[] = {
      {{"tick", "press"}, "unknown step 'press'"},
      {{"end", "tab", "1"}, "tab: a step after end (end is the pack's last step)"},
      {{"--panel"}, "unknown option '--panel' (options go before the steps)"},
      {{"set"}, "set: missing NAME=TEXT"},
      {{"set", "txtVoltage(0)"}, "set: expected NAME=TEXT, got 'txtVoltage(0)'"},
      {{"click"}, "click: missing control name"},
      {{"tab", "-1"}, "tab: bad tab number '-1'"},
      {{"wait", "x"}, "wait: bad seconds 'x' (a number from 0 to 86400)"},
      {{"wait", "86400.5"}, "wait: bad seconds '86400.5' (a number from 0 to 86400)"},
      {{"wait", "nan"}, "wait: bad seconds 'nan' (a number from 0 to 86400)"},
      {{"bench", "volts=3"}, "bench: unknown bench key \"volts\""},
      {{"bench", "current=abc"}, "bench: current: \"abc\" is not a number"},
      {{"call", "Foo"}, "call: unknown member 'Foo'"},
      {{"call", "KyMAC"}, "call KyMAC: missing number"},
      {{"call", "TargetAddress", "32768"}, "call TargetAddress: bad number '32768' (a 16-bit integer)"},
      {{"call", "EnterCalibrationMode", "5x"}, "call EnterCalibrationMode: bad number '5x' (a 16-bit integer)"},
      {{"call", "TargetInfo"}, "call TargetInfo: missing text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const StepList list = ParseSteps(c.words);
    EXPECT_EQ(list.error, c.error);
    EXPECT_TRUE(list.steps.empty());
  }
}

TEST(NbcalSteps, ChecksControlsAgainstThePanel) {
  const Panel panel;
  struct Case {
    Words words;
    std::string error;
  };
  // words, error ("" = fits)
  const Case cases[] = {
      {{"set", "txtVoltage(0)=12345", "check", "chkTemp(0)", "click", "btncalpg1", "tab", "1"}, ""},
      {{"set", "txtVoltage(0)=123456"}, "set txtVoltage(0)=123456: txtVoltage(0) takes at most 5 characters"},
      // Characters, not bytes: five characters in nine bytes fit, six do not.
      {{"set", "txtVoltage(0)=12\xC3\xA9\xE2\x82\xAC"}, ""},
      {{"set", "txtVoltage(0)=1234\xE2\x82\xAC\xC3\xA9"},
       "set txtVoltage(0)=1234\xE2\x82\xAC\xC3\xA9: txtVoltage(0) takes at most 5 characters"},
      {{"set", "txtMeasTemp(0)=25"}, "set txtMeasTemp(0)=25: txtMeasTemp(0) is locked"},
      {{"set", "txtmeastemp(0)=25"}, "set txtmeastemp(0)=25: unknown control 'txtmeastemp(0)'"},
      {{"check", "btnCalibrate"}, "check btnCalibrate: btnCalibrate is not a check box"},
      {{"click", "chkUpdates"}, "click chkUpdates: chkUpdates is not a button"},
      {{"set", "lblHelp(1)=x"}, "set lblHelp(1)=x: lblHelp(1) is not a text box"},
      {{"tab", "2"}, "tab 2: no such tab (the tab control has 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const StepList list = ParseSteps(c.words);
    ASSERT_EQ(list.error, "");
    EXPECT_EQ(CheckControls(list.steps, panel.controls()), c.error);
  }
  const StepList bench = ParseSteps({"tick", "bench", "current=0"});
  EXPECT_EQ(CheckStepsForGauge(bench.steps, true), "");
  EXPECT_EQ(CheckStepsForGauge(bench.steps, false), "bench current=0: a bench step needs the simulated gauge");
}

TEST(NbcalOptions, ParsesOptionsBeforeTheSteps) {
  const CommandLine cl = ParseCommandLine({"--appdir", "/opt/app", "--gauge", "i2c:/dev/i2c-3", "--address", "0x0C",
                                           "--trace=-", "--panel", "--context", "--no-show", "call", "TargetAddress",
                                           "-5", "--panel"});
  ASSERT_EQ(cl.error, "");
  const Options& o = cl.options;
  EXPECT_EQ(o.appDir, "/opt/app");
  EXPECT_EQ(o.gauge.kind, GaugeChoice::Kind::I2c);
  EXPECT_EQ(o.gauge.path, "/dev/i2c-3");
  EXPECT_EQ(o.gauge.address, std::optional<std::uint8_t>(0x0C));
  EXPECT_EQ(o.traceFile, std::optional<std::string>("-"));
  EXPECT_TRUE(o.printPanel);
  EXPECT_TRUE(o.printContext);
  EXPECT_FALSE(o.printDataFlash);
  EXPECT_TRUE(o.noShow);
  EXPECT_FALSE(o.realTime);
  // Everything from the first step on belongs to the steps, even a word that looks like an option.
  EXPECT_EQ(o.stepWords, (Words{"call", "TargetAddress", "-5", "--panel"}));

  const CommandLine plain = ParseCommandLine({"--", "tick"});
  ASSERT_EQ(plain.error, "");
  EXPECT_EQ(plain.options.gauge.kind, GaugeChoice::Kind::Simulated);
  EXPECT_EQ(plain.options.gauge.path, "");
  EXPECT_EQ(plain.options.stepWords, (Words{"tick"}));
  EXPECT_EQ(ParseCommandLine({"--gauge", "sim:/tmp/a.ini"}).options.gauge.path, "/tmp/a.ini");
  EXPECT_TRUE(ParseCommandLine({"--no-show", "-h"}).options.help);
  EXPECT_TRUE(ParseCommandLine({"-V"}).options.version);
}

TEST(NbcalOptions, RefusesBadOptions) {
  struct Case {
    Words words;
    std::string error;
  };
  // words, error
  const Case cases[] = {
      {{"--gauge", "usb"}, "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got 'usb'"},
      {{"--gauge", "sim:"}, "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got 'sim:'"},
      {{"--address", "0x0B"}, "--address applies to an i2c gauge only"},
      {{"--gauge", "i2c:/dev/i2c-1", "--dataflash"}, "--dataflash needs the simulated gauge"},
      {{"--trace", ""}, "--trace: a file name or '-' is needed"},
      {{"--check-bus"}, "--check-bus needs --gauge i2c:/dev/i2c-N"},
      {{"--gauge", "i2c:/dev/i2c-1", "--check-bus", "tick"}, "--check-bus runs no steps"},
      {{"--gauge", "i2c:/dev/i2c-1", "--trace-bus"}, "--trace-bus needs --trace and --gauge i2c:/dev/i2c-N"},
      {{"--trace", "-", "--trace-bus"}, "--trace-bus needs --trace and --gauge i2c:/dev/i2c-N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ParseCommandLine(c.words).error, c.error);
  }
  EXPECT_NE(ParseCommandLine({"--gauge", "i2c:/dev/i2c-1", "--address", "0x80"}).error.find("--address: "),
            std::string::npos);
  EXPECT_NE(ParseCommandLine({"--gauge"}).error, "");
}

}  // namespace
}  // namespace kv::nbcal
