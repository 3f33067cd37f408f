// A throw-away folder for tests that need real files.
#include "support/temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kv::test {

namespace fs = std::filesystem;

// mkdtemp replaces the six trailing X's in place and creates the folder with mode 0700, which
// makes the name unique among concurrent tests. Failure throws, so no TempDir exists without a
// folder.
TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  root_ = pattern + "/";
}

// Errors land in `ec`, so the destructor never throws; a folder that cannot be removed is left
// behind without a word.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  // root_ ends with '/', so plain concatenation gives the full path; the binary stream writes the
  // bytes unchanged.
  const fs::path path = root_ + relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

void TempDir::Remove(const std::string& relative) const {
  std::error_code ec;
  fs::remove_all(root_ + relative, ec);
}

// lstat, not stat: a symbolic link reports its own owner, not its target's. An entry that lstat
// rejects is left out of the map.
std::map<std::string, uid_t> TempDir::Owners() const {
  std::map<std::string, uid_t> owners;
  for (const auto& f : fs::directory_iterator(root_)) {
    struct stat st {};
    if (::lstat(f.path().c_str(), &st) == 0) owners[f.path().filename().string()] = st.st_uid;
  }
  return owners;
}

}  // namespace kv::test
