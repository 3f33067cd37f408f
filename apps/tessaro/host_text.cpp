// The host's small text helpers.
#include "host_text.h"

#include <QLatin1String>

namespace kv {

// The string_view overload passes an explicit size, because a view need not end in a null
// character.
QString FromStd(const std::string& text) { return QString::fromStdString(text); }

QString FromStd(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Only the first character changes; an empty text is returned as it is.
QString Capitalised(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// Each enumerator has its own name; any other value gets an empty string.
QString LogName(Operation operation) {
  switch (operation) {
    case Operation::StartUp: return QStringLiteral("start-up");
    case Operation::Reading: return QStringLiteral("reading");
    case Operation::VoltageTemperature: return QStringLiteral("voltage/temperature");
    case Operation::CcOffset: return QStringLiteral("CC offset");
    case Operation::BoardOffset: return QStringLiteral("board offset");
    case Operation::PackCurrent: return QStringLiteral("pack current");
  }
  return {};
}

// A substring match, so the phrase counts anywhere in the text.
bool SaysVerifyFailed(const QString& text) { return text.contains(QLatin1String("failed verification")); }

}  // namespace kv
