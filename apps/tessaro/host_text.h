// The host's small text helpers: the control's strings as Qt text, and the words of the Log dock.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "activity.h"

namespace kv {

QString FromStd(const std::string& text);
QString FromStd(std::string_view text);
// The first letter upper case, as a status line or box begins.
QString Capitalised(QString text);
// The Log dock's name of an operation: "start-up", "reading", "CC offset", ...
QString LogName(Operation operation);
// A written row that reads back otherwise: the control's words for it.
bool SaysVerifyFailed(const QString& text);

}  // namespace kv
