// End-to-end runs of the built nbcal against the application directory and the simulated gauge.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "records/model/record_store.h"
#include "records/backend/open_record_store.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

struct RunOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  for (const auto& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

// `record <id> <outcome>`: the id, when the last line of `out` is one with this outcome.
std::string RecordId(const std::string& out, const std::string& outcome) {
  const auto lines = Lines(out);
  if (lines.empty()) return {};
  const std::string& last = lines.back();
  const auto space = last.find(' ', 7);
  if (last.rfind("record ", 0) != 0 || space != 7 + 36 || last.substr(space + 1) != outcome) return {};
  return last.substr(7, 36);
}

// The bytes of the first line starting with `head` (after it), "" when there is none.
std::string BytesAfter(const std::string& text, const std::string& head, int occurrence = 1) {
  for (const auto& line : Lines(text)) {
    if (line.rfind(head, 0) == 0 && --occurrence == 0) return line.substr(head.size());
  }
  return {};
}

class NbcalRun : public ::testing::Test {
 protected:
  fs::path WriteScenario(const std::string& name, const std::string& text) { return temp_.Write(name, text); }

  // A run without records: their line would change every output compared here.
  RunOutcome Nbcal(const Words& arguments) {
    Words all{"--no-records"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return NbcalAsGiven(all);
  }

  // A run with exactly these arguments; records, if on, go to this test's folder by default.
  RunOutcome NbcalAsGiven(const Words& arguments) {
    Words all{KV_NBCAL_EXE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const kv::test::ProgramRun run = kv::test::RunProgram(all, {"XDG_DATA_HOME=" + DataHome()});
    return {run.status, run.out, run.err};
  }

  // Runs a shell command line in which "NBCAL" stands for the built executable without records;
  // standard error is collected, standard output only when the line does not redirect it.
  // Records of an nbcal the line runs otherwise go to this test's folder.
  RunOutcome Shell(const std::string& line) {
    std::string command = line;
    for (std::size_t at; (at = command.find("NBCAL")) != std::string::npos;) {
      command.replace(at, 5, ShellQuote(KV_NBCAL_EXE) + " --no-records");
    }
    command = "export XDG_DATA_HOME=" + ShellQuote(DataHome()) + "; " + command;
    const fs::path out = dir_ / "stdout";
    const fs::path err = dir_ / "stderr";
    fs::remove(out);
    command = "{ " + command + " ; } 2>" + ShellQuote(err.string()) + " </dev/null";
    if (line.find('>') == std::string::npos) command += " >" + ShellQuote(out.string());
    RunOutcome run;
    const int raw = std::system(("sh -c " + ShellQuote(command)).c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

  // Where records go by default in these runs: never the user's own data folder.
  std::string DataHome() const { return (dir_ / "data").string(); }

  kv::test::TempDir temp_{"nbcal_run_"};
  fs::path dir_{temp_.root()};
};

TEST_F(NbcalRun, StartUpPanelShowsTheDefaultBenchReadings) {
  const RunOutcome run = Nbcal({"--panel"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("message "), std::string::npos) << run.out;
  for (const char* line : {
           "panel txtCalMeasVoltage(0) enabled=1 visible=1 left=120 top=840 text=\"3990\"",
           "panel txtMeasTemp(0) enabled=1 visible=1 left=2280 top=840 text=\"24.00\"",
           "panel txtMeasTemp(1) enabled=1 visible=1 left=2280 top=1320 text=\"26.50\"",
           "panel txtMeasuredCurrent enabled=1 visible=1 left=240 top=720 text=\"-1953\"",
           "panel tmrScan enabled=1 interval=2000",
           "panel SStabCal enabled=1 visible=1 left=120 top=0 tab=0 text=\"Voltage and Temperature\"",
           "panel btnCalibrate enabled=1 visible=1 left=240 top=405 "
           "text=\"Calibrate &Voltage and Temperature as indicated below\"",
       }) {
    EXPECT_TRUE(HasLine(run.out, line)) << line;
  }
}

TEST_F(NbcalRun, CoulombCounterCalibrationStoresItsTwoBytes) {
  // Row 0 of distinct bytes, so a byte written to the wrong place or order shows.
  const fs::path scenario = WriteScenario("cc.ini",
                                          "[dataflash]\n"
                                          "row0 = 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "
                                          "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F\n"
                                          "[bench]\ncurrent = 0\nccOffsetRaw = -80\n");
  const RunOutcome run = Nbcal({"--gauge", "sim:" + scenario.string(), "--dataflash", "click", "btncalpg1", "click",
                         "btnCalCCCounter", "call", "TargetAddress"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2U) << run.out;
  EXPECT_EQ(lines[0], "result TargetAddress 23");
  // -80 x 16 samples = -1280 = 0xFB00, high byte first at offset 8.
  EXPECT_EQ(lines[1],
            "dataflash row 0 10 11 12 13 14 15 16 17 FB 00 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C "
            "2D 2E 2F");
}

TEST_F(NbcalRun, WholeCalibrationJobLeavesTheGaugeReadingTrue) {
  const RunOutcome run = Nbcal({"--panel",
                         "bench", "current=0", "click", "btncalpg1", "click", "btnCalCCCounter",
                         "click", "btnBoardOffset", "bench", "current=-2000", "click", "btnPackCurrent",
                         "tab", "0", "check", "chkVoltageCal", "check", "chkTemp(0)", "check", "chkTemp(1)",
                         "set", "txtActualTemp(0)=25", "set", "txtActualTemp(1)=25", "click", "btnCalibrate",
                         "check", "chkUpdates", "wait", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("message "), std::string::npos) << run.out;
  for (const char* line : {
           "panel txtCalMeasVoltage(0) enabled=1 visible=1 left=120 top=840 text=\"4000\"",
           "panel txtMeasTemp(0) enabled=1 visible=1 left=2280 top=840 text=\"25.00\"",
           "panel txtMeasTemp(1) enabled=1 visible=1 left=2280 top=1320 text=\"25.00\"",
           "panel txtMeasuredCurrent enabled=1 visible=1 left=240 top=720 text=\"-2000\"",
           "panel imgCalDoneBox enabled=1 visible=1 left=2385 top=525",
           "panel imageCCOffsetDone enabled=1 visible=1 left=2235 top=330",
           "panel ImgBoardOffset enabled=1 visible=1 left=2235 top=540",
           "panel ImgPackCurrent enabled=1 visible=1 left=2235 top=615",
       }) {
    EXPECT_TRUE(HasLine(run.out, line)) << line;
  }
}

TEST_F(NbcalRun, MessagesAndResultsComeInTheOrderTheyHappen) {
  const RunOutcome run = Nbcal({"--no-show", "call", "Caption", "click", "btnCalibrate", "call", "GetConfigSection",
                         "ab.cd.ef", "call", "EnterCalibrationMode", "5"});
  ASSERT_EQ(run.status, 4) << run.err;  // the voltage/temperature calibration was refused
  EXPECT_EQ(Lines(run.out),
            (Words{"result Caption \"Host Calibration\"",
                   "message kv61730cal|none|Voltage and Temperature calibration selected but no check boxes checked. "
                   "There is nothing to do.",
                   "result GetConfigSection true \"ab\" \"ab_cd_ef\"",
                   // Not shown, the control has no host link: the gauge cannot be reached.
                   "message kv61730cal|none|Unable to request device to output cal values.",
                   "result EnterCalibrationMode 1"}));
}

TEST_F(NbcalRun, UsageErrorsRunNothing) {
  struct Case {
    Words words;
    std::string err;
  };
  // arguments (after --trace FILE), the one line on standard error
  const Case cases[] = {
      {{"tick", "press", "btnCalibrate"}, "nbcal: unknown step 'press'\n"},
      {{"set", "txtCalMeasVoltage(0)=4000"}, "nbcal: set txtCalMeasVoltage(0)=4000: txtCalMeasVoltage(0) is locked\n"},
      {{"click", "btnNothing"}, "nbcal: click btnNothing: unknown control 'btnNothing'\n"},
      // A usage error comes before a bus that would not open.
      {{"--gauge", "i2c:/dev/i2c-99", "click", "btnNothing"}, "nbcal: click btnNothing: unknown control 'btnNothing'\n"},
      {{"--gauge", "i2c:/dev/i2c-99", "bench", "current=0"},
       "nbcal: bench current=0: a bench step needs the simulated gauge\n"},
      {{"--frobnicate"}, "nbcal: unknown option '--frobnicate' (options go before the steps)\n"},
  };
  const fs::path trace = dir_ / "trace.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Words words{"--trace", trace.string()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const RunOutcome run = Nbcal(words);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(trace));
  }
}

TEST_F(NbcalRun, LoadFailuresExitWithTheirReason) {
  const fs::path bad = WriteScenario("bad.ini", "[bench]\ncurrent = 0\nsenseGain = -1\n");
  const fs::path emptyApp = dir_ / "app";
  fs::create_directories(emptyApp / "plugins");
  struct Case {
    Words words;
    std::string errStart;
  };
  // arguments, start of the line on standard error
  const Case cases[] = {
      {{"--gauge", "sim:" + bad.string()}, "nbcal: " + bad.string() + ":3: senseGain: \"-1\" must be above 0\n"},
      {{"--gauge", "sim:" + (dir_ / "none.ini").string()},
       "nbcal: cannot read scenario " + (dir_ / "none.ini").string()},
      {{"--appdir", emptyApp.string()},
       "nbcal: cannot load control module " + (emptyApp / "plugins" / "libkv61730cal.so").string() + ": "},
      {{"--gauge", "i2c:/dev/i2c-99"}, "nbcal: cannot open /dev/i2c-99: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errStart);
    const RunOutcome run = Nbcal(c.words);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, c.errStart.size()), c.errStart);
    EXPECT_EQ(Lines(run.err).size(), 1U);
    EXPECT_EQ(run.out, "");
  }
}

// An application directory whose Tessaro.ini writes MaxGainChange with a decimal comma: the run
// goes on with the default, and standard error names the file, the line and the value used.
TEST_F(NbcalRun, ASettingsNumberNotTakenIsAWarningAndTheRunGoesOn) {
  const fs::path shipped = fs::path(KV_NBCAL_EXE).parent_path();
  const fs::path app = dir_ / "app";
  fs::create_directories(app);
  for (const char* part : {"plugins", "targets", "definitions", "config.ini", "libdflayout.so"}) {
    fs::create_symlink(shipped / part, app / part);
  }
  std::string settings = ReadFile(shipped / "Tessaro.ini");
  const std::size_t at = settings.find("MaxGainChange=2\n");
  ASSERT_NE(at, std::string::npos);
  settings.replace(at, 16, "MaxGainChange=1,5\n");
  std::ofstream(app / "Tessaro.ini") << settings;
  const std::size_t line = static_cast<std::size_t>(std::count(settings.begin(), settings.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
  const RunOutcome run = Nbcal({"--appdir", app.string(), "call", "Caption"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "nbcal: warning: " + (app / "Tessaro.ini").string() + ":" + std::to_string(line) +
                         ": [Calibration] MaxGainChange=1,5: not a number (decimals take a point); 2 is used\n");
  EXPECT_EQ(Lines(run.out).back(), "result Caption \"Host Calibration\"");
}

TEST_F(NbcalRun, TraceGoesToItsFileAndHelpToStandardOutput) {
  const fs::path trace = dir_ / "trace.txt";
  const RunOutcome run = Nbcal({"--trace", trace.string(), "call", "EnterCalibrationMode"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "result EnterCalibrationMode 0\n");
  const auto lines = Lines(ReadFile(trace));
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines.front().rfind("0.000 ", 0), 0U) << lines.front();
  // The call's last transfer: the status word says the gauge is in calibration mode. The run
  // does not end so: the check at its end takes the gauge out.
  ASSERT_GE(lines.size(), 4U);
  const std::size_t n = lines.size();
  EXPECT_NE(lines[n - 4].find(" ReadSMBusWord_ 0xB1 -> rc=0 word=0x8000"), std::string::npos) << lines[n - 4];
  EXPECT_NE(lines[n - 3].find(" ReadSMBusWord_ 0xB1 -> rc=0 word=0x8000"), std::string::npos) << lines[n - 3];
  EXPECT_NE(lines[n - 2].find(" WriteSMBusWord_ 0x00 0x002D -> rc=0"), std::string::npos) << lines[n - 2];
  EXPECT_NE(lines[n - 1].find(" ReadSMBusWord_ 0xB1 -> rc=0 word=0x0000"), std::string::npos) << lines[n - 1];

  const RunOutcome help = Nbcal({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("128+N"), std::string::npos);
  const RunOutcome version = Nbcal({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("nbcal 1.", 0), 0U) << version.out;
  EXPECT_EQ(help.out.rfind("Usage: nbcal [OPTIONS] [STEP ...]\n", 0), 0U);
  EXPECT_NE(help.out.find("  call MEMBER [ARG ...]"), std::string::npos);
}

TEST_F(NbcalRun, AnI2cGaugeMustBeAnI2cDevNodeAndItsAddressSevenBit) {
  // A file given as the bus is refused before it is opened for writing.
  const fs::path file = WriteScenario("not-a-bus", "data");
  RunOutcome run = Nbcal({"--gauge", "i2c:" + file.string(), "--panel"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "nbcal: cannot use " + file.string() +
                         ": not an i2c-dev bus (a regular file, not a character device of the i2c-dev major 89; list "
                         "buses with i2cdetect -l)\n");
  EXPECT_EQ(ReadFile(file), "data");

  // The 8-bit form of the gauge's address is used as typed, with a note first.
  run = Nbcal({"--gauge", "i2c:/dev/i2c-kv-missing", "--address", "0x17"});
  EXPECT_EQ(run.status, 1);
  const auto lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2U) << run.err;
  EXPECT_EQ(lines[0], "nbcal: --address: address 0x17 is taken as a 7-bit address; 0x17 is the 8-bit form of the "
                      "smart-battery address 0x0B, which Linux names by its 7 bits: give 0x0B (the default) for a "
                      "gauge at the usual address");
  EXPECT_EQ(lines[1].rfind("nbcal: cannot open /dev/i2c-kv-missing: ", 0), 0U) << lines[1];
  EXPECT_EQ(Nbcal({"--gauge", "i2c:/dev/i2c-kv-missing", "--address", "0x0B"}).err.find("--address"),
            std::string::npos);
}

TEST_F(NbcalRun, LostOutputEndsTheRunWithStatusOne) {
  struct Case {
    std::string line;
    std::string err;
  };
  // shell line, standard error
  const Case cases[] = {
      {"NBCAL --panel >/dev/full", "nbcal: cannot write to standard output: No space left on device; the run stopped\n"},
      {"NBCAL --trace /dev/full call Caption >/dev/null",
       "nbcal: cannot write trace file /dev/full: No space left on device; the run stopped\n"},
      {"NBCAL --panel >&-", "nbcal: cannot write to standard output: Bad file descriptor; the run stopped\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const RunOutcome run = Shell(c.line);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  // A reader that has gone before the first line: SIGPIPE is ignored, and the write fails.
  const std::string ready = ShellQuote((dir_ / "ready").string());
  const std::string status = ShellQuote((dir_ / "status").string());
  const RunOutcome piped = Shell("{ until [ -e " + ready + " ]; do sleep 0.02; done; NBCAL --panel; echo $? >" +
                                 status + "; } | { exec 0<&-; touch " + ready + "; sleep 0.5; } >/dev/null");
  EXPECT_EQ(ReadFile(dir_ / "status"), "1\n");
  EXPECT_EQ(piped.err, "nbcal: cannot write to standard output: Broken pipe; the run stopped\n");
}

TEST_F(NbcalRun, SignalDuringACalibrationLetsItFinishThenStops) {
  // Transfer 70 falls into the coulomb counter offset calibration (start-up makes 58).
  const fs::path scenario = WriteScenario("sig.ini", "[bench]\ncurrent = 0\n[faults]\nsignal = SIGTERM@70\n");
  const fs::path clean = WriteScenario("clean.ini", "[bench]\ncurrent = 0\n");
  const Words job{"--dataflash", "click", "btncalpg1", "click", "btnCalCCCounter", "click", "btnBoardOffset"};
  Words interrupted{"--gauge", "sim:" + scenario.string()};
  interrupted.insert(interrupted.end(), job.begin(), job.end());
  const RunOutcome run = Nbcal(interrupted);
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.err,
            "nbcal: SIGTERM: finishing the running operation, then stopping\n"
            "nbcal: stopped by SIGTERM\n");
  EXPECT_EQ(run.out.find("message "), std::string::npos) << run.out;

  // Row 0 as a fault-free run leaves it after the coulomb counter offset alone: the board offset never ran.
  const RunOutcome reference =
      Nbcal({"--gauge", "sim:" + clean.string(), "--dataflash", "click", "btncalpg1", "click", "btnCalCCCounter"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(run.out, reference.out);
}

TEST_F(NbcalRun, SignalWhileIdleEndsAWaitAtOnce) {
  // A real-time wait of ten minutes; SIGHUP once the run has printed its first line. Killed after
  // 60 s if the signal were not heard (status 137). timeout passes the signal on in the foreground
  // mode only once: otherwise it also signals its own process group, and nbcal hears SIGHUP twice.
  const RunOutcome run = Shell(
      "out=" + ShellQuote((dir_ / "waiting").string()) +
      "; timeout --foreground -s KILL 60 NBCAL --realtime --no-show call Caption wait 600 >\"$out\" & pid=$!;"
      " until [ -s \"$out\" ]; do sleep 0.05; done; kill -HUP $pid; wait $pid");
  EXPECT_EQ(run.status, 128 + SIGHUP);
  // The signal may land in the wait or just before it, between two steps.
  const std::string stopped = "nbcal: stopped by SIGHUP\n";
  EXPECT_TRUE(run.err == stopped ||
              run.err == "nbcal: SIGHUP: finishing the running operation, then stopping\n" + stopped)
      << run.err;
}

TEST_F(NbcalRun, StepLinesAnswerOkOrErrorAndTheRunGoesOn) {
  const std::string megabyte(1 << 20, 'x');
  const fs::path steps = WriteScenario(
      "pack.steps", "# the pack-current phase\n\n"
                    "tab 1\n"
                    "press btnCalibrate\n" +
                        std::string("tab\0 0\n", 7) + megabyte + "\n" +
                        "set txtActualCurrent=\xFF\n"
                        "  set 'txtActualCurrent=-2000'\r\n"
                        "click btnPackCurrent click btnCalibrate\n"
                        "click btnPackCurrent\n"
                        "verify voltage=3990+-1 amps=1..2\n"
                        "call TargetInfo \"bench \\\"3\\\"\"\n"
                        "call Caption");
  const RunOutcome run = Nbcal({"--steps", steps.string(), "--dut", "PK 0001", "--station", "line-3", "--operator",
                                "ann", "--gauge", "sim"});
  // The lines in error leave the run failed: the exit status and the record say so.
  ASSERT_EQ(run.status, 4) << run.err;
  EXPECT_EQ(run.err, "nbcal: a step ended in error (step 2: unknown step 'press'; 6 in all)\n");
  EXPECT_EQ(Lines(run.out),
            (Words{"run dut=\"PK 0001\" station=\"line-3\" operator=\"ann\" gauge=\"sim\"",
                   "step 1 ok",
                   "step 2 error unknown step 'press'",
                   "step 3 error the line holds a control character",
                   "step 4 error the line is longer than 65536 bytes",
                   "step 5 error the line is not UTF-8 text",
                   "step 6 ok",
                   "step 7 error one step per line (this line holds 2)",
                   "step 8 ok",
                   "step 9 error verify: unknown measurement 'amps' (voltage, temp0, temp1, current)",
                   "result TargetInfo",
                   "step 10 ok",
                   "result Caption \"Host Calibration\"",
                   "step 11 ok"}));
}

TEST_F(NbcalRun, EndOfInputLetsTheRunningCalibrationFinish) {
  // The controller closes its end at once: the calibration it asked for still runs to its end.
  // Without its `end` step the pack counts as cut short.
  const RunOutcome run = Shell("printf 'tab 1\\nclick btnPackCurrent\\n' | NBCAL --panel --steps -");
  ASSERT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "nbcal: standard input ended before the end step; the run stopped\n");
  EXPECT_TRUE(HasLine(run.out, "step 2 ok")) << run.out;
  EXPECT_TRUE(HasLine(run.out, "panel ImgPackCurrent enabled=1 visible=1 left=2235 top=615")) << run.out;
  EXPECT_EQ(run.out.find("message "), std::string::npos) << run.out;
}

TEST_F(NbcalRun, VerifyChecksEachValueAndCalibrationMode) {
  // The default bench before calibration reads 3990 mV, 24.00 and 26.50 C, -1953 mA.
  const Words passing{"voltage=3990+-0", "temp0=24..24", "temp1=26.5\xC2\xB1" "0", "current=-1953+-0"};
  struct Case {
    std::size_t failing;  // the limit replaced by a failing one; 4: none
    std::string limit;
  };
  const Case cases[] = {{4, ""}, {0, "voltage=4000+-5"}, {1, "temp0=25+-0.5"}, {2, "temp1=20..26.4"},
                        {3, "current=-2000+-10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    Words words{"verify"};
    words.insert(words.end(), passing.begin(), passing.end());
    if (c.failing < 4) words[1 + c.failing] = c.limit;
    const RunOutcome run = Nbcal(words);
    EXPECT_EQ(run.status, c.failing < 4 ? 3 : 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 5U) << run.out;
    const char* names[] = {"voltage", "temp0", "temp1", "current"};
    for (std::size_t i = 0; i < 4; ++i) {
      const bool fails = i == c.failing;
      EXPECT_EQ(lines[i].rfind("measurement " + std::string(names[i]) + " ", 0), 0U) << lines[i];
      EXPECT_EQ(lines[i].substr(lines[i].size() - 4), fails ? "fail" : "pass") << lines[i];
    }
    EXPECT_EQ(lines[4], "measurement calibration-mode off - - pass");
  }
  EXPECT_EQ(Lines(Nbcal({"verify", "temp1=26..27"}).out)[0], "measurement temp1 26.5 26 27 pass");

  // A gauge whose status word says it is still in calibration mode: the verify fails, and the
  // gauge that cannot be taken out of it is an error, which goes before a failed verify.
  const fs::path stuck = WriteScenario("stuck.ini", "[words]\n0xB1 = 0x8000\n");
  const RunOutcome mode = Nbcal({"--gauge", "sim:" + stuck.string(), "verify"});
  EXPECT_EQ(mode.status, 1);
  EXPECT_TRUE(HasLine(mode.out, "measurement calibration-mode on - - fail")) << mode.out;

  // A reading that could not be made: its values are not read.
  const RunOutcome unread = Nbcal({"--no-show", "verify", "voltage=3990+-0"});
  EXPECT_EQ(unread.status, 3);
  EXPECT_TRUE(HasLine(unread.out, "measurement voltage - 3990 3990 fail")) << unread.out;
  EXPECT_NE(unread.out.find("message "), std::string::npos) << unread.out;
}

TEST_F(NbcalRun, ExitStatusPrecedence) {
  // A failed verify (3) yields to lost output (1) and to a usage error (2).
  EXPECT_EQ(Shell("NBCAL verify voltage=0..1 >/dev/full").status, 1);
  const RunOutcome usage = Nbcal({"verify", "voltage=5..4"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "nbcal: verify voltage: reversed range '5..4' (LOW..HIGH with LOW <= HIGH)\n");
  EXPECT_EQ(usage.out, "");
}

TEST_F(NbcalRun, TheExitStatusFollowsTheCalibrations) {
  const std::string sealed = "sim:" + WriteScenario("sealed.ini", "[faults]\nsealed = 1\n").string();
  struct Case {
    const char* name;
    Words arguments;
    int status;
  };
  const Case cases[] = {
      {"a sealed gauge fails its calibration", {"--gauge", sealed, "tab", "1", "click", "btnPackCurrent"}, 4},
      {"a failed verify goes first", {"--gauge", sealed, "tab", "1", "click", "btnPackCurrent", "verify",
                                      "voltage=0..1"}, 3},
      // The first attempt is refused (no actual current), the second is done: the last one counts.
      {"refused, then done", {"tab", "1", "set", "txtActualCurrent=", "click", "btnPackCurrent", "set",
                              "txtActualCurrent=-2000", "click", "btnPackCurrent"}, 0},
      {"done, then refused", {"tab", "1", "click", "btnPackCurrent", "set", "txtActualCurrent=",
                              "click", "btnPackCurrent"}, 4},
      {"no calibration", {"call", "Caption"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutcome run = Nbcal(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
  }
}

TEST_F(NbcalRun, AGaugeLeftInCalibrationModeIsTakenOutOrReported) {
  // The pack current calibration's calibration-mode exit is the 40th word write on 0x00.
  const std::string lostExit =
      "sim:" + WriteScenario("exit.ini", "[faults]\nfail = write-word:0x00@40\n").string();
  const RunOutcome mended = Nbcal({"--gauge", lostExit, "tab", "1", "click", "btnPackCurrent", "verify"});
  EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
  EXPECT_TRUE(HasLine(mended.out, "measurement calibration-mode off - - pass")) << mended.out;

  // A refusal after entering calibration mode leaves the gauge in it by the calibration's own
  // steps; the check takes it out, and the refused calibration decides the status.
  const RunOutcome refused = Nbcal({"tab", "1", "set", "txtActualCurrent=5000", "click", "btnPackCurrent", "verify"});
  EXPECT_EQ(refused.status, 4) << refused.out << refused.err;
  EXPECT_TRUE(HasLine(refused.out, "measurement calibration-mode off - - pass")) << refused.out;

  // Every word write from the exit on fails: the gauge stays in calibration mode.
  const std::string stuck =
      "sim:" + WriteScenario("stuck.ini", "[faults]\nfail = write-word:0x00@40+\n").string();
  const RunOutcome told = Nbcal({"--gauge", stuck, "tab", "1", "click", "btnPackCurrent"});
  EXPECT_EQ(told.status, 1);
  EXPECT_TRUE(HasLine(told.out,
                      "message kv61730cal|critical|The gauge is still in calibration mode and did not leave it when "
                      "asked. Its readings are wrong until it leaves: check the connection, then read the gauge "
                      "again or power-cycle the pack."))
      << told.out;
  EXPECT_EQ(told.err, "nbcal: the gauge may still be in calibration mode (see the message lines)\n");
}

TEST_F(NbcalRun, AGainFarFromTheStoredOneIsRefused) {
  // With the load off the gauge reads about -2 mA: -2000 typed would make the gain about 1000 times larger.
  const RunOutcome off = Nbcal({"--dataflash", "bench", "current=-2", "tab", "1", "set", "txtActualCurrent=-2000",
                                "click", "btnPackCurrent"});
  EXPECT_EQ(off.status, 4) << off.out << off.err;
  EXPECT_TRUE(HasLine(off.out,
                      "message kv61730cal|none|The new Sense Resistor gain differs from the stored gain by more than "
                      "a factor of 2. Please check the actual current entered and that current is flowing. Current "
                      "calibration was not performed."))
      << off.out;
  const RunOutcome untouched = Nbcal({"--no-show", "--dataflash"});
  EXPECT_EQ(BytesAfter(off.out, "dataflash row 0 "), BytesAfter(untouched.out, "dataflash row 0 "));

  // Within the factor the calibration goes ahead: -2900 for -1953 read is about 1.5 times.
  const RunOutcome near = Nbcal({"tab", "1", "set", "txtActualCurrent=-2900", "click", "btnPackCurrent"});
  EXPECT_EQ(near.status, 0) << near.out;
}

TEST_F(NbcalRun, AStepsRunFromStandardInputEndsItsPackWithEnd) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string lastStep;
  };
  const Case cases[] = {
      {"ended", "call Caption\nend\n", 0, "step 2 ok"},
      {"the controller went away", "call Caption\n", 1, "step 1 ok"},
      {"cut off inside the last line", "call Caption\nverify voltage=40", 1,
       "step 2 error cut off: the line verify voltage=40 has no line end at end of input; not run"},
      {"nothing after end runs", "end\nverify voltage=0..1\n", 0, "step 1 ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = WriteScenario("input.steps", c.input);
    const RunOutcome run = Shell("NBCAL --steps - <" + ShellQuote(input.string()) + " > " +
                                 ShellQuote((dir_ / "stdout").string()));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const auto lines = Lines(run.out);
    std::string last;
    for (const auto& line : lines) {
      if (line.rfind("step ", 0) == 0) last = line;
    }
    EXPECT_EQ(last, c.lastStep) << run.out;
    EXPECT_EQ(run.out.find("measurement "), std::string::npos) << run.out;
  }
  // From a file the steps keep ending at its end, a last line without its line end included.
  const RunOutcome file = Nbcal({"--steps", WriteScenario("file.steps", "call Caption").string()});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(HasLine(file.out, "step 1 ok"));

  // From a file, each step line after end answers an error and does not run; comments and blank
  // lines are no steps.
  const RunOutcome after =
      Nbcal({"--steps", WriteScenario("after.steps", "call Caption\nend\n# done\n\nverify voltage=0..1\n").string()});
  EXPECT_TRUE(HasLine(after.out, "step 2 ok")) << after.out;
  EXPECT_TRUE(HasLine(after.out, "step 3 error a step after end (end is the pack's last step); not run")) << after.out;
  EXPECT_FALSE(HasLine(after.out, "step 4 error a step after end (end is the pack's last step); not run"));
  EXPECT_EQ(after.out.find("measurement "), std::string::npos) << after.out;
  // A command line that ends with end cannot go on with --steps.
  const RunOutcome endThenFile = Nbcal({"--steps", WriteScenario("more.steps", "call Caption\n").string(), "end"});
  EXPECT_EQ(endThenFile.status, 2);
  EXPECT_NE(endThenFile.err.find("end: --steps "), std::string::npos) << endThenFile.err;
}

TEST_F(NbcalRun, SignalWhileWaitingForTheNextStepActsAtOnce) {
  // The controller keeps its end open (the shell holds the FIFO's write end) and sends one step.
  const RunOutcome run = Shell(
      "out=" + ShellQuote((dir_ / "waiting").string()) + "; steps=" + ShellQuote((dir_ / "steps").string()) +
      "; mkfifo \"$steps\"; timeout -s KILL 60 NBCAL --steps - <\"$steps\" >\"$out\" & pid=$!;"
      " exec 3>\"$steps\"; echo 'call Caption' >&3;"
      " until grep -q 'step 1 ok' \"$out\" 2>/dev/null; do sleep 0.05; done; kill -INT $pid; wait $pid");
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(run.err, "nbcal: stopped by SIGINT\n");
}

// ---- Records ----

// The whole calibration job, the load switched between the phases.
const Words kWholeJob{"bench", "current=0", "click", "btncalpg1", "click", "btnCalCCCounter", "click", "btnBoardOffset",
                      "bench", "current=-2000", "click", "btnPackCurrent", "tab", "0", "check", "chkVoltageCal",
                      "check", "chkTemp(0)", "check", "chkTemp(1)", "set", "txtActualTemp(0)=25", "set",
                      "txtActualTemp(1)=25", "click", "btnCalibrate", "verify", "voltage=4000+-5"};

#ifdef KV_CALREC_EXE

TEST_F(NbcalRun, RecordedRunPrintsItsRecordLastWithRowZeroAsFoundAndAsLeft) {
  // A scenario of the default bench, so the record names it.
  const std::string gauge = "sim:" + WriteScenario("bench.ini", "[bench]\n").string();
  const std::string records = (dir_ / "station" / "records.sqlite").string();
  const RunOutcome before = Nbcal({"--gauge", gauge, "--no-show", "--dataflash"});
  Words words{"--records", records, "--gauge", gauge, "--dut", "PK-0042", "--station", "line-3", "--operator",
              "ann", "--dataflash"};
  words.insert(words.end(), kWholeJob.begin(), kWholeJob.end());
  const RunOutcome run = NbcalAsGiven(words);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string id = RecordId(run.out, "pass");
  ASSERT_FALSE(id.empty()) << run.out;
  EXPECT_FALSE(fs::exists(DataHome())) << "records went to the default place as well";

  const RunOutcome shown = Shell(ShellQuote(KV_CALREC_EXE) + " --records " + ShellQuote(records) + " show " + id);
  ASSERT_EQ(shown.status, 0) << shown.err;
  for (const char* line : {"outcome pass", "dut \"PK-0042\"", "station \"line-3\"", "operator \"ann\"",
                           "measurement voltage 4000 3995 4005 pass"}) {
    EXPECT_TRUE(HasLine(shown.out, line)) << line << "\n" << shown.out;
  }
  EXPECT_TRUE(HasLine(shown.out, "gauge \"" + gauge + "\"")) << shown.out;
  EXPECT_TRUE(HasLine(shown.out, "software \"nbcal " + Lines(Nbcal({"--version"}).out)[0].substr(6) + "\""));
  const char* kinds[] = {"cc-offset", "board-offset", "pack-current", "voltage-temperature"};
  for (int e = 1; e <= 4; ++e) {
    EXPECT_NE(shown.out.find("entry " + std::to_string(e) + " " + kinds[e - 1] + " done "), std::string::npos);
  }
  // As found before the first calibration, as left after the last; each entry finds what the one before left.
  const std::string rowBefore = BytesAfter(before.out, "dataflash row 0 ");
  const std::string rowAfter = BytesAfter(run.out, "dataflash row 0 ");
  ASSERT_FALSE(rowBefore.empty());
  EXPECT_NE(rowBefore, rowAfter);
  EXPECT_EQ(BytesAfter(shown.out, "  asFound "), rowBefore);
  EXPECT_EQ(BytesAfter(shown.out, "  asLeft  ", 4), rowAfter);
  for (int e = 2; e <= 4; ++e) {
    EXPECT_EQ(BytesAfter(shown.out, "  asFound ", e), BytesAfter(shown.out, "  asLeft  ", e - 1)) << e;
  }

  // Without a place given, the record goes to $XDG_DATA_HOME/kv61730cal/records.sqlite.
  const RunOutcome byDefault = NbcalAsGiven({"--dut", "PK-0043", "call", "Caption"});
  ASSERT_EQ(byDefault.status, 0) << byDefault.err;
  const std::string defaultId = RecordId(byDefault.out, "none");  // nothing calibrated or verified
  ASSERT_FALSE(defaultId.empty()) << byDefault.out;
  const RunOutcome listed = Shell(ShellQuote(KV_CALREC_EXE) + " --records " +
                                  ShellQuote(DataHome() + "/kv61730cal/records.sqlite") + " list");
  EXPECT_EQ(listed.out.rfind(defaultId + " ", 0), 0U) << listed.out << listed.err;
}

// Start-up with the load on, then the bench at 0 A: after a calibration that reached the gauge the
// panel shows the current read after it, and the record keeps what each calibration read.
TEST_F(NbcalRun, AfterACalibrationThePanelAndTheRecordHoldValuesOfTheirMoment) {
  struct Case {
    const char* name;
    Words steps;
    const char* current;  // txtMeasuredCurrent in the --panel print
    bool raw;             // the last entry keeps the raw counter its offset read
    bool readAt;          // the last entry keeps when its measured values were read
  };
  const Case cases[] = {
      {"cc offset", {"tab", "1", "click", "btnCalCCCounter"}, "0", true, true},
      {"board offset after the cc offset", {"tab", "1", "click", "btnCalCCCounter", "click", "btnBoardOffset"}, "0",
       true, true},
      // A calibration refused before it talked to the gauge changed nothing: nothing is read.
      {"refused with continuous updates on", {"check", "chkUpdates", "tab", "1", "click", "btnCalCCCounter"}, "-1953",
       false, false},
      {"voltage and temperature refused: the panel's values and their reading", {"click", "btnCalibrate"}, "-1953",
       false, true},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dut = "CC" + std::to_string(++run);
    const std::string records = (dir_ / "records.sqlite").string();
    Words words{"--records", records, "--dut", dut, "--panel", "bench", "current=0"};
    words.insert(words.end(), c.steps.begin(), c.steps.end());
    const RunOutcome ran = NbcalAsGiven(words);
    EXPECT_TRUE(HasLine(ran.out, std::string("panel txtMeasuredCurrent enabled=1 visible=1 left=240 top=720 text=\"") +
                                     c.current + "\""))
        << ran.out;
    const RunOutcome shown = Shell(ShellQuote(KV_CALREC_EXE) + " --records " + ShellQuote(records) + " show " + dut);
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The offsets never read the panel's current: an auditor must not find the loaded -1953 mA there.
    EXPECT_EQ(shown.out.find("measured txtMeasuredCurrent"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("  measured raw counter \"-") != std::string::npos, c.raw) << shown.out;
    EXPECT_EQ(shown.out.find("  measured read at \"20") != std::string::npos, c.readAt) << shown.out;
  }
}

TEST_F(NbcalRun, AFailedRowRequestBeforeTheRowWriteKeepsTheAsFound) {
  // The pack current calibration's row request before its block write is the 38th word write on 0x00.
  const fs::path scenario = WriteScenario("request.ini", "[faults]\nfail = write-word:0x00@38\n");
  const std::string records = (dir_ / "records.sqlite").string();
  const RunOutcome before = Nbcal({"--no-show", "--dataflash"});
  const RunOutcome run =
      NbcalAsGiven({"--records", records, "--gauge", "sim:" + scenario.string(), "--dut", "P", "--dataflash", "tab",
                    "1", "set", "txtActualCurrent=-1900", "click", "btnPackCurrent"});
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_TRUE(HasLine(run.out, "message kv61730cal|none|Calibration Row written failed verification.")) << run.out;
  const std::string rowBefore = BytesAfter(before.out, "dataflash row 0 ");
  EXPECT_EQ(BytesAfter(run.out, "dataflash row 0 "), rowBefore) << "no block write without its row request";
  const std::string id = RecordId(run.out, "fail");
  ASSERT_FALSE(id.empty()) << run.out;
  const RunOutcome shown = Shell(ShellQuote(KV_CALREC_EXE) + " --records " + ShellQuote(records) + " show " + id);
  EXPECT_EQ(BytesAfter(shown.out, "  asFound "), rowBefore) << shown.out;
  EXPECT_NE(shown.out.find("entry 1 pack-current failed "), std::string::npos) << shown.out;
}

TEST_F(NbcalRun, ARunThatCalibratedNothingHasNoOutcomeAndAStuckGaugeIsAnError) {
  const std::string records = (dir_ / "records.sqlite").string();
  const RunOutcome panel = NbcalAsGiven({"--records", records, "--panel"});
  EXPECT_EQ(panel.status, 0) << panel.err;
  EXPECT_FALSE(RecordId(panel.out, "none").empty()) << panel.out;
  const fs::path stuck = WriteScenario("stuck.ini", "[words]\n0xB1 = 0x8000\n");
  const RunOutcome run = NbcalAsGiven({"--records", records, "--gauge", "sim:" + stuck.string(), "call", "Caption"});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(RecordId(run.out, "error").empty()) << run.out;
}

TEST_F(NbcalRun, ASignalStopsTheRunAndClosesItsRecordAsInterrupted) {
  // SIGTERM during the coulomb counter offset: it finishes, the board offset never runs.
  const fs::path scenario = WriteScenario("sig.ini", "[bench]\ncurrent = 0\n[faults]\nsignal = SIGTERM@70\n");
  const std::string records = (dir_ / "records.sqlite").string();
  const RunOutcome run = NbcalAsGiven({"--records", records, "--gauge", "sim:" + scenario.string(), "--dataflash",
                                       "click", "btncalpg1", "click", "btnCalCCCounter", "click", "btnBoardOffset"});
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.err,
            "nbcal: SIGTERM: finishing the running operation, then stopping\n"
            "nbcal: stopped by SIGTERM\n");
  const std::string id = RecordId(run.out, "interrupted");
  ASSERT_FALSE(id.empty()) << run.out;
  const RunOutcome shown = Shell(ShellQuote(KV_CALREC_EXE) + " --records " + ShellQuote(records) + " show " + id);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(HasLine(shown.out, "outcome interrupted")) << shown.out;
  EXPECT_EQ(shown.out.find("\nended -\n"), std::string::npos) << "closed, with its end time\n" << shown.out;
  EXPECT_NE(shown.out.find("entry 1 cc-offset done "), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("entry 2 "), std::string::npos) << shown.out;
  EXPECT_EQ(BytesAfter(shown.out, "  asLeft  "), BytesAfter(run.out, "dataflash row 0 "));
}

#endif  // KV_CALREC_EXE

// A station whose last packs' CC offsets moved away from its history is warned before the next
// pack, in a drift line right after the run line; another station of the same file is not.
TEST_F(NbcalRun, ADriftingStationIsWarnedBeforeTheFirstStep) {
  const std::string file = (dir_ / "records.sqlite").string();
  {
    const auto store = kv::records::OpenRecordStore(file, kv::records::OpenMode::Write);
    const int offsets[] = {-1190, -1210, -1195, -1205, -1200, -1132, -1148, -1135, -1142, -1140};
    const kv::records::TimePoint start = kv::records::Now() - 3600 * 1000;
    for (int i = 0; i < 10; ++i) {
      kv::records::Record r;
      r.id = kv::records::NewRecordId();
      r.started = start + i * 60000;
      r.ended = r.started + 30000;
      r.meta = {"PK-" + std::to_string(i), "line-3", "ann", "sim", "nbcal"};
      r.outcome = kv::records::Outcome::Pass;
      kv::records::Entry e;
      e.seq = 1;
      e.kind = kv::records::EntryKind::CcOffset;
      e.started = r.started + 1000;
      e.ended = r.started + 2000;
      e.result = kv::records::EntryResult::Done;
      e.asLeft = kv::records::Row{};
      (*e.asLeft)[8] = static_cast<std::uint8_t>((offsets[i] >> 8) & 0xFF);
      (*e.asLeft)[9] = static_cast<std::uint8_t>(offsets[i] & 0xFF);
      r.entries.push_back(e);
      store->PutRecord(r);
    }
  }
  const RunOutcome drifting = NbcalAsGiven({"--records", file, "--station", "line-3", "call", "Caption"});
  ASSERT_EQ(drifting.status, 0) << drifting.err;
  const auto lines = Lines(drifting.out);
  ASSERT_GE(lines.size(), 3U) << drifting.out;
  EXPECT_EQ(lines[0].rfind("run ", 0), 0U) << drifting.out;
  EXPECT_EQ(lines[1].rfind("drift name=\"Coulomb Counter Offset\" rule=", 0), 0U) << drifting.out;
  EXPECT_NE(lines[1].find(" records="), std::string::npos) << lines[1];

  const RunOutcome steady = NbcalAsGiven({"--records", file, "--station", "line-4", "call", "Caption"});
  ASSERT_EQ(steady.status, 0) << steady.err;
  EXPECT_EQ(steady.out.find("\ndrift "), std::string::npos) << steady.out;
}

TEST_F(NbcalRun, WithoutRecordsNothingIsKeptAndNoRecordLinePrinted) {
  const RunOutcome run = NbcalAsGiven({"--no-records", "--dut", "PK-1", "call", "Caption"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out).back(), "result Caption \"Host Calibration\"");
  EXPECT_FALSE(fs::exists(DataHome()));

  struct Case {
    Words words;
    std::string err;
  };
  const Case usage[] = {
      {{"--no-records", "--records", "r.sqlite"}, "nbcal: --records and --no-records exclude each other\n"},
      {{"--no-records", "--upload", "postgresql://station@db/calrec"},
       "nbcal: --upload sends the station's records: it does not go with --no-records\n"},
      {{"--upload", "station:secret@db"}, "nbcal: --upload: a postgresql:// URL is needed\n"},
      {{"--records", ""}, "nbcal: --records: a file name is needed\n"},
      {{"--dut", "PK-\xff"}, "nbcal: --dut: not UTF-8 text\n"},
      {{"--station", "st-\xc3"}, "nbcal: --station: not UTF-8 text\n"},
      {{"--operator", "\xed\xa0\x80"}, "nbcal: --operator: not UTF-8 text\n"},
      {{"--dut", ""}, "nbcal: --dut: empty\n"},
      {{"--station", ""}, "nbcal: --station: empty\n"},
      {{"--dut", "PK\x01"}, "nbcal: --dut: holds a control character\n"},
      {{"--operator", "al\nice"}, "nbcal: --operator: holds a control character\n"},
      {{"--dut", std::string(300, 'P')}, "nbcal: --dut: longer than 64 characters\n"},
      {{"--dut", "PK-1", "set", "txtVoltage(0)", "40\xff" "0"}, "nbcal: step word 3 is not UTF-8 text\n"},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.err);
    const RunOutcome bad = NbcalAsGiven(c.words);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, c.err);
    EXPECT_EQ(bad.out, "");
  }
}

TEST_F(NbcalRun, RecordsThatCannotBeKeptStopTheRunBeforeTheGaugeIsTouched) {
  const fs::path notADatabase = WriteScenario("records.sqlite", "these are not records\n");
  const fs::path trace = dir_ / "trace.txt";
  struct Case {
    std::string records;
    std::string errPart;
  };
  // Paths whose check itself fails: a symbolic link loop, a name too long, a file where a folder
  // belongs, a folder that cannot be searched (not for root, who searches any).
  const fs::path loop = dir_ / "loop";
  fs::create_symlink(loop.filename(), loop);
  const fs::path tooLong = dir_ / (std::string(300, 'n') + ".sqlite");
  const fs::path shut = dir_ / "shut";
  fs::create_directory(shut);
  fs::permissions(shut, fs::perms::none);
  std::vector<Case> cases = {
      {"/proc/kv-no-such-folder/records.sqlite", "/proc/kv-no-such-folder/records.sqlite"},
      {notADatabase.string(), notADatabase.string()},
      {(loop / "records.sqlite").string(), "Too many levels of symbolic links"},
      {tooLong.string(), "File name too long"},
      {(notADatabase / "records.sqlite").string(), (notADatabase / "records.sqlite").string()},
  };
  if (geteuid() != 0) cases.push_back({(shut / "records.sqlite").string(), "Permission denied"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    Words words{"--records", c.records, "--trace", trace.string(), "--dut", "PK-1"};
    words.insert(words.end(), kWholeJob.begin(), kWholeJob.end());
    const RunOutcome run = NbcalAsGiven(words);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(Lines(run.err).size(), 1U) << run.err;
    EXPECT_EQ(run.err.rfind("nbcal: ", 0), 0U) << run.err;
    EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(trace), "") << "a transfer reached the gauge";
  }
  EXPECT_EQ(ReadFile(notADatabase), "these are not records\n");
  fs::permissions(shut, fs::perms::owner_all);
}

// The text of a page of the source tree (README.md, docs/...) between `from` (included) and the
// next `to` after it (excluded).
std::string ReadmePart(const std::string& from, const std::string& to, const std::string& page = "README.md") {
  const char* source = std::getenv("KV_SOURCE_DIR");
  const std::string readme = ReadFile(fs::path(source != nullptr ? source : ".") / page);
  const auto start = readme.find(from);
  if (start == std::string::npos) return {};
  const auto end = readme.find(to, start + from.size());
  return end == std::string::npos ? std::string{} : readme.substr(start, end - start);
}

TEST_F(NbcalRun, ReadmeExampleOnePrintsWhatItShows) {
  // The command as README prints it (its lines joined by their backslashes), then its output.
  const std::string part = ReadmePart("$ build/app/nbcal --panel \\\n    bench current=0", "```");
  ASSERT_FALSE(part.empty()) << "README.md has no example 1";
  std::size_t end = 0;
  while (end < part.size()) {
    const std::size_t eol = part.find('\n', end);
    ASSERT_NE(eol, std::string::npos);
    end = eol + 1;
    if (part[eol - 1] != '\\') break;
  }
  std::string command = part.substr(2, end - 3);  // without "$ " and the line end
  command.replace(command.find("build/app/nbcal"), 15, "NBCAL");
  const RunOutcome run = Shell(command);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, part.substr(end));
}

TEST_F(NbcalRun, ReadmeExampleTwoCalibratesAPack) {
  // The controller script as docs/nbcal.md prints it, rehearsing against the simulated gauge.
  const std::string script = ReadmePart("#!/usr/bin/env bash\n# calibrate-pack", "```", "docs/nbcal.md");
  ASSERT_FALSE(script.empty()) << "docs/nbcal.md has no calibrate-pack script";
  WriteScenario("calibrate-pack", script);
  const std::string path = fs::path(KV_NBCAL_EXE).parent_path().string();
  const RunOutcome run = Shell("cd " + ShellQuote(dir_.string()) + " && PATH=" + ShellQuote(path) +
                               ":\"$PATH\" bash calibrate-pack PK-0001 sim");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "PK-0001: pass\n") << run.err;
  const std::string log = ReadFile(dir_ / "PK-0001.log");
  EXPECT_EQ(log.rfind("run dut=\"PK-0001\" station=", 0), 0U) << log;
  EXPECT_EQ(ReadmePart("measurement voltage 4000 3995 4005 pass\nmeasurement temp0", "```", "docs/nbcal.md"),
            log.substr(log.find("measurement voltage ")))
      << "docs/nbcal.md shows the log's end";
  EXPECT_FALSE(ReadFile(dir_ / "PK-0001.trace").empty());

  // A mistyped step: the script ends the pack itself, so the record is closed as it stands and
  // nbcal's output is read to its end, not cut off.
  std::string mistyped = script;
  const std::string pack = "step 'click btnPackCurrent'";
  ASSERT_NE(mistyped.find(pack), std::string::npos);
  mistyped.replace(mistyped.find(pack), pack.size(), "step 'click btnPackCurent'");
  WriteScenario("calibrate-mistyped", mistyped);
  const RunOutcome wrong = Shell("cd " + ShellQuote(dir_.string()) + " && PATH=" + ShellQuote(path) +
                                 ":\"$PATH\" bash calibrate-mistyped PK-0002 sim");
  EXPECT_EQ(wrong.status, 1) << wrong.err;
  EXPECT_EQ(wrong.out, "");
  EXPECT_NE(wrong.err.find("PK-0002: FAIL (step 7 error click btnPackCurent: unknown control"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.err.find("interrupted"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.err.find("Broken pipe"), std::string::npos) << wrong.err;

  // The non-interactive variant: the same job from a steps file.
  const std::string steps = ReadmePart("# offsets with the load off", "$ build/app/nbcal", "docs/nbcal.md");
  ASSERT_FALSE(steps.empty());
  const RunOutcome fromFile = Nbcal({"--dut", "PK-0001", "--steps", WriteScenario("pack.steps", steps).string()});
  EXPECT_EQ(fromFile.status, 0) << fromFile.err;
  std::size_t passes = 0;
  for (const auto& line : Lines(fromFile.out)) passes += line.ends_with(" pass") ? 1U : 0U;
  EXPECT_EQ(passes, 5U) << fromFile.out;
}

TEST_F(NbcalRun, ReadmeExampleFourCalibratesAFixture) {
  // The fixture's controller script as docs/nbcal.md prints it: eight simulated gauges at once.
  const std::string script = ReadmePart("#!/usr/bin/env bash\n# calibrate-fixture", "```", "docs/nbcal.md");
  ASSERT_FALSE(script.empty()) << "docs/nbcal.md has no calibrate-fixture script";
  WriteScenario("calibrate-fixture", script);
  const std::string path = fs::path(KV_NBCAL_EXE).parent_path().string();
  const std::string inDir = "cd " + ShellQuote(dir_.string()) + " && export PATH=" + ShellQuote(path) + ":\"$PATH\" && ";
  const RunOutcome run = Shell(inDir + "printf 'PK-%04d\\n' 1 2 3 4 5 6 7 8 | bash calibrate-fixture 8 sim");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 8U) << run.out;
  std::set<std::string> ids;
  for (std::size_t p = 1; p <= lines.size(); ++p) {
    const std::string dut = "PK-000" + std::to_string(p);
    const std::string head = std::to_string(p) + " " + dut + " pass ";
    EXPECT_EQ(lines[p - 1].rfind(head, 0), 0U) << lines[p - 1];
    ids.insert(lines[p - 1].substr(head.size()));
    // Each pack's log is its own run: its DUT, every step answered, all four calibrations done.
    const std::string log = ReadFile(dir_ / (dut + ".log"));
    EXPECT_EQ(log.rfind("run dut=\"" + dut + "\" station=", 0), 0U) << log;
    EXPECT_NE(log.find("step 15 ok\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(" error "), std::string::npos) << log;
  }
  EXPECT_EQ(ids.size(), 8U) << "each pack its own record: " << run.out;
  // All eight in the station's one records database.
  const RunOutcome listed = Shell(ShellQuote(KV_CALREC_EXE) + " --records " +
                                  ShellQuote(DataHome() + "/kv61730cal/records.sqlite") + " list");
  for (const std::string& id : ids) EXPECT_NE(listed.out.find(id + " "), std::string::npos) << id << "\n" << listed.out;
  const std::string shown = ReadmePart("1 PK-0001 pass ", "\n", "docs/nbcal.md");
  EXPECT_EQ(shown.size(), std::string("1 PK-0001 pass ").size() + 36) << "docs/nbcal.md shows a record id: " << shown;

  // Runs that cannot start: every position says so, the script neither hangs nor stops early.
  const RunOutcome broken =
      Shell(inDir + "printf 'PK-%04d\\n' 1 2 3 | bash calibrate-fixture 3 sim:no-such-scenario.txt");
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "1 PK-0001 error -\n2 PK-0002 error -\n3 PK-0003 error -\n");
  EXPECT_NE(broken.err.find("position 3: nbcal ended before it answered 'bench current=0'; nbcal exit status 1"),
            std::string::npos)
      << broken.err;
  // Fewer scans than positions: nothing starts.
  const RunOutcome short_ = Shell(inDir + "printf 'PK-0001\\n' | bash calibrate-fixture 2 sim");
  EXPECT_EQ(short_.status, 1);
  EXPECT_EQ(short_.err, "calibrate-fixture: no DUT scanned for position 2\n");
}

}  // namespace
