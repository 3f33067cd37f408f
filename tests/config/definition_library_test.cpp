// libdflayout.so loaded for real: which definition files it accepts, and a library that is missing or incomplete.
#include "platform/definition_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/host_settings.h"
#include "platform/recording_message_boxes.h"
#include "platform/run_time_error.h"
#include "platform/virtual_clock.h"
#include "temp_app_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The built application directory with a trailing slash, so relative names such as "plugins" and
// "definitions/kv61730.encr" can be appended as they are.
const std::string kBuiltAppDir = std::string(KV_TEST_APP_DIR) + "/";

// The RunTimeError text a call throws, or "" when it does not throw.
template <typename Call>
std::string ErrorOf(Call call) {
  // Only RunTimeError is caught. Any other exception leaves the helper and fails the test, so a
  // wrong exception type is never taken for a call that did not throw.
  try {
    call();
  } catch (const RunTimeError& error) {
    return error.what();
  }
  // An empty result never starts with a non-empty prefix, so the rfind(prefix, 0) == 0 checks
  // below fail when a call that should throw returns normally.
  return "";
}

// The real library is loaded from the built plugins folder. The table therefore records that
// library's own answers: 0 when the file is accepted, 3 when a readable file has the wrong
// content, 1 when nothing readable stands at the path.
TEST(DefinitionLibrary, AcceptsOnlyFilesThatStartWithTheHeaderLine) {
  test::TempAppDir files;
  FixedModuleLocation location(kBuiltAppDir + "plugins");
  DynamicDefinitionLibrary library(location);
  // This first call already needs the library loaded, so a missing or broken library throws here,
  // before any row is tried.
  library.ShowErrorMsgs(0);
  std::string binary(300, '\0');
  // Each byte is i*13 mod 256; for example i=20 gives 260 mod 256 = 4. The buffer starts with a
  // NUL byte, so it cannot match the header line.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 13 % 256);
  // A directory that carries a definition file's name. It is expected to count as unreadable (1),
  // like a missing file, and not as rejected content (3).
  fs::create_directory(files.root() + "folder.encr");
  // file content (nothing: no file at that path), expected LoadCfgFile result
  const struct { const char* name; std::optional<std::string> content; std::int32_t expected; } rows[] = {
      {"header and lines", "DFLAYOUT 1\ndevice=KV61730\n", 0},
      {"CR LF", "DFLAYOUT 1\r\nx\r\n", 0},
      {"header alone", "DFLAYOUT 1", 0},
      {"other version", "DFLAYOUT 2\n", 3},
      {"longer first line", "DFLAYOUT 12\n", 3},
      {"lower case", "dflayout 1\n", 3},
      {"leading blank", " DFLAYOUT 1\n", 3},
      {"CR alone then more", "DFLAYOUT 1\rx", 3},
      {"empty", "", 3},
      {"binary", binary, 3},
      {"missing", std::nullopt, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The path stays the same for every row. Removing it first clears the previous row's file, so
    // the "missing" row really finds nothing there.
    const std::string path = files.root() + "definition.encr";
    files.Remove("definition.encr");
    if (r.content) files.Write("definition.encr", *r.content);
    EXPECT_EQ(library.LoadCfgFile(path), r.expected);
    // Unload is expected to return 0 after every load, failed ones included, so callers can unload
    // whatever the load returned.
    EXPECT_EQ(library.UnloadCfgFile(), 0);
  }
  EXPECT_EQ(library.LoadCfgFile(files.root() + "folder.encr"), 1);
  EXPECT_EQ(library.LoadCfgFile(""), 1);
  // The definition file shipped with the build must pass the same header check as the hand-written
  // rows.
  EXPECT_EQ(library.LoadCfgFile(kBuiltAppDir + "definitions/kv61730.encr"), 0);
}

// The same DynamicDefinitionLibrary object is kept while the file at its path is swapped between
// stages. Each stage's error, and the final success, show that every call tries to load the
// library again rather than keeping an earlier failure.
TEST(DefinitionLibrary, MissingBrokenOrIncompleteLibraryThrowsANamedError) {
  test::TempAppDir app;
  FixedModuleLocation location(app.pluginFolder());
  DynamicDefinitionLibrary library(location);
  const std::string path = app.root() + "libdflayout.so";
  // Only this prefix is compared, because the text after the colon comes from the system loader.
  const std::string cannotLoad = "cannot load data-flash definition library " + path + ": ";

  // missing
  EXPECT_EQ(ErrorOf([&] { library.ShowErrorMsgs(0); }).rfind(cannotLoad, 0), 0U);
  EXPECT_EQ(ErrorOf([&] { library.LoadCfgFile("x"); }).rfind(cannotLoad, 0), 0U);
  // not a shared object
  app.Write("libdflayout.so", "not a library");
  EXPECT_EQ(ErrorOf([&] { library.UnloadCfgFile(); }).rfind(cannotLoad, 0), 0U);
  // a shared object without the entry points
  app.Remove("libdflayout.so");
  fs::copy_file(KV_TEST_INCOMPLETE_DFLAYOUT, path);
  // A library that loads but lacks entry points gives a different prefix ("cannot use" instead of
  // "cannot load"), and the message names LoadCfgFile as the missing symbol.
  EXPECT_EQ(ErrorOf([&] { library.ShowErrorMsgs(0); }).rfind(
                "cannot use data-flash definition library " + path + ": symbol LoadCfgFile not found", 0),
            0U);
  // Once the real library is in place the next call uses it.
  app.Remove("libdflayout.so");
  fs::copy_file(kBuiltAppDir + "libdflayout.so", path);
  // The inner check expects result 1 for a file that does not exist. The outer check expects no
  // throw, which shows the object now uses the real library.
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(library.LoadCfgFile(app.root() + "none.encr"), 1); }), "");
}

// With no library in the plugin folder, start-up still returns 0. The load error is shown as a
// message instead of being thrown, the definition path becomes "NG", and config.ini is still read.
TEST(DefinitionLibrary, StartUpGoesOnWithoutTheLibrary) {
  test::TempAppDir app;
  app.Write("Tessaro.ini", "[Targets]\nA31_2_05=targets/A31_2_05.ini\n");
  app.Write("targets/A31_2_05.ini", "[DataFlash]\nDefaults=definitions/kv61730.encr\n");
  app.Write("definitions/kv61730.encr", "DFLAYOUT 1\n");
  app.Write("config.ini", "[DA31]\ncalmode=12\n");
  FixedModuleLocation location(app.pluginFolder());
  DynamicDefinitionLibrary library(location);
  GaugeContext context;
  context.devicePiece = "A31";
  context.firmwarePiece = "2_05";
  VirtualClock clock;
  RecordingMessageBoxes messages;
  Gauge gauge{context, clock, messages};

  // The 0 result and calmode=12 in the checks below show that the library failure stopped neither
  // the definition check nor the config.ini read.
  EXPECT_EQ(LoadConfiguration(gauge, location, library), 0);
  ASSERT_EQ(messages.texts().size(), 2U);
  EXPECT_EQ(messages.texts()[0].rfind("cannot load data-flash definition library " + app.root() + "libdflayout.so: ", 0),
            0U);
  EXPECT_EQ(messages.texts()[1],
            "Unrecognized device or cannot find the .encr file for the connected device. This file is needed to "
            "configure the dataflash.");
  EXPECT_EQ(context.dataflashDefinitionPath, "NG");
  EXPECT_EQ(context.calModeCommand, 12);
}

}  // namespace
}  // namespace kv
