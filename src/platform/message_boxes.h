// The message-box seam: modal boxes with an OK button only.
#pragma once

#include <string>
#include <string_view>

namespace kv {

inline constexpr std::string_view kDefaultMessageTitle = "kv61730cal";

// The control itself shows None or Critical; a host may present a None box as a Warning.
enum class MessageIcon { None, Critical, Warning };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Returns when the operator has closed the box.
  virtual void Show(std::string_view text, std::string_view title, MessageIcon icon) = 0;

  void Show(std::string_view text) { Show(text, kDefaultMessageTitle, MessageIcon::None); }
  void ShowCritical(std::string_view text) { Show(text, kDefaultMessageTitle, MessageIcon::Critical); }
};

}  // namespace kv
