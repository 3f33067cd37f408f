// Storing a config.ini value into its GaugeContext field and reading it back.
#include "config/device_config_keys.h"

namespace kv {

void StoreDeviceConfigValue(GaugeContext& context, const DeviceConfigField& field, std::int64_t value) {
  std::visit(
      [&context, value](const auto& f) {
        if constexpr (std::is_same_v<std::decay_t<decltype(f)>, FlagField>) {
          context.*f.member = value != 0 ? kTrue : kFalse;
        } else {
          context.*f.member = static_cast<typename std::decay_t<decltype(f)>::Value>(value);
        }
      },
      field);
}

}  // namespace kv
