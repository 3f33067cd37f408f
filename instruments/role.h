// The parts the bench's reference instruments play: what each one measures or sets, and in which unit.
#pragma once

#include <optional>
#include <string_view>

namespace kv::instruments {

// voltage: the cell-voltage reference; temperature: the reference thermometer for both sensors;
// temperature0, temperature1: a sensor's own thermometer, numbered as the panel numbers the
// sensors; current: the reference ammeter (or the load's own read-back); load: the programmable
// load or supply that sets the pack current.
enum class Role { Voltage, Temperature, Current, Load, Temperature0, Temperature1 };

inline constexpr Role kRoles[] = {Role::Voltage,      Role::Temperature, Role::Temperature0,
                                  Role::Temperature1, Role::Current,     Role::Load};

std::string_view RoleName(Role role);
std::optional<Role> ParseRole(std::string_view name);

// The unit a role's values are given in on the panel: mV, C or mA (the load: mA).
std::string_view RoleUnit(Role role);

// temperature, temperature0 and temperature1: the roles a thermometer plays.
bool IsThermometer(Role role);

}  // namespace kv::instruments
