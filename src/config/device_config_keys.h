// The integer keys of a config.ini section as one table: name, default, GaugeContext field and accepted range.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <variant>

#include "gauge/gauge_context.h"

namespace kv {

// A field that takes the value itself.
template <typename T>
struct NumberField {
  using Value = T;
  T GaugeContext::*member;
};

// A field that takes kTrue for any non-zero value and kFalse for 0.
struct FlagField {
  Bool16 GaugeContext::*member;
};

using DeviceConfigField = std::variant<NumberField<std::int16_t>, NumberField<std::uint8_t>, FlagField>;

// The values a key accepts, both ends included; anything else is an overflow.
struct DeviceConfigRange {
  std::int64_t min;
  std::int64_t max;
  constexpr bool Holds(std::int64_t value) const { return value >= min && value <= max; }
};

struct DeviceConfigKey {
  const char* name;
  std::int64_t defaultValue;  // when the section lacks the key
  DeviceConfigField field;
  DeviceConfigRange range;
};

inline constexpr DeviceConfigRange kInt16Range{std::numeric_limits<std::int16_t>::min(),
                                               std::numeric_limits<std::int16_t>::max()};

// In the order they are read: each is stored before the next is read, and an overflow ends the reading there.
inline constexpr std::array<DeviceConfigKey, 7> kDeviceConfigKeys{{
    {"calmode", 45, NumberField<std::int16_t>{&GaugeContext::calModeCommand}, kInt16Range},
    {"exitCalCommand", -3968, NumberField<std::int16_t>{&GaugeContext::exitCalCommand}, kInt16Range},
    {"outputCalValuesCommand", -3967, NumberField<std::int16_t>{&GaugeContext::outputCalValuesCommand}, kInt16Range},
    {"outputCalValuesforOffsetCommand", -3966,
     NumberField<std::int16_t>{&GaugeContext::outputCalValuesforOffsetCommand}, kInt16Range},
    {"KyMAC", 0, NumberField<std::uint8_t>{&GaugeContext::macCommand}, {0, 255}},
    {"RawCalDataBlockSize", 10, NumberField<std::int16_t>{&GaugeContext::rawCalDataBlockSize}, kInt16Range},
    {"UseDataflashMap", 0, FlagField{&GaugeContext::useDataflashMap},
     {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}},
}};

// Sets the field to a value within the key's range.
void StoreDeviceConfigValue(GaugeContext& context, const DeviceConfigField& field, std::int64_t value);

namespace detail {

// A range a number field cannot hold would wrap the value instead of refusing it.
constexpr bool RangeFitsField(const DeviceConfigKey& key) {
  return std::visit(
      [&key](const auto& field) {
        using Field = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, FlagField>) {
          return true;
        } else {
          using Value = typename Field::Value;
          return key.range.min >= std::numeric_limits<Value>::min() &&
                 key.range.max <= std::numeric_limits<Value>::max();
        }
      },
      key.field);
}

constexpr bool TableIsSound() {
  for (const DeviceConfigKey& key : kDeviceConfigKeys) {
    if (!RangeFitsField(key) || !key.range.Holds(key.defaultValue)) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::TableIsSound(), "every range fits its field and holds its default");

}  // namespace kv
