// Texts printed on one line: nbcal's output lines and calrec's listings quote them this way.
#include "formats/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(EscapedText, CStyleEscapesKeepATextOnOneLine) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // text, escaped
  const Case cases[] = {
      {"", ""},
      {"Cell 1 \xC2\xB0" "C", "Cell 1 \xC2\xB0" "C"},  // bytes above 0x7F pass as they are
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"one.\r\n\r\ntwo", "one.\\r\\n\\r\\ntwo"},
      {"\t", "\\x09"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1F\x7F\x20", "\\x1F\\x7F "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(EscapeText(c.text), c.escaped);
    // Read back from a line of quoted fields, whatever stands beside it.
    EXPECT_EQ(QuotedField("a=\"1\" key=" + QuoteText(c.text) + " b=\"2\"", "key"), c.text);
  }
  EXPECT_EQ(QuoteText("x\"y"), "\"x\\\"y\"");
  EXPECT_EQ(QuotedField("a=\"1\"", "key"), "");
  EXPECT_EQ(QuotedField("akey=\"1\"", "key"), "");  // only a whole key
}

}  // namespace
}  // namespace kv
