// The status line's words for the gauge in use.
#include "gauge_description.h"

#include <cstdint>

#include "formats/number_formats.h"
#include "host_text.h"
#include "smbus/i2c_address.h"

namespace kv {

namespace {

// The device, firmware, build and version the control read; empty before it identified the gauge.
QString Identity(const std::vector<ContextField>& context) {
  if (ContextText(context, "devicePiece").empty()) return {};
  return QStringLiteral("%1, firmware %2, build %3, version %4")
      .arg(FromStd(ContextText(context, "devicePiece")), FromStd(ContextText(context, "firmwarePiece")),
           FromStd(ContextText(context, "buildPiece")), FromStd(ContextText(context, "versionPiece")));
}

}  // namespace

QString GaugeDescription(const std::string& adapter, const std::vector<ContextField>& context) {
  QString text = FromStd(adapter);
  const std::int64_t targetAddress = ContextNumber(context, "targetAddress");
  if (targetAddress != 0) {
    // The 7-bit address, as --address and the bus dialog take it; the control's own 8-bit form
    // (0x17 for 0x0B) only where it is no 8-bit address.
    const auto sevenBit = SevenBitFromControlAddress(static_cast<std::int16_t>(targetAddress));
    text += QStringLiteral(", address ") +
            FromStd(HexCode(sevenBit ? *sevenBit : static_cast<unsigned>(targetAddress) & 0xFFU));
  }
  const QString identity = Identity(context);
  if (!identity.isEmpty()) text += QStringLiteral(": ") + identity;
  return text;
}

}  // namespace kv
