// config.ini through real files: candidate sections, range checks, DFType, GetConfigSection, the application directory.
#include "config/device_config.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/device_config_keys.h"
#include "platform/application_directory.h"
#include "platform/recording_message_boxes.h"
#include "platform/virtual_clock.h"
#include "temp_app_dir.h"

namespace kv {
namespace {

// The fields of the keys, in the table's order.
using Fields = std::array<std::int64_t, kDeviceConfigKeys.size()>;

// What the fields hold before a read, so that an untouched field shows.
constexpr Fields kEarlier{101, 102, 103, 104, 105, 106, kTrue};
// What fields hold after a read when their keys are absent from the section that was read. The
// tests compare against these values and do not take them from the key table.
constexpr Fields kDefaults{45, -3968, -3967, -3966, 0, 10, kFalse};

// Both helpers build the message the test expects: Plain with no icon and Critical with the
// critical icon, each under the same caption.
RecordedMessage Plain(std::string text) { return {std::move(text), "kv61730cal", MessageIcon::None}; }
RecordedMessage Critical(std::string text) { return {std::move(text), "kv61730cal", MessageIcon::Critical}; }
// The single message expected whenever a value does not fit its key's range, whichever key it is.
const RecordedMessage kOverflow = Plain("General Error reading configuration file. Error returned was Overflow");

struct ConfigFixture : ::testing::Test {
  ConfigFixture() {
    context.devicePiece = "A31";
    context.firmwarePiece = "2_05";
    context.buildPiece = "7";
    context.versionPiece = "001C";
    // Each test starts from kEarlier, so a field that a read never touched still shows its 10x
    // value.
    SetFields(kEarlier);
  }
  // The fields are named here rather than reached through the table, so a key
  // that the table sends to the wrong field shows.
  void SetFields(const Fields& f) {
    context.calModeCommand = static_cast<std::int16_t>(f[0]);
    context.exitCalCommand = static_cast<std::int16_t>(f[1]);
    context.outputCalValuesCommand = static_cast<std::int16_t>(f[2]);
    context.outputCalValuesforOffsetCommand = static_cast<std::int16_t>(f[3]);
    context.macCommand = static_cast<std::uint8_t>(f[4]);
    context.rawCalDataBlockSize = static_cast<std::int16_t>(f[5]);
    // Any non-zero int64 is cast straight to Bool16 here, so kTrue and kFalse in a Fields array go
    // through unchanged.
    context.useDataflashMap = static_cast<Bool16>(f[6]);
  }
  // The order matches the key table, so index i of a Fields value always refers to
  // kDeviceConfigKeys[i].
  Fields fields() const {
    return {context.calModeCommand,         context.exitCalCommand,      context.outputCalValuesCommand,
            context.outputCalValuesforOffsetCommand, context.macCommand, context.rawCalDataBlockSize,
            context.useDataflashMap};
  }
  std::string configPath() const { return app.root() + "config.ini"; }
  // Writes config.ini, reads it with the fields at kEarlier and checks what they and the messages became.
  void ExpectReading(const std::string& ini, int result, const Fields& expected,
                     const std::vector<RecordedMessage>& shown) {
    // The fields and messages are reset for every call, so one table row cannot pass on the
    // strength of an earlier row's values or messages.
    SetFields(kEarlier);
    messages.clear();
    app.Write("config.ini", ini);
    EXPECT_EQ(FindDeviceConfigSection(gauge, location), result);
    EXPECT_EQ(fields(), expected);
    EXPECT_EQ(messages.messages(), shown);
  }

  test::TempAppDir app;
  FixedModuleLocation location{app.pluginFolder()};
  GaugeContext context;
  VirtualClock clock;
  RecordingMessageBoxes messages;
  Gauge gauge{context, clock, messages};
};

// Every key sits in candidate 1 (the letter D plus the device piece). Each value differs from both
// kEarlier and kDefaults, so the test can see which source each field came from.
constexpr const char* kAllKeysDA31 =
    "[DA31]\ncalmode=11\nexitCalCommand=-12\noutputCalValuesCommand=13\noutputCalValuesforOffsetCommand=14\n"
    "KyMAC=15\nRawCalDataBlockSize=16\nUseDataflashMap=1\n";
constexpr Fields kAllKeysDA31Fields{11, -12, 13, 14, 15, 16, kTrue};

// The control's words, double space included: a change to them fails here.
constexpr const char* kDfTypeText =
    "Device Dataflash configuration type not found in configuration file.  Please do not proceed with calibration "
    "until this is resolved. Check DFType key in application directory in file config.ini.";

TEST_F(ConfigFixture, CandidateSectionsAndValues) {
  // The expected text contains the full path of config.ini, so it is built per fixture from the
  // temporary root.
  const std::string notFound = "A section name matching device and firmware version was not found in configuration file " +
                               configPath() + ". Please obtain Tessaro that supports this Firmware.";
  // The rows show how sections are searched. The candidates are D plus device, then firmware, then
  // build, then version pieces, for example DA31, DA31_2_05, DA31_2_05_7 and DA31_2_05_7_001C.
  // Only the most specific non-empty one is read. Its absent keys take kDefaults and are never
  // filled in from less specific sections, as in the "candidate 2 without calmode" row.
  const RecordedMessage dfType = Plain(kDfTypeText);
  // config.ini, result, fields after, messages
  const struct {
    const char* name;
    std::string ini;
    int result;
    Fields expected;
    std::vector<RecordedMessage> shown;
  } rows[] = {
      {"only candidate 1", kAllKeysDA31, 0, kAllKeysDA31Fields, {}},
      {"candidate 2 without calmode decides every key", std::string(kAllKeysDA31) + "[DA31_2_05]\nKyMAC=22\n", 0,
       {45, -3968, -3967, -3966, 22, 10, kFalse}, {}},
      {"the most specific of four decides",
       "[DA31_2_05_7_001C]\ncalmode=4\n[DA31_2_05_7]\ncalmode=3\nKyMAC=3\n[DA31_2_05]\ncalmode=2\n[DA31]\ncalmode=1\n",
       0, {4, -3968, -3967, -3966, 0, 10, kFalse}, {}},
      {"only candidate 3", "[DA31_2_05_7]\nRawCalDataBlockSize=33\n", 0, {45, -3968, -3967, -3966, 0, 33, kFalse}, {}},
      {"an empty section counts as absent", std::string(kAllKeysDA31) + "[DA31_2_05]\n; nothing yet\n", 0,
       kAllKeysDA31Fields, {}},
      {"names match without regard to case and blanks", "[ da31_2_05 ]\n  CALMODE = 77 \n", 0,
       {77, -3968, -3967, -3966, 0, 10, kFalse}, {}},
      {"a repeated section and key: the first ones count", "[DA31]\ncalmode=1\ncalmode=2\n[DA31]\nKyMAC=4\n", 0,
       {1, -3968, -3967, -3966, 0, 10, kFalse}, {}},
      {"no candidate present", "[DA32]\ncalmode=1\n[DA31_2_06]\ncalmode=2\n[A31]\ncalmode=3\n", 1, kEarlier, {Plain(notFound)}},
      {"empty file", "", 1, kEarlier, {Plain(notFound)}},
      {"KyMAC=256 stops the section at that key",
       "[DA31]\ncalmode=11\nexitCalCommand=12\noutputCalValuesCommand=13\noutputCalValuesforOffsetCommand=14\n"
       "KyMAC=256\nRawCalDataBlockSize=16\nUseDataflashMap=0\n",
       0, {11, 12, 13, 14, 105, 106, kTrue}, {kOverflow}},
      {"a value beyond 32 bits", "[DA31]\ncalmode=99999999999\nKyMAC=1\n", 0, kEarlier, {kOverflow}},
      {"KyMAC=-1", "[DA31]\nKyMAC=-1\n", 0, {45, -3968, -3967, -3966, 105, 106, kTrue}, {kOverflow}},
      {"16-bit limits and the largest 32-bit flag",
       "[DA31]\ncalmode=-32768\nexitCalCommand=32767\nKyMAC=255\nUseDataflashMap=2147483647\n", 0,
       {-32768, 32767, -3967, -3966, 255, 10, kTrue}, {}},
      {"32768 in a 16-bit key", "[DA31]\nexitCalCommand=32768\n", 0, {45, 102, 103, 104, 105, 106, kTrue}, {kOverflow}},
      {"a flag beyond 32 bits", "[DA31]\nUseDataflashMap=2147483648\n", 0, {45, -3968, -3967, -3966, 0, 10, kTrue},
       {kOverflow}},
      {"an overflow in the most specific section keeps the values read before",
       std::string(kAllKeysDA31) + "[DA31_2_05]\ncalmode=5\nexitCalCommand=99999\n", 0,
       {5, -12, 13, 14, 15, 16, kTrue}, {kOverflow}},
      {"a leading plus sign", "[DA31]\ncalmode=+46\nKyMAC=+7\n", 0, {46, -3968, -3967, -3966, 7, 10, kFalse}, {}},
      {"values that are not numbers", "[DA31]\ncalmode=-\nexitCalCommand=abc\nKyMAC=12abc\nRawCalDataBlockSize=\n", 0,
       {0, 0, -3967, -3966, 12, 10, kFalse}, {}},
      {"an unknown DFType", "[DA31]\nKyMAC=2\nDFType=kv99\n", 0, {45, -3968, -3967, -3966, 2, 10, kFalse}, {dfType}},
      {"an empty DFType", "[DA31]\nDFType=\n", 0, kDefaults, {dfType}},
      {"DFType trimmed and upper-cased", "[DA31]\nDFType= kv61730 \n[DA31_2_05]\nDFType=Kv61730\n", 0, kDefaults, {}},
      {"the most specific DFType decides", "[DA31]\nDFType=other\n[DA31_2_05]\nKyMAC=3\n", 0,
       {45, -3968, -3967, -3966, 3, 10, kFalse}, {}},
      {"an unknown DFType in two sections is reported once", "[DA31]\nDFType=other\n[DA31_2_05]\nDFType=other\n", 0,
       kDefaults, {dfType}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // ExpectReading resets the fields and messages itself, so the rows can run in any order.
    ExpectReading(r.ini, r.result, r.expected, r.shown);
  }
}

// The range a key must accept: its field's whole type; for the flag, any 32-bit value.
DeviceConfigRange ExpectedRange(const DeviceConfigKey& key) {
  // For a FlagField the range is the whole int32 range. Every other field uses the limits of its
  // own Value type; for example, a 16-bit field gives -32768 to 32767.
  return std::visit(
      [](const auto& field) -> DeviceConfigRange {
        using Field = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, FlagField>) {
          return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
        } else {
          return {std::numeric_limits<typename Field::Value>::min(), std::numeric_limits<typename Field::Value>::max()};
        }
      },
      key.field);
}

// What the key's field holds after reading `value` from within its range.
std::int64_t Stored(const DeviceConfigKey& key, std::int64_t value) {
  // A flag stores kTrue for any non-zero value, so writing 2147483647 reads back as kTrue. Other
  // fields, and a zero flag, store the value unchanged.
  return std::holds_alternative<FlagField>(key.field) && value != 0 ? kTrue : value;
}

std::string Entry(const DeviceConfigKey& key, std::int64_t value) {
  // For example, a KyMAC key with value 255 gives the line "KyMAC=255\n".
  return std::string(key.name) + "=" + std::to_string(value) + "\n";
}

// The key table walked key by key: every key alone, its neighbours set.
TEST_F(ConfigFixture, EveryKeyTakesItsDefaultWhenMissing) {
  // Every other key is given its range maximum. The missing key is then the only field expected at
  // kDefaults, so a default written to the wrong field would show.
  for (std::size_t missing = 0; missing < kDeviceConfigKeys.size(); ++missing) {
    SCOPED_TRACE(kDeviceConfigKeys[missing].name);
    std::string ini = "[DA31]\n";
    Fields expected = kDefaults;
    for (std::size_t i = 0; i < kDeviceConfigKeys.size(); ++i) {
      if (i == missing) continue;
      const DeviceConfigKey& key = kDeviceConfigKeys[i];
      ini += Entry(key, ExpectedRange(key).max);
      expected[i] = Stored(key, ExpectedRange(key).max);
    }
    ExpectReading(ini, 0, expected, {});
  }
}

TEST_F(ConfigFixture, EveryKeyStoresBothEndsOfItsRange) {
  for (std::size_t i = 0; i < kDeviceConfigKeys.size(); ++i) {
    const DeviceConfigKey& key = kDeviceConfigKeys[i];
    // Only the key under test is written, so every other field must come out at kDefaults.
    for (const std::int64_t end : {ExpectedRange(key).min, ExpectedRange(key).max}) {
      SCOPED_TRACE(Entry(key, end));
      Fields expected = kDefaults;
      expected[i] = Stored(key, end);
      ExpectReading("[DA31]\n" + Entry(key, end), 0, expected, {});
    }
  }
}

// One past either end: the keys before it are stored, it and the keys after it
// (DFType too) are not read.
TEST_F(ConfigFixture, OnePastEitherEndOverflowsAndStopsTheSection) {
  for (std::size_t i = 0; i < kDeviceConfigKeys.size(); ++i) {
    const DeviceConfigKey& key = kDeviceConfigKeys[i];
    // For a 16-bit key the values tried are -32769 and 32768. For the flag they are one past
    // either end of the int32 range.
    for (const std::int64_t beyond : {ExpectedRange(key).min - 1, ExpectedRange(key).max + 1}) {
      SCOPED_TRACE(Entry(key, beyond));
      std::string ini = "[DA31]\n";
      // The fields start from kEarlier, not kDefaults, because reading stops at the overflowing
      // key: later keys get neither a value nor a default.
      Fields expected = kEarlier;
      for (std::size_t j = 0; j < kDeviceConfigKeys.size(); ++j) {
        const DeviceConfigKey& other = kDeviceConfigKeys[j];
        // Each neighbour gets its range minimum, which stays within range, so only key i can
        // overflow.
        const std::int64_t inRange = ExpectedRange(other).min;
        ini += Entry(other, j == i ? beyond : inRange);
        if (j < i) expected[j] = Stored(other, inRange);
      }
      // An unknown DFType comes after the overflow, yet only kOverflow is expected. This shows
      // that DFType is not checked once the section has stopped.
      ini += "DFType=other\n";
      ExpectReading(ini, 0, expected, {kOverflow});
    }
  }
}

TEST_F(ConfigFixture, MissingConfigIniChangesNothing) {
  const RecordedMessage missing = Critical(kConfigIniMissingMessage);
  // Pins the exact words of the shared constant, so a change to the message fails here as well as
  // in other tests.
  EXPECT_EQ(missing.text,
            "config.ini file does not exist in application directory. Please check installation. Do not proceed with "
            "calibration.");
  // what stands at <app>/config.ini
  for (const bool asFolder : {false, true}) {
    SCOPED_TRACE(asFolder ? "a folder" : "nothing");
    messages.clear();
    app.Remove("config.ini");
    // A folder at the config.ini path counts as missing, even with a readable config file inside
    // it.
    if (asFolder) app.Write("config.ini/x", "[DA31]\ncalmode=1\n");
    EXPECT_EQ(FindDeviceConfigSection(gauge, location), 1);
    EXPECT_EQ(fields(), kEarlier);
    EXPECT_EQ(messages.messages(), std::vector<RecordedMessage>{missing});
  }
}

// "/plug" is too short for an application directory to be derived from it. Nothing is read, and
// the one critical message quotes the folder.
TEST_F(ConfigFixture, AModuleFolderTooShortStopsConfiguration) {
  app.Write("config.ini", kAllKeysDA31);
  FixedModuleLocation tooShort("/plug");
  EXPECT_EQ(FindDeviceConfigSection(gauge, tooShort), 1);
  EXPECT_EQ(fields(), kEarlier);
  ASSERT_EQ(messages.messages().size(), 1U);
  EXPECT_EQ(messages.messages()[0].icon, MessageIcon::Critical);
  EXPECT_NE(messages.messages()[0].text.find("\"/plug\""), std::string::npos) << messages.messages()[0].text;
}

// ReadDeviceConfigKeys reads one named section directly and shows its own messages. In S,
// KyMAC=300 overflows, so KyMAC and the keys after it keep their earlier values. T is then read in
// full: its absent keys take their defaults, and its unknown DFType adds a message.
TEST_F(ConfigFixture, ReadDeviceConfigKeysReportsItsOwnFailures) {
  app.Write("config.ini", "[S]\ncalmode=7\nKyMAC=300\n[T]\ncalmode=8\nDFType=abc\n");
  ReadDeviceConfigKeys(gauge, "S", configPath());
  EXPECT_EQ(fields(), (Fields{7, -3968, -3967, -3966, 105, 106, kTrue}));
  ReadDeviceConfigKeys(gauge, "T", configPath());
  EXPECT_EQ(fields(), (Fields{8, -3968, -3967, -3966, 0, 10, kFalse}));
  EXPECT_EQ(messages.messages(), (std::vector<RecordedMessage>{kOverflow, Plain(kDfTypeText)}));
}

// Per the rows, the device is the text before the first dot, and the version is the whole text
// with every dot turned into an underscore. Text without a dot returns false and leaves both
// outputs untouched.
TEST(GetConfigSection, SplitsDeviceAndVersion) {
  // input, result, first output, second output (outputs start as "keep1", "keep2")
  const struct { const char* text; bool result; const char* device; const char* version; } rows[] = {
      {"ab.cd.ef", true, "ab", "ab_cd_ef"}, {"abc", false, "keep1", "keep2"}, {".x", true, "", "_x"},
      {"a.", true, "a", "a_"},              {"", false, "keep1", "keep2"},    {"A31.2.05", true, "A31", "A31_2_05"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    std::string device = "keep1";
    std::string version = "keep2";
    EXPECT_EQ(GetConfigSection(r.text, device, version), r.result);
    EXPECT_EQ(device, r.device);
    EXPECT_EQ(version, r.version);
  }
}

// The device output is the input string itself. The version still comes out as ab_cd, so
// overwriting the input does not spoil the version.
TEST(GetConfigSection, InputMayAlsoBeAnOutput) {
  std::string text = "ab.cd";
  std::string version;
  EXPECT_TRUE(GetConfigSection(text, text, version));
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(version, "ab_cd");
}

// For example, "/opt/app/plugins" has 16 characters and keeps its first 9, "/opt/app/". A folder
// of exactly seven characters gives "". One with fewer than seven gives no directory and an error
// text.
TEST(ApplicationDirectory, DropsTheLastSevenCharacters) {
  // module folder, application directory (nothing: too short)
  const struct { const char* folder; std::optional<std::string> expected; } rows[] = {
      {"/opt/app/plugins", "/opt/app/"}, {"/x/plugins", "/x/"}, {"plugins", ""}, {"/plugin", ""},
      {"/short", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.folder);
    FixedModuleLocation location(r.folder);
    std::string error;
    EXPECT_EQ(ApplicationDirectory(location, &error), r.expected);
    // An error text is expected exactly when no directory is returned.
    EXPECT_EQ(error.empty(), r.expected.has_value());
  }
}

}  // namespace
}  // namespace kv
