// Where a station uploads its records: the front ends' setting, read from their Tessaro.ini and
// handed to the uploader, which reads no settings file itself.
#pragma once

#include <string>

namespace kv {

// The `upload` setting of the [records] section of the given Tessaro.ini ("" when not set).
std::string UploadSetting(const std::string& iniFile);

}  // namespace kv
