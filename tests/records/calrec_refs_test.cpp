// calrec's register of reference instruments, and the refusal it gives a calibration.
#include <gtest/gtest.h>

#include "records/station/reference_register.h"
#include "support/calrec_run.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

using namespace kv::records;

// Runs calrec's refs command through RunCalrecOn on a records file in a fresh temporary folder,
// then reads the resulting register back with ListReferences. The register is keyed by serial:
// adding a serial again replaces its entry, and removing an absent one fails with status 1. Bad
// arguments are usage errors, with status 2, that leave the register empty. A separate test calls
// ReferenceRefusal directly with a register held in memory.
class CalrecRefs : public ::testing::Test {
 protected:
  // Every run goes through the fixture's records path, so successive commands in a test share one
  // register.
  CalrecRun Calrec(std::vector<std::string> arguments) { return RunCalrecOn(path, std::move(arguments)); }
  TempDir dir{"kv_refs_"};
  std::string path = dir.root() + "records.sqlite";
};

TEST_F(CalrecRefs, AddsListsReplacesAndRemovesBySerial) {
  EXPECT_EQ(Calrec({"refs", "add", "MY53010001", "--due", "2027-06-30", "--uncertainty", "0.0035", "V"}).out,
            "MY53010001 due 2027-06-30 uncertainty 0.0035 V\n");
  EXPECT_EQ(Calrec({"refs", "add", "DP7A000001", "--due", "2026-01-31"}).status, 0);
  EXPECT_EQ(Calrec({"refs", "list"}).out,
            "DP7A000001 due 2026-01-31\nMY53010001 due 2027-06-30 uncertainty 0.0035 V\n");
  // A new calibration of the same instrument replaces its entry.
  Calrec({"refs", "add", "DP7A000001", "--due", "2027-01-31"});
  // The serial now has a single entry carrying the new due day; with no --uncertainty it holds no
  // value and an empty unit.
  EXPECT_EQ(ListReferences(path).front(), (Reference{"DP7A000001", "2027-01-31", std::nullopt, ""}));
  EXPECT_EQ(Calrec({"refs", "remove", "DP7A000001"}).status, 0);
  // A second removal of the same serial finds nothing, and status 1 marks a failure rather than a
  // usage error.
  const CalrecRun again = Calrec({"refs", "remove", "DP7A000001"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "calrec: refs remove: no reference DP7A000001 in the register\n");
  EXPECT_EQ(Calrec({"refs", "list"}).out, "MY53010001 due 2027-06-30 uncertainty 0.0035 V\n");
}

// Each case must give status 2 with a message that starts "calrec: ", and ListReferences must
// still be empty at the end, so no partly checked add wrote an entry.
TEST_F(CalrecRefs, BadArgumentsAreUsageErrorsAndChangeNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"refs", "add", "X1"},                                         // no due date
      {"refs", "add", "X1", "--due", "31.12.2027"},                  // not YYYY-MM-DD
      {"refs", "add", "X1", "--due", "2027-12-31T10:00"},            // a time, not a day
      {"refs", "add", "X1", "--due", "2027-12-31", "--uncertainty", "-1", "V"},
      {"refs", "add", "X1", "--due", "2027-12-31", "--uncertainty", "x", "V"},
      {"refs", "add", "--due", "2027-12-31"},                        // no serial
      {"refs", "renew", "X1"},
      {"refs", "list", "X1"},
  };
  for (const auto& arguments : cases) {
    const CalrecRun run = Calrec(arguments);
    EXPECT_EQ(run.status, 2) << arguments[2] << " " << run.out << run.err;
    EXPECT_EQ(run.err.rfind("calrec: ", 0), 0U) << run.err;
  }
  EXPECT_TRUE(ListReferences(path).empty());
}

// The day checked is 2026-12-13. A1, due that very day, is still accepted, while B2, due the day
// before, is refused with its due day. An unlisted serial is refused as well, but an empty
// register refuses nothing at all.
TEST(ReferenceRefusal, OnlyAnInDateRegisteredReferenceIsUsed) {
  const std::vector<Reference> register_ = {{"A1", "2026-12-13", std::nullopt, ""}, {"B2", "2026-12-12", 1.0, "mV"}};
  const struct {
    std::vector<Reference> references;
    const char* serial;
    std::optional<std::string> refusal;
  } cases[] = {
      {register_, "A1", std::nullopt},  // its due day is still in date
      {register_, "B2", "the reference DMM B2 was due for calibration on 2026-12-12"},
      {register_, "C3", "the reference DMM C3 is not in the station's register of references"},
      {{}, "C3", std::nullopt},  // no register in use
  };
  for (const auto& c : cases) {
    // The second argument is the instrument's name as the refusal text shows it, here "DMM "
    // followed by the serial.
    EXPECT_EQ(ReferenceRefusal(c.references, std::string("DMM ") + c.serial, c.serial, "2026-12-13"), c.refusal)
        << c.serial;
  }
}

}  // namespace
}  // namespace kv::test
