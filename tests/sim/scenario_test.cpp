// Scenario files: every key read, every malformed line named, nothing half-applied.
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

namespace kv {
namespace {

// Parsing empty text succeeds, and every Scenario field keeps its default. These values pin the
// defaults that the gauge tests depend on: the -2000 mA current, the 0.4883 true gain and the -75
// offsets give the -1953 current word and the raw value -4171 checked there.
TEST(Scenario, EmptyTextGivesTheDefaultBench) {
  const ScenarioLoad load = ParseScenario("", "empty.ini");
  ASSERT_TRUE(load) << load.error;
  const Scenario& s = *load.scenario;
  EXPECT_EQ(s.identityReply, (std::vector<std::uint8_t>{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0, 0, 0, 0}));
  EXPECT_EQ(s.macCommand, 0x00);
  EXPECT_TRUE(s.rows.empty());
  EXPECT_EQ(s.bench.current, -2000.0);
  EXPECT_EQ(s.bench.senseGain, 0.4883);
  EXPECT_EQ(s.bench.cellVoltage, 4000.0);
  EXPECT_EQ(s.bench.voltageError, -10.0);
  EXPECT_EQ(s.bench.internalTemperature, 25.0);
  EXPECT_EQ(s.bench.internalError, -1.0);
  EXPECT_EQ(s.bench.externalTemperature, 25.0);
  EXPECT_EQ(s.bench.externalError, 1.5);
  EXPECT_EQ(s.bench.rsoc, 50);
  EXPECT_EQ(s.bench.ccOffsetRaw, -75);
  EXPECT_EQ(s.bench.boardRaw, -75.0);
  EXPECT_TRUE(s.words.empty());
  EXPECT_FALSE(s.faults.absent);
  EXPECT_FALSE(s.faults.sealed);
  EXPECT_TRUE(s.faults.fail.empty());
  EXPECT_TRUE(s.faults.blockLength.empty());
  EXPECT_EQ(s.faults.rawOutput, RawOutputFault::Normal);
  EXPECT_EQ(s.faults.calibrationMode, CalibrationModeFault::Normal);
  EXPECT_EQ(s.faults.pendingErrors, 0);
  // The default start of 43200 is half of 86400, the value the error table rejects for start.
  EXPECT_EQ(s.clockStart, 43200.0);
}

// Sets one value for every key and also checks what the parser tolerates. That covers a leading
// byte order mark, CRLF line ends, a comment line before any section, spaces inside the brackets,
// and no spaces around =. It also covers trailing ; comments and names matched in any case, such
// as Identity, ROW255, Read-Word and REFUSE.
TEST(Scenario, EveryKeyIsRead) {
  const char* text =
      "\xEF\xBB\xBF; a bench with everything set\r\n"
      "[ Identity ]\r\n"
      "reply = 0A 31 02 05 00 1C FF 00 00 0C 00   ; build from byte 9\r\n"
      "macCommand = 0x44\n"
      "[dataflash]\n"
      "row0 = 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\n"
      "ROW255 = ff fe fd fc fb fa f9 f8 f7 f6 f5 f4 f3 f2 f1 f0 ef ee ed ec eb ea e9 e8 e7 e6 e5 e4 e3 e2 e1 e0\n"
      "[bench]\n"
      "current = 0\n"
      "senseGain=0.5\n"
      "cellVoltage = +3600.5\n"
      "voltageError = 12\n"
      "internalTemperature = -5.25\n"
      "internalError = 0\n"
      "externalTemperature = 1e2\n"
      "externalError = -2\n"
      "rsoc = 101\n"
      "ccOffsetRaw = -80\n"
      "boardRaw = -70.5\n"
      "[words]\n"
      "0x0D = 0xF830\n"
      "9 = -1\n"
      "[faults]\n"
      "absent = 1\n"
      "sealed = 1\n"
      "fail = read-block:0x2F@2, write-word:0x00@3+ , Read-Word:13\n"
      "blockLength = 0x2F:31, 35:8\n"
      "rawOutput = stuck-sequence\n"
      "calibrationMode = REFUSE\n"
      "pendingErrors = -1\n"
      "signal = SIGTERM@12, int@3\n"
      "[clock]\n"
      "start = 86399.5\n";
  const ScenarioLoad load = ParseScenario(text, "all.ini");
  ASSERT_TRUE(load) << load.error;
  const Scenario& s = *load.scenario;
  // The ; comment after the reply is dropped, so exactly the eleven listed bytes remain.
  EXPECT_EQ(s.identityReply, (std::vector<std::uint8_t>{0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0xFF, 0, 0, 0x0C, 0}));
  EXPECT_EQ(s.macCommand, 0x44);
  ASSERT_EQ(s.rows.size(), 2U);
  // Only the two listed rows are stored. Rows not named in [dataflash] are absent from the map,
  // not filled with zeros.
  EXPECT_EQ(s.rows.at(0)[0], 0x00);
  EXPECT_EQ(s.rows.at(0)[31], 0x1F);
  // ROW255 matches the rowN key in any case, and its lowercase hex bytes land in map entry 255.
  EXPECT_EQ(s.rows.at(255)[0], 0xFF);
  EXPECT_EQ(s.rows.at(255)[31], 0xE0);
  EXPECT_EQ(s.bench.current, 0.0);
  EXPECT_EQ(s.bench.senseGain, 0.5);
  EXPECT_EQ(s.bench.cellVoltage, 3600.5);
  EXPECT_EQ(s.bench.voltageError, 12.0);
  EXPECT_EQ(s.bench.internalTemperature, -5.25);
  EXPECT_EQ(s.bench.internalError, 0.0);
  // Numbers go through a general floating-point parse, so the exponent form 1e2 gives 100 and the
  // +3600.5 sign is accepted.
  EXPECT_EQ(s.bench.externalTemperature, 100.0);
  EXPECT_EQ(s.bench.externalError, -2.0);
  // rsoc 101 is accepted, because only the -32768..65535 range from the error table is enforced.
  EXPECT_EQ(s.bench.rsoc, 101);
  EXPECT_EQ(s.bench.ccOffsetRaw, -80);
  EXPECT_EQ(s.bench.boardRaw, -70.5);
  // Commands under [words] may be hex or decimal (0x0D, 9). A negative value keeps its 16-bit
  // two's-complement pattern, so -1 is stored as 0xFFFF.
  EXPECT_EQ(s.words, (std::map<std::uint8_t, std::uint16_t>{{0x0D, 0xF830}, {0x09, 0xFFFF}}));
  EXPECT_TRUE(s.faults.absent);
  EXPECT_TRUE(s.faults.sealed);
  // Signal entries keep their file order, and a name without the SIG prefix in lowercase is
  // accepted: int@3 becomes SIGINT at transfer 3.
  ASSERT_EQ(s.faults.signalRules.size(), 2U);
  EXPECT_EQ(s.faults.signalRules[0].signal, SIGTERM);
  EXPECT_EQ(s.faults.signalRules[0].transfer, 12U);
  EXPECT_EQ(s.faults.signalRules[1].signal, SIGINT);
  EXPECT_EQ(s.faults.signalRules[1].transfer, 3U);
  // Each fail entry is OP:CMD with an optional @N and +. Here @2 fails only call 2, and @3+ fails
  // call 3 and every later call. Without @N, nth stays 0, which the gauge test shows failing every
  // call. Spaces around commas are trimmed.
  ASSERT_EQ(s.faults.fail.size(), 3U);
  EXPECT_EQ(s.faults.fail[0].op, TransferOp::ReadBlock);
  EXPECT_EQ(s.faults.fail[0].command, 0x2F);
  EXPECT_EQ(s.faults.fail[0].nth, 2U);
  EXPECT_FALSE(s.faults.fail[0].onwards);
  EXPECT_EQ(s.faults.fail[1].op, TransferOp::WriteWord);
  EXPECT_EQ(s.faults.fail[1].nth, 3U);
  EXPECT_TRUE(s.faults.fail[1].onwards);
  EXPECT_EQ(s.faults.fail[2].op, TransferOp::ReadWord);
  EXPECT_EQ(s.faults.fail[2].command, 13);
  EXPECT_EQ(s.faults.fail[2].nth, 0U);
  // blockLength commands also take hex or decimal, so 35 is stored under 0x23.
  EXPECT_EQ(s.faults.blockLength, (std::map<std::uint8_t, int>{{0x2F, 31}, {0x23, 8}}));
  EXPECT_EQ(s.faults.rawOutput, RawOutputFault::StuckSequence);
  EXPECT_EQ(s.faults.calibrationMode, CalibrationModeFault::Refuse);
  // -1 is the lowest allowed pendingErrors value, and the gauge test reads it as errors that never
  // run out.
  EXPECT_EQ(s.faults.pendingErrors, -1);
  // 86399.5 is accepted just below 86400, which the error table rejects.
  EXPECT_EQ(s.clockStart, 86399.5);
}

TEST(Scenario, MalformedScenarioNamesFileLineAndWhatIsWrong) {
  // scenario text, expected error
  const struct {
    const char* text;
    const char* error;
  } rows[] = {
      {"[bench]\ncurrent = 1\n[benches]\n", "s.ini:3: unknown section [benches]"},
      {"[bench\n", "s.ini:1: section header without ]"},
      {"[bench] x\n", "s.ini:1: text after the section header"},
      {"current = 1\n", "s.ini:1: key \"current\" outside any section"},
      {"[bench]\n\n; note\ncurrent\n", "s.ini:4: expected key = value, found \"current\""},
      {"[bench]\n= 5\n", "s.ini:2: expected key = value, found \"= 5\""},
      {"[bench]\nvoltage = 5\n", "s.ini:2: unknown key \"voltage\" in [bench]"},
      {"[bench]\ncurrent = 1\nCURRENT = 2\n", "s.ini:3: duplicate key \"CURRENT\" in [bench]"},
      {"[bench]\ncurrent =\n", "s.ini:2: current: no value"},
      {"[bench]\ncurrent = -20o0\n", "s.ini:2: current: \"-20o0\" is not a number"},
      {"[bench]\ncurrent = nan\n", "s.ini:2: current: \"nan\" is not a number"},
      {"[bench]\nsenseGain = 0\n", "s.ini:2: senseGain: \"0\" must be above 0"},
      {"[bench]\nrsoc = 50.5\n", "s.ini:2: rsoc: \"50.5\" is not a whole number"},
      {"[bench]\nrsoc = 65536\n", "s.ini:2: rsoc: 65536 is out of range (-32768..65535)"},
      {"[bench]\nccOffsetRaw = -32769\n", "s.ini:2: ccOffsetRaw: -32769 is out of range (-32768..32767)"},
      {"[identity]\nreply = 0A 131\n", "s.ini:2: reply: \"131\" is not a hex byte"},
      {"[identity]\nmacCommand = 256\n", "s.ini:2: macCommand: 256 is out of range (0..255)"},
      {"[dataflash]\nrow0 = 00 01\n", "s.ini:2: row0: expected 32 hex bytes, found 2"},
      {"[dataflash]\nrow256 = 00\n", "s.ini:2: row256: row number 256 is out of range (0..255)"},
      {"[dataflash]\nrowx = 00\n", "s.ini:2: unknown key \"rowx\" in [dataflash]"},
      {"[dataflash]\nrow = 00\n", "s.ini:2: unknown key \"row\" in [dataflash]"},
      {"[identity]\nserial = 1\n", "s.ini:2: unknown key \"serial\" in [identity]"},
      {"[faults]\nslow = 1\n", "s.ini:2: unknown key \"slow\" in [faults]"},
      {"[clock]\nrate = 2\n", "s.ini:2: unknown key \"rate\" in [clock]"},
      {"[words]\n0x0D = 1\n13 = 2\n", "s.ini:3: duplicate key \"13\" in [words]"},
      {"[words]\n0x100 = 1\n", "s.ini:2: 0x100: not a command (0..255)"},
      {"[words]\n0x0D = 65536\n", "s.ini:2: 0x0D: 65536 is out of range (-32768..65535)"},
      {"[faults]\nabsent = yes\n", "s.ini:2: absent: \"yes\" is not 0 or 1"},
      {"[faults]\nfail = read-byte:0x2F\n",
       "s.ini:2: fail: unknown operation \"read-byte\" (read-word, write-word, read-block, write-block)"},
      {"[faults]\nfail = read-block\n", "s.ini:2: fail: \"read-block\" is not OP:CMD, OP:CMD@N or OP:CMD@N+"},
      {"[faults]\nfail = read-block:0x2F,\n", "s.ini:2: fail: \"\" is not OP:CMD, OP:CMD@N or OP:CMD@N+"},
      {"[faults]\nfail = read-block:0x2F@0\n", "s.ini:2: fail: call number 0 is out of range (1..4294967295)"},
      {"[faults]\nfail = read-block:0x12F\n", "s.ini:2: fail: command 0x12F is out of range (0..255)"},
      {"[faults]\nblockLength = 0x2F\n", "s.ini:2: blockLength: \"0x2F\" is not CMD:LENGTH"},
      {"[faults]\nblockLength = 0x2F:256\n", "s.ini:2: blockLength: length 256 is out of range (0..255)"},
      {"[faults]\nrawOutput = sometimes\n",
       "s.ini:2: rawOutput: unknown value \"sometimes\" (normal, never, stuck-sequence, never-ends)"},
      {"[faults]\ncalibrationMode = off\n", "s.ini:2: calibrationMode: unknown value \"off\" (normal, refuse)"},
      {"[faults]\npendingErrors = -2\n", "s.ini:2: pendingErrors: -2 is out of range (-1..1000000)"},
      {"[faults]\nsignal = SIGKILL@3\n",
       "s.ini:2: signal: unknown signal \"SIGKILL\" (SIGINT, SIGTERM, SIGHUP, SIGPIPE)"},
      {"[faults]\nsignal = SIGINT\n", "s.ini:2: signal: \"SIGINT\" is not SIGNAL@N"},
      {"[faults]\nsignal = SIGINT@0\n", "s.ini:2: signal: transfer number 0 is out of range (1..4294967295)"},
      {"[clock]\nstart = 86400\n", "s.ini:2: start: 86400 is out of range (0..86400)"},
  };
  // SCOPED_TRACE tags a failure with its scenario text, because many rows share the same message
  // prefix.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const ScenarioLoad load = ParseScenario(r.text, "s.ini");
    // ScenarioLoad converts to false whenever parsing stopped on an error, and the error string
    // then holds the message.
    EXPECT_FALSE(load);
    EXPECT_EQ(load.error, r.error);
  }
}

// A path that cannot be opened reports the system error text. A parse error carries the real path
// as its prefix, and a file that fails part way yields no scenario at all.
TEST(Scenario, FilesAreReadWholeOrNotAtAll) {
  const ScenarioLoad missing = LoadScenarioFile("/nonexistent/bench.ini");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error, "cannot read scenario /nonexistent/bench.ini: No such file or directory");

  // The random suffix keeps separate runs from writing into the same directory.
  const auto dir = std::filesystem::temp_directory_path() / ("kv_sim_scenario_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "bench.ini").string();
  {
    // The temporary ofstream is flushed and closed at the end of its statement, so the load below
    // sees the whole text.
    std::ofstream(path) << "[bench]\ncurrent = 0\n[faults]\nsealed = 2\n";
  }
  const ScenarioLoad bad = LoadScenarioFile(path);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error, path + ":4: sealed: \"2\" is not 0 or 1");
  {
    std::ofstream(path) << "[bench]\ncurrent = 0\n";
  }
  const ScenarioLoad good = LoadScenarioFile(path);
  ASSERT_TRUE(good) << good.error;
  EXPECT_EQ(good.scenario->bench.current, 0.0);

  // Opening a directory fails as a read error. Only the prefix is compared, so the system's own
  // message text is left unchecked.
  const ScenarioLoad directory = LoadScenarioFile(dir.string());
  EXPECT_FALSE(directory);
  EXPECT_EQ(directory.error.rfind("cannot read scenario " + dir.string() + ": ", 0), 0U) << directory.error;
  std::filesystem::remove_all(dir);
}

// InitialDataFlashRow gives a row's starting bytes. An entry in Scenario::rows takes precedence.
// Otherwise row 0 holds the encoded parameter defaults, row 15 has 0x20 at byte 12, and row 1 is
// all zero.
TEST(Scenario, DefaultRowsHoldTheParameterDefaultsAndFiller) {
  const Scenario defaults;
  // 0.4768 (F4), 5677445.6 (F4), -1200 (I2), 16 (U2), four zero I1 bytes, filler A0..AF
  const DataFlashRowBytes row0{0x7F, 0x74, 0x1F, 0x21, 0x97, 0x2D, 0x43, 0x0B, 0xFB, 0x50, 0x00,
                               0x10, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                               0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  EXPECT_EQ(InitialDataFlashRow(defaults, 0), row0);
  // The gauge test sets bit 0 of this byte to switch temperature reads to the external sensor.
  EXPECT_EQ(InitialDataFlashRow(defaults, 15)[12], 0x20);
  EXPECT_EQ(InitialDataFlashRow(defaults, 1), DataFlashRowBytes{});  // other rows start erased

  Scenario custom;
  // An explicit row, even an all-zero one, replaces the row 15 default completely.
  custom.rows[15] = DataFlashRowBytes{};
  EXPECT_EQ(InitialDataFlashRow(custom, 15), DataFlashRowBytes{});
}

// SetBenchValue trims the value and matches the key in any case. On failure it writes a message
// without a file:line prefix into *error and changes no bench field.
TEST(Scenario, SetBenchValueChangesOneValueOrNothing) {
  Bench bench;
  std::string error;
  EXPECT_TRUE(SetBenchValue(bench, "Current", " 0 ", &error));
  EXPECT_EQ(bench.current, 0.0);

  // key, value, error
  const struct {
    const char* key;
    const char* value;
    const char* error;
  } rows[] = {
      {"current", "lots", "current: \"lots\" is not a number"},
      {"senseGain", "-0.5", "senseGain: \"-0.5\" must be above 0"},
      {"rsoc", "", "rsoc: no value"},
      {"volts", "1", "unknown bench key \"volts\""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    // The snapshot lets each failing call be shown to have left the bench unchanged.
    const Bench before = bench;
    EXPECT_FALSE(SetBenchValue(bench, r.key, r.value, &error));
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(bench.current, before.current);
    EXPECT_EQ(bench.senseGain, before.senseGain);
    EXPECT_EQ(bench.rsoc, before.rsoc);
  }
  // Eleven keys, one per bench field checked in the first test, with current listed first.
  EXPECT_EQ(BenchKeys().size(), 11U);
  EXPECT_EQ(BenchKeys().front(), "current");
}

}  // namespace
}  // namespace kv
