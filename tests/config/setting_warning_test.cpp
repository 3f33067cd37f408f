// Settings numbers read in the C locale whatever the process's, and a warning for every one the
// control does not take as written, naming the file, the line and what is used instead.
#include "config/setting_warning.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "config/host_settings.h"
#include "temp_app_dir.h"

namespace kv {
namespace {

// The process's numeric locale set to one with a decimal comma while it lives, as tessaro takes it
// from the environment.
class CommaLocale {
 public:
  CommaLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

TEST(SettingsNumbers, MaxGainChangeIsReadWithADecimalPointUnderADecimalCommaLocale) {
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/deps generates it)";
  test::TempAppDir app;
  // setting, factor taken, the warning's end ("" for none)
  const struct {
    const char* setting;
    double factor;
    const char* warning;
  } rows[] = {
      {"MaxGainChange=1.5", 1.5, ""},
      {"MaxGainChange = \"2.25\"", 2.25, ""},
      {"MaxGainChange=+3", 3.0, ""},
      {"MaxGainChange=1e1", 10.0, ""},
      {"MaxGainChange=", 2.0, ""},
      {"MaxGainChange=2,5", 2.0, ":3: [Calibration] MaxGainChange=2,5: not a number (decimals take a point); 2 is used"},
      {"MaxGainChange=3 ; comment", 2.0,
       ":3: [Calibration] MaxGainChange=3 ; comment: not a number; 2 is used"},
      {"MaxGainChange=lots", 2.0, ":3: [Calibration] MaxGainChange=lots: not a number; 2 is used"},
      {"MaxGainChange=1", 2.0, ":3: [Calibration] MaxGainChange=1: not a factor above 1; 2 is used"},
      {"MaxGainChange=0.5", 2.0, ":3: [Calibration] MaxGainChange=0.5: not a factor above 1; 2 is used"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.setting);
    app.Write("Tessaro.ini", std::string("[Targets]\n[Calibration]\n") + r.setting + "\n");
    const MaxGainChangeSetting read = ReadMaxGainChange(app.root() + "Tessaro.ini");
    EXPECT_DOUBLE_EQ(read.factor, r.factor);
    EXPECT_EQ(read.warning, *r.warning == '\0' ? "" : app.root() + "Tessaro.ini" + r.warning);
    const std::vector<std::string> warnings = SettingsWarnings(app.root());
    EXPECT_EQ(warnings, *r.warning == '\0' ? std::vector<std::string>{} : std::vector{read.warning});
  }
}

TEST(SettingsNumbers, ConfigIniIntegersNotTakenWholeAreWarnedOfWithTheValueUsed) {
  test::TempAppDir app;
  app.Write("Tessaro.ini", "[Calibration]\nMaxGainChange=2\n");
  app.Write("config.ini",
            "; comment\n"
            "[DA31]\n"
            "calmode=45 ; the word\n"   // 3: read as 45
            "KyMAC=2,5\n"               // 4: read as 2
            "RawCalDataBlockSize=+10\n"  // taken
            "exitCalCommand=\n"          // sets nothing: the default
            "DFType=kv61730\n"           // text, not a number
            "calmode=7x\n"               // a second calmode is never read
            "[DA31_2_05]\n"
            "UseDataflashMap=yes\n"      // 10: read as 0, in a section of another device too
            "outputCalValuesCommand=-3967\n"
            "[da31]\n"
            "calmode=oops\n");           // a second DA31 is never read
  const std::string file = app.root() + "config.ini";
  EXPECT_EQ(SettingsWarnings(app.root()),
            (std::vector<std::string>{file + ":3: [DA31] calmode=45 ; the word: not a whole number; 45 is used",
                                      file + ":4: [DA31] KyMAC=2,5: not a whole number; 2 is used",
                                      file + ":10: [DA31_2_05] UseDataflashMap=yes: not a whole number; 0 is used"}));
  // The folder given without its final '/' names the same files.
  EXPECT_EQ(SettingsWarnings(app.root().substr(0, app.root().size() - 1)).size(), 3U);
}

TEST(SettingsNumbers, MissingFilesGiveNoWarning) {
  test::TempAppDir app;
  EXPECT_TRUE(SettingsWarnings(app.root()).empty());
}

}  // namespace
}  // namespace kv
