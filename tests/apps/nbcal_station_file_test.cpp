// One nbcal run owns its station's file once: the drift check, the record, the register of
// references and the upload queue share one connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "line_upload.h"
#include "records/station/reference_register.h"
#include "records/station/sqlite_store.h"
#include "support/temp_dir.h"

namespace kv::nbcal {
namespace {

std::string AppDir() {
  const char* dir = std::getenv("KV_APP_DIR");
  return dir != nullptr ? dir : "build/app";
}

TEST(NbcalStationFile, ARecordedRunOpensItOnce) {
  test::TempDir dir{"nbcal_station_file_"};
  const std::string file = dir.root() + "records.sqlite";
  records::AddReference(file, {"sim-voltage", "2999-12-31", std::nullopt, ""});  // a register in use
  std::vector<std::string> arguments{"--records", file, "--appdir", AppDir(), "--dut", "PK-1", "--station", "st-1"};
  // An upload whose database cannot be reached still reads the queue and counts what waits.
  if (LineUpload::Available()) {
    arguments.insert(arguments.end(), {"--upload", "postgresql://station@127.0.0.1:1/calrec?connect_timeout=2"});
  }
  arguments.insert(arguments.end(), {"bench", "current=0", "tab", "1", "click", "btnCalCCCounter"});
  std::ostringstream out;
  std::ostringstream err;
  const int before = records::StationFileOpens();
  EXPECT_EQ(RunDriver(arguments, out, err), 0) << out.str() << err.str();
  EXPECT_EQ(records::StationFileOpens() - before, 1) << err.str();
  EXPECT_NE(out.str().find("\nrecord "), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kv::nbcal
