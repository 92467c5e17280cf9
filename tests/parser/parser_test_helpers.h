#pragma once

#include "dtos/lmu_journal_row.h"
#include "parser/lmu_result_parser.h"
#include "parser/result_file_reader.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QString>
#include <QTest>

namespace kn::test {

// Reads a committed fixture the way result files are read.
inline QByteArray parserFixture(const QString& name) {
    const ResultFileRead read = readResultFile(fixturePath(QStringLiteral("parser"), name));
    if (const auto* error = std::get_if<ResultFileReadError>(&read))
        qFatal("fixture %s: %s", qPrintable(name), qPrintable(error->message));
    return std::get<ResultFileText>(read).utf8;
}

// The UTC text of 2024-05-12 20:15:30 local time under the test's time zone
// (the tests run under TZ=UTC and TZ=Europe/Berlin); empty under any other.
inline QString may12LocalAsUtc() {
    const QByteArray zone = qgetenv("TZ");
    if (zone == "UTC")
        return QStringLiteral("2024-05-12T20:15:30.000Z");
    if (zone == "Europe/Berlin")
        return QStringLiteral("2024-05-12T18:15:30.000Z");
    return {};
}

} // namespace kn::test
