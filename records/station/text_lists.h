// The compact text form of an entry's lists: one item per line, fields split by tabs, and
// backslash, newline and tab inside a field written as \\, \n and \t.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/model/record.h"

namespace kv::records {

std::string EncodeNamedTexts(const std::vector<NamedText>& items);
std::vector<NamedText> DecodeNamedTexts(std::string_view text);
std::string EncodeMessages(const std::vector<Message>& items);
std::vector<Message> DecodeMessages(std::string_view text);

}  // namespace kv::records
