// The one rule for the names of packs, stations and operators that all three front ends apply.
#include "run_names.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(RunNames, AcceptOnlyPrintableUtf8OfAtMostSixtyFourCharacters) {
  const std::string longest(64, 'x');
  // 64 characters of two bytes each are still 64 characters.
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\xc3\xa9";  // é
  const struct {
    std::string name;
    const char* problem;
  } rows[] = {
      {"PK-0001", ""},
      {"Müller", ""},
      {"line 4 / bench 2", ""},
      {longest, ""},
      {wide, ""},
      {"", "empty"},
      {"   ", "empty"},
      {longest + "y", "longer than 64 characters"},
      {wide + "\xc3\xa9", "longer than 64 characters"},
      {std::string(300, 'P'), "longer than 64 characters"},
      {"PK\x01", "holds a control character"},
      {std::string("PK\0X", 4), "holds a control character"},
      {"PK-1\n", "holds a control character"},
      {"PK\t1", "holds a control character"},
      {"PK\x1b[2J", "holds a control character"},
      {"PK\x7f", "holds a control character"},
      {"PK\xc2\x85", "holds a control character"},  // U+0085, a C1 line break
      {"PK\xc2\xa0" "1", ""},                         // U+00A0, a no-break space, prints
      {"PK-\xff", "not UTF-8 text"},
      {"\xed\xa0\x80", "not UTF-8 text"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(RunNameProblem(r.name), r.problem);
  }
}

}  // namespace
}  // namespace kv
