// The station and the operator by default.
#include "run_names.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "formats/utf8_text.h"

namespace kv {

std::string StationName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// The real user: the person at the bench, also when the program runs with other privileges.
// The reentrant lookup, since tessaro and the uploader run threads.
std::string OperatorName() {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

namespace {

// C0 controls, DEL and C1 controls, the last as UTF-8 (U+0080 to U+009F: C2 80 to C2 9F).
bool ControlCharacterAt(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (lead < 0x20 || lead == 0x7F) return true;
  return lead == 0xC2 && sequence.size() == 2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

}  // namespace

std::string RunNameProblem(std::string_view name) {
  if (name.find_first_not_of(" \t") == std::string_view::npos) return "empty";
  if (!IsUtf8Text(name)) return "not UTF-8 text";
  std::size_t characters = 0;
  for (std::size_t at = 0; at < name.size(); ++characters) {
    const std::size_t length = Utf8SequenceLength(name.substr(at));
    if (ControlCharacterAt(name.substr(at, length))) return "holds a control character";
    at += length;
  }
  if (characters > kMaxRunNameCharacters) return "longer than " + std::to_string(kMaxRunNameCharacters) + " characters";
  return {};
}

}  // namespace kv
