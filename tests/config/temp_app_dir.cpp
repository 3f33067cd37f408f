// A throw-away application directory.
#include "temp_app_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kv::test {

namespace fs = std::filesystem;

TempAppDir::TempAppDir() {
  std::string pattern = (fs::temp_directory_path() / "kv_app_XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the folder it created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  // root_ ends in '/', so relative names are joined by plain concatenation.
  root_ = pattern + "/";
  fs::create_directory(pluginFolder());
}

TempAppDir::~TempAppDir() {
  std::error_code ec;
  // Errors go to ec, so the destructor never throws.
  fs::remove_all(root_, ec);
}

void TempAppDir::Write(const std::string& relative, const std::string& content) const {
  const fs::path path = root_ + relative;
  fs::create_directories(path.parent_path());
  // Binary mode writes the content byte for byte.
  std::ofstream(path, std::ios::binary) << content;
}

void TempAppDir::Remove(const std::string& relative) const {
  std::error_code ec;
  fs::remove_all(root_ + relative, ec);
}

}  // namespace kv::test
