// The front ends' upload setting.
#include "upload_setting.h"

#include "platform/ini_file.h"

namespace kv {

std::string UploadSetting(const std::string& iniFile) { return IniReadString("records", "upload", "", iniFile); }

}  // namespace kv
