// libpq is opened on demand: a library that is missing, or is not libpq, is refused with a
// reason the operator can act on.
#include <gtest/gtest.h>

#include <string>

#include "records/line/libpq_library.h"

namespace kv::records {
namespace {

TEST(LibpqLibrary, ChecksTheLibraryItOpens) {
  struct Case {
    const char* library;
    std::string reason;  // the start of it; empty = usable
  };
  // library to open as libpq, the reason it cannot serve
  const Case cases[] = {
      {kLibpqName, ""},
      {"libkv-no-such-pq.so.5",
       "cannot load libkv-no-such-pq.so.5, which the line's database needs (install libpq5): "},
      {"libc.so.6", "libc.so.6 lacks PQconnectStartParams, which the line's database calls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const std::string why = CheckLibpq(c.library);
    EXPECT_EQ(why.substr(0, c.reason.size()), c.reason);
    EXPECT_EQ(why.empty(), c.reason.empty()) << why;
  }
  EXPECT_EQ(LoadLibpq(), "");
}

}  // namespace
}  // namespace kv::records
