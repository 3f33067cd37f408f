// A throw-away application directory (<root>/ with the control's folder <root>/plugins) for configuration tests.
#pragma once

#include <string>

namespace kv::test {

class TempAppDir {
 public:
  TempAppDir();
  ~TempAppDir();
  TempAppDir(const TempAppDir&) = delete;
  TempAppDir& operator=(const TempAppDir&) = delete;

  // The application directory, ending with '/'.
  const std::string& root() const { return root_; }
  // The folder that holds the control's module.
  std::string pluginFolder() const { return root_ + "plugins"; }
  // Writes `content` to root() + `relative`, creating folders on the way.
  void Write(const std::string& relative, const std::string& content) const;
  void Remove(const std::string& relative) const;

 private:
  std::string root_;
};

}  // namespace kv::test
