// Text as the report's and the certificate's pages write it.
#pragma once

#include <string>
#include <string_view>

namespace kv::records {

// Bytes that are not UTF-8, and NUL, as U+FFFD (old records may hold them); & < > " escaped.
std::string HtmlText(std::string_view text);

}  // namespace kv::records
