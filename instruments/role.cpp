// Role names and units.
#include "role.h"

namespace kv::instruments {

namespace {
struct RoleInfo {
  std::string_view name;
  std::string_view unit;
};
constexpr RoleInfo kInfo[] = {{"voltage", "mV"}, {"temperature", "C"}, {"current", "mA"}, {"load", "mA"}};
}  // namespace

std::string_view RoleName(Role role) { return kInfo[static_cast<int>(role)].name; }
std::string_view RoleUnit(Role role) { return kInfo[static_cast<int>(role)].unit; }

std::optional<Role> ParseRole(std::string_view name) {
  for (const Role role : kRoles) {
    if (RoleName(role) == name) return role;
  }
  return std::nullopt;
}

}  // namespace kv::instruments
