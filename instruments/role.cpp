// Role names and units.
#include "role.h"

namespace kv::instruments {

namespace {
struct RoleInfo {
  std::string_view name;
  std::string_view unit;
};
// In the enum's order.
constexpr RoleInfo kInfo[] = {{"voltage", "mV"}, {"temperature", "C"},  {"current", "mA"},
                              {"load", "mA"},    {"temperature0", "C"}, {"temperature1", "C"}};
}  // namespace

// Indexed by the enum's value, so kInfo must follow the enum's declaration order, not kRoles:
// Temperature0 is 4, the fifth entry.
std::string_view RoleName(Role role) { return kInfo[static_cast<int>(role)].name; }
std::string_view RoleUnit(Role role) { return kInfo[static_cast<int>(role)].unit; }

bool IsThermometer(Role role) {
  return role == Role::Temperature || role == Role::Temperature0 || role == Role::Temperature1;
}

// An exact, case-sensitive match against each of the six names; any other text gives no role.
std::optional<Role> ParseRole(std::string_view name) {
  for (const Role role : kRoles) {
    if (RoleName(role) == name) return role;
  }
  return std::nullopt;
}

}  // namespace kv::instruments
