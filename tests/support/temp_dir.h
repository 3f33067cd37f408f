// A throw-away folder for tests that need real files; removed with everything in it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace kv::test {

class TempDir {
 public:
  // Creates <system temp>/<prefix>XXXXXX.
  explicit TempDir(const std::string& prefix = "kv_test_");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, ending with '/'.
  const std::string& root() const { return root_; }
  // Writes `content` to root() + `relative`, creating folders on the way; returns the path.
  std::string Write(const std::string& relative, const std::string& content) const;
  void Remove(const std::string& relative) const;
  // Every file in the folder itself (not below), with its owner.
  std::map<std::string, uid_t> Owners() const;

 private:
  std::string root_;
};

}  // namespace kv::test
