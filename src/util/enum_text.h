#pragma once

#include <QString>

namespace kn {

// The text form of an enumeration value in log lines: "{Type}.{value}".
inline QString enumText(const char* type, const char* value) {
    return QString::fromLatin1(type) + QLatin1Char('.') + QString::fromLatin1(value);
}

} // namespace kn
