// The shipped application directory configures the default simulated gauge's identity without a message.
#include <gtest/gtest.h>

#include "config/host_settings.h"
#include "gauge/host_ops.h"
#include "gauge/identify.h"
#include "platform/definition_library.h"
#include "platform/ini_file.h"
#include "platform/recording_message_boxes.h"
#include "platform/virtual_clock.h"
#include "support/fake_host_link.h"

namespace kv {
namespace {

// Runs identification and then LoadConfiguration on a gauge behind a fake host link, with the
// module folder and config files taken from the shipped application directory, and checks each
// configured value against what that directory holds.
TEST(ShippedFiles, IdentifyAndConfigureTheDefaultGauge) {
  auto link = std::make_shared<test::FakeHostLink>();
  // This is the only block the fake link is given, so the device, firmware, build and version
  // pieces compared below all come from identifying against it.
  link->SetBlock(cmd::kDataFlashBlock, {0x0A, 0x31, 0x02, 0x05, 0x00, 0x1C, 0x07, 0x00, 0x00, 0x00, 0x00});
  GaugeContext context;
  context.hostLink = link;
  context.targetAddress = kGaugeAddress;
  VirtualClock clock;
  RecordingMessageBoxes messages;
  Gauge gauge{context, clock, messages};
  const std::string appDir = std::string(KV_TEST_APP_DIR) + "/";
  FixedModuleLocation location(appDir + "plugins");
  DynamicDefinitionLibrary library(location);

  // Identification runs first, so the pieces it sets are already in the context when
  // LoadConfiguration runs.
  IdentifyDevice(gauge);
  // Values no key of config.ini holds, so only reading the file can give the ones below.
  context.calModeCommand = 1;
  context.exitCalCommand = 1;
  context.outputCalValuesCommand = 1;
  context.outputCalValuesforOffsetCommand = 1;
  context.macCommand = 1;
  context.rawCalDataBlockSize = 1;
  context.useDataflashMap = kTrue;
  EXPECT_EQ(LoadConfiguration(gauge, location, library), 0);

  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_EQ(context.devicePiece + " " + context.firmwarePiece + " " + context.buildPiece + " " + context.versionPiece,
            "A31 2_05 7 001C");
  // The dataflash definition is found under the application directory's definitions folder, not
  // under the plugins folder that the location points at.
  EXPECT_EQ(context.dataflashDefinitionPath, appDir + "definitions/kv61730.encr");
  EXPECT_EQ(context.calModeCommand, 45);
  EXPECT_EQ(context.exitCalCommand, -3968);
  EXPECT_EQ(context.outputCalValuesCommand, -3967);
  EXPECT_EQ(context.outputCalValuesforOffsetCommand, -3966);
  EXPECT_EQ(context.macCommand, 0);
  EXPECT_EQ(context.rawCalDataBlockSize, 10);
  EXPECT_EQ(context.useDataflashMap, kFalse);

  // The gauge's most specific section states every one of them itself.
  const std::string configIni = appDir + "config.ini";
  // None of the keys is expected to hold this value. Getting it back from IniReadInt would mean
  // the key is missing from DA31_2_05, so the value checked above could not have come from that
  // section.
  constexpr std::int64_t kAbsent = 12345;
  for (const char* key : {"calmode", "exitCalCommand", "outputCalValuesCommand", "outputCalValuesforOffsetCommand",
                          "KyMAC", "RawCalDataBlockSize", "UseDataflashMap"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(IniReadInt("DA31_2_05", key, kAbsent, configIni), kAbsent);
  }
}

}  // namespace
}  // namespace kv
