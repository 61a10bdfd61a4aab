#include "Features/Style/Format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace ulvano {

QString Format::fixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return QStringLiteral("-");
    }
    // The C library's printf, not QString::asprintf: Qt's own formatting rounds exact halves
    // away from zero, printf to the nearest even digit.
    std::array<char, 400> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%.*f", std::clamp(decimals, 0, 9), value);
    if (length < 0) return QStringLiteral("-");
    return QString::fromLatin1(buffer.data(), std::min<int>(length, int(buffer.size()) - 1));
}

QString Format::integer(qint64 value) {
    return QString::number(value);
}

}  // namespace ulvano
