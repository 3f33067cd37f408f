// Tessaro.ini, the definition check and LoadConfiguration through real files and a scripted definition library.
#include "config/host_settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "config/device_config.h"
#include "platform/recording_message_boxes.h"
#include "platform/run_time_error.h"
#include "platform/virtual_clock.h"
#include "temp_app_dir.h"

namespace kv {
namespace {

// Records every call; answers LoadCfgFile with `loadResult`, or throws from
// every call as an unreachable library does.
class FakeDefinitionLibrary : public DefinitionLibrary {
 public:
  // Formatted like the real library's load error, so the chain test can check that the exception
  // text reaches a message box unchanged.
  static constexpr const char* kUnreachable = "cannot load data-flash definition library /x/libdflayout.so: gone";
  void ShowErrorMsgs(std::int32_t flag) override { Note("ShowErrorMsgs " + std::to_string(flag)); }
  std::int32_t LoadCfgFile(const std::string& path) override {
    Note("LoadCfgFile " + path);
    return loadResult;
  }
  std::int32_t UnloadCfgFile() override {
    Note("UnloadCfgFile");
    return 0;
  }
  std::vector<std::string> calls;
  std::int32_t loadResult = 0;
  // When set, every call is still recorded in calls, then throws.
  bool unreachable = false;

 private:
  // The call is recorded before the throw, so the calls list includes calls that failed.
  void Note(std::string call) {
    calls.push_back(std::move(call));
    if (unreachable) throw RunTimeError(kUnreachable);
  }
};

RecordedMessage Plain(std::string text) { return {std::move(text), "kv61730cal", MessageIcon::None}; }
RecordedMessage Critical(std::string text) { return {std::move(text), "kv61730cal", MessageIcon::Critical}; }

// Shown when no Targets entry matches. The critical kNoDefinition below is shown instead once the
// entry was found but its target file or Defaults value was not.
const RecordedMessage kNoTargets = Plain(
    "Data Flash Configuration not found. Please obtain a version of Tessaro that supports this device and Firmware "
    "version.");
const RecordedMessage kNoDefinition =
    Critical("Data Flash Configuration not found. Please obtain a version of Tessaro that supports this device.");
const RecordedMessage kLoadFailed = Plain(
    "Unrecognized device or cannot find the .encr file for the connected device. This file is needed to configure "
    "the dataflash.");
// Follows a Targets or definition failure and the too-short module folder case, each time without
// any library call.
const RecordedMessage kMissing = Plain(
    "Please do not use this tool for calibration. Some configuration information is missing to calibrate this "
    "device.");
const RecordedMessage kConfigFailed = Plain(
    "Could not find Tessaro configured version for connected Firmware or key configuration incorrect in "
    "application directory in file config.ini.");
const RecordedMessage kConfigMissing = Critical(
    "config.ini file does not exist in application directory. Please check installation. Do not proceed with "
    "calibration.");
const RecordedMessage kUnreachable = Plain(FakeDefinitionLibrary::kUnreachable);

// A value config.ini never holds, so calModeCommand shows whether config.ini was read (11) or not
// (101).
constexpr std::int16_t kEarlierCalMode = 101;
constexpr std::int16_t kConfiguredCalMode = 11;

// A temporary application directory whose files configure A31 / 2_05 cleanly.
struct Bench {
  // A plain struct, so the table test can build a fresh one for each row. HostSettingsFixture
  // reuses it for the single-case tests.
  Bench() {
    context.devicePiece = "A31";
    context.firmwarePiece = "2_05";
    context.buildPiece = "7";
    context.versionPiece = "001C";
    context.calModeCommand = kEarlierCalMode;
    app.Write("Tessaro.ini", "[Targets]\nA31_2_05=targets/A31_2_05.ini\n");
    app.Write("targets/A31_2_05.ini", "[DataFlash]\nDefaults=definitions/kv61730.encr\n");
    app.Write("config.ini", "[DA31]\ncalmode=11\n");
  }
  // "{app}" stands for the application directory.
  std::string Expand(std::string text) const {
    // Replaces every "{app}" occurrence; for example, "{app}{app}x" becomes the root written twice
    // followed by x.
    for (std::size_t at; (at = text.find("{app}")) != std::string::npos;) text.replace(at, 5, app.root());
    return text;
  }

  test::TempAppDir app;
  FixedModuleLocation location{app.pluginFolder()};
  FakeDefinitionLibrary library;
  GaugeContext context;
  VirtualClock clock;
  RecordingMessageBoxes messages;
  Gauge gauge{context, clock, messages};
};

struct HostSettingsFixture : ::testing::Test, Bench {};

// One full definition check: ShowErrorMsgs 0, a load of the application directory plus the
// Defaults value, then an unload.
const std::vector<std::string> kFullCheck = {"ShowErrorMsgs 0", "LoadCfgFile {app}definitions/kv61730.encr",
                                             "UnloadCfgFile"};

TEST(HostSettings, LoadConfigurationChain) {
  std::string binary(512, '\0');
  // Each byte is i*7 mod 256, starting with a NUL byte, so this Tessaro.ini cannot be read as
  // settings.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 256);
  // files changed (nothing: removed), library behaviour, result, messages, library calls,
  // dataflashDefinitionPath after, config.ini read
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    std::int32_t loadResult;
    bool unreachable;
    int result;
    std::vector<RecordedMessage> shown;
    std::vector<std::string> calls;
    std::string path;
    bool configRead;
  } rows[] = {
      {"all present", {}, 0, false, 0, {}, kFullCheck, "{app}definitions/kv61730.encr", true},
      {"Targets key in other case, value in quotes",
       {{"Tessaro.ini", "[targets]\na31_2_05 = \"targets/A31_2_05.ini\"\n"}}, 0, false, 0, {}, kFullCheck,
       "{app}definitions/kv61730.encr", true},
      {"Tessaro.ini missing", {{"Tessaro.ini", std::nullopt}}, 0, false, 1, {kNoTargets, kMissing}, {}, "", false},
      {"Tessaro.ini binary", {{"Tessaro.ini", binary}}, 0, false, 1, {kNoTargets, kMissing}, {}, "", false},
      {"Targets entry for another firmware", {{"Tessaro.ini", "[Targets]\nA31_2_06=targets/A31_2_05.ini\n"}}, 0,
       false, 1, {kNoTargets, kMissing}, {}, "", false},
      {"only the three-piece key", {{"Tessaro.ini", "[Targets]\nA31_2_05_7=targets/A31_2_05.ini\n"}}, 0, false, 1,
       {kNoTargets, kMissing}, {}, "", false},
      {"Targets value empty", {{"Tessaro.ini", "[Targets]\nA31_2_05=\n"}}, 0, false, 1, {kNoTargets, kMissing}, {},
       "", false},
      {"target file points nowhere", {{"Tessaro.ini", "[Targets]\nA31_2_05=targets/none.ini\n"}}, 0, false, 1,
       {kNoDefinition, kMissing}, {}, "", false},
      {"target file is a folder", {{"Tessaro.ini", "[Targets]\nA31_2_05=targets\n"}}, 0, false, 1,
       {kNoDefinition, kMissing}, {}, "", false},
      {"Defaults empty", {{"targets/A31_2_05.ini", "[DataFlash]\nDefaults=\n"}}, 0, false, 1,
       {kNoDefinition, kMissing}, {}, "", false},
      {"Defaults in another section", {{"targets/A31_2_05.ini", "[Data]\nDefaults=definitions/kv61730.encr\n"}}, 0,
       false, 1, {kNoDefinition, kMissing}, {}, "", false},
      {"load refused", {}, 3, false, 0, {kLoadFailed}, kFullCheck, "NG", true},
      {"library unreachable", {}, 0, true, 0, {kUnreachable, kLoadFailed}, kFullCheck, "NG", true},
      {"load refused and config.ini missing", {{"config.ini", std::nullopt}}, 3, false, 1,
       {kLoadFailed, kConfigMissing, kConfigFailed}, kFullCheck, "NG", false},
      {"config.ini missing", {{"config.ini", std::nullopt}}, 0, false, 1, {kConfigMissing, kConfigFailed}, kFullCheck,
       "{app}definitions/kv61730.encr", false},
      {"no matching section in config.ini",
       {{"config.ini", "[DA32]\ncalmode=11\n"}},
       0,
       false,
       1,
       {Plain("A section name matching device and firmware version was not found in configuration file "
              "{app}config.ini. Please obtain Tessaro that supports this Firmware."),
        kConfigFailed},
       kFullCheck,
       "{app}definitions/kv61730.encr",
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh Bench per row, so each row's file edits and recorded calls start clean.
    Bench f;
    for (const auto& [file, content] : r.files) {
      if (content) f.app.Write(file, *content);
      else f.app.Remove(file);
    }
    f.library.loadResult = r.loadResult;
    f.library.unreachable = r.unreachable;
    // Per the rows, a Targets or Defaults failure stops before any library call and before
    // config.ini. A refused or unreachable load only sets "NG" and lets the chain go on with
    // result 0.
    EXPECT_EQ(LoadConfiguration(f.gauge, f.location, f.library), r.result);
    std::vector<RecordedMessage> shown = r.shown;
    // Expected texts and calls carry "{app}", expanded here against this row's temporary root.
    for (RecordedMessage& m : shown) m.text = f.Expand(m.text);
    EXPECT_EQ(f.messages.messages(), shown);
    std::vector<std::string> calls = r.calls;
    for (std::string& c : calls) c = f.Expand(c);
    EXPECT_EQ(f.library.calls, calls);
    EXPECT_EQ(f.context.dataflashDefinitionPath, f.Expand(r.path));
    // calmode=11 in config.ini reaches the field only when config.ini was read.
    EXPECT_EQ(f.context.calModeCommand, r.configRead ? kConfiguredCalMode : kEarlierCalMode);
  }
}

// With Defaults empty, a second check takes the stored full path and puts the application
// directory in front of it once more.
TEST_F(HostSettingsFixture, ASecondCheckReusesTheStoredPathWhenDefaultsIsEmpty) {
  EXPECT_EQ(CheckDataflashDefinition(gauge, location, library), 0);
  app.Write("targets/A31_2_05.ini", "[DataFlash]\nDefaults=\n");
  library.calls.clear();
  // The stored full path is prefixed once more, so the load is refused.
  library.loadResult = 1;
  EXPECT_EQ(CheckDataflashDefinition(gauge, location, library), 0);
  EXPECT_EQ(library.calls, (std::vector<std::string>{"ShowErrorMsgs 0",
                                                     Expand("LoadCfgFile {app}{app}definitions/kv61730.encr"),
                                                     "UnloadCfgFile"}));
  EXPECT_EQ(context.dataflashDefinitionPath, "NG");
  // "NG" is reused the same way.
  library.calls.clear();
  EXPECT_EQ(CheckDataflashDefinition(gauge, location, library), 0);
  // Index 1 is the LoadCfgFile call, which now uses the stored "NG".
  EXPECT_EQ(library.calls[1], Expand("LoadCfgFile {app}NG"));
  // One kLoadFailed for each refused check.
  EXPECT_EQ(messages.messages(), (std::vector<RecordedMessage>{kLoadFailed, kLoadFailed}));
  // A non-empty Defaults replaces the stored path again.
  app.Write("targets/A31_2_05.ini", "[DataFlash]\nDefaults=definitions/other.encr\n");
  library.loadResult = 0;
  EXPECT_EQ(CheckDataflashDefinition(gauge, location, library), 0);
  EXPECT_EQ(context.dataflashDefinitionPath, Expand("{app}definitions/other.encr"));
}

TEST_F(HostSettingsFixture, TheGainChangeLimitComesFromTessaroIni) {
  // [Calibration] MaxGainChange, as written; anything that is not a factor above 1 keeps 2.
  const struct { const char* setting; double factor; } rows[] = {
      {"", 2.0}, {"MaxGainChange=3\n", 3.0}, {"MaxGainChange=1.5\n", 1.5}, {"MaxGainChange=1\n", 2.0},
      {"MaxGainChange=0.5\n", 2.0}, {"MaxGainChange=lots\n", 2.0}, {"MaxGainChange=\n", 2.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.setting);
    app.Write("Tessaro.ini", std::string("[Targets]\nA31_2_05=targets/A31_2_05.ini\n[Calibration]\n") + r.setting);
    // Reset before each row, so a check that failed to set the factor would show 0 instead of the
    // expected value.
    context.maxGainChange = 0;
    EXPECT_EQ(CheckDataflashDefinition(gauge, location, library), 0);
    EXPECT_DOUBLE_EQ(context.maxGainChange, r.factor);
  }
}

TEST_F(HostSettingsFixture, AModuleFolderTooShortStopsBeforeAnyFileOrLibrary) {
  FixedModuleLocation tooShort("/ab");
  EXPECT_EQ(LoadConfiguration(gauge, tooShort, library), 1);
  ASSERT_EQ(messages.messages().size(), 2U);
  EXPECT_EQ(messages.messages()[0].icon, MessageIcon::Critical);
  EXPECT_NE(messages.messages()[0].text.find("\"/ab\""), std::string::npos);
  EXPECT_EQ(messages.messages()[1], kMissing);
  EXPECT_TRUE(library.calls.empty());
  EXPECT_EQ(context.calModeCommand, kEarlierCalMode);
}

}  // namespace
}  // namespace kv
