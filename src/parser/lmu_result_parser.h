#pragma once

#include "dtos/lmu_journal_row.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <string_view>
#include <variant>

namespace kn {

namespace xml_outline {
class Entities;
class Scanner;
struct Error;
} // namespace xml_outline

// The local driver's race, read from a result file.
struct LmuParseSuccess {
    LmuJournalRow row;
    std::optional<QString> setting; // the trimmed text of <Setting>

    // Only multiplayer races are uploaded.
    bool isMultiplayer() const;
};

struct LmuParseError {
    QString message;
};

using LmuParseResult = std::variant<LmuParseSuccess, LmuParseError>;

// Turns the text of one Le Mans Ultimate result file into the local driver's
// journal row. Stateless: one instance serves every call. Bad input never
// throws; every failure is an LmuParseError.
class LmuResultParser {
public:
    // Per-file processing tells a race the user only watched by this exact text.
    static constexpr const char* driverNotInRaceMessage = "configured driver name not present in this race";

    static constexpr qsizetype lapCap = 5000;
    static constexpr int sectorCap = 12;

    LmuParseResult parse(const QString& xmlText, const QString& driverName, const QString& userId) const;

    // The same on a result file as readResultFile gives it, which is read where
    // it lies, without a tree of the document: a whole file is never converted
    // to UTF-16, and memory stays near the file's own size. Nothing after the
    // root element's end is read: a file that the game overwrote with shorter
    // content still holds the end of the earlier one there, and the race in
    // front of it is whole.
    LmuParseResult parseUtf8(QByteArray xmlUtf8, const QString& driverName, const QString& userId) const;

private:
    struct LapHarvest {
        QList<LmuLap> laps;
        std::optional<LmuTireWear> lastWear;
    };
    // What one read of a <Lap> element gives: its text and the attributes the
    // parser uses (absent when missing).
    struct LapElement {
        std::optional<QString> text;
        std::optional<QString> num, p, topspeed, twfl, twfr, twrl, twrr;
        std::optional<QString> sectors[sectorCap];
    };
    struct IncidentMatch {
        QStringView reporter; // the driver who reported the contact
        QStringView other;    // the other car's driver
    };
    struct Document;
    class TextCollector;

    // Whether what follows the root element must be only white space, comments
    // and processing instructions, as in any XML document.
    enum class AfterRoot { checked, ignored };
    static LmuParseResult _parseGuarded(const QByteArray& xml, const QString& driverName,
                                        const QString& userId, AfterRoot afterRoot);
    static LmuParseResult _parse(std::string_view xml, const QString& driverName, const QString& userId,
                                 AfterRoot afterRoot);
    static bool _readLapAttributes(const xml_outline::Scanner& scanner, TextCollector& collector,
                                   LapElement& lap, xml_outline::Error& error);
    static std::optional<qint64> _harvestIncidents(std::string_view document,
                                                   std::optional<std::size_t> streamStart,
                                                   const xml_outline::Entities& entities,
                                                   const QString& driverName, xml_outline::Error& error);

    static bool _driverNameMatches(const std::optional<QString>& driverName, const QString& lowerWanted);
    static std::optional<KnDateTime> _parseLmuDate(const std::optional<QString>& text);
    static QString _hashGuid(const std::optional<QString>& car, const std::optional<QString>& driverName,
                             const KnDateTime& date, const std::optional<QString>& trackVenue);
    static std::optional<QString> _truncate(const std::optional<QString>& text, qsizetype limit);
    static void _logLapHarvest(qint64 seen, qint64 dropped, qsizetype kept);
    static std::optional<LmuLap> _parseLap(const LapElement& lap);
    static std::optional<double> _tryParsePositiveDouble(const std::optional<QString>& text);
    static std::optional<double> _tryParseFraction(const std::optional<QString>& text);
    static std::optional<LmuTireWear> _parseTireWear(const LapElement& lap);
    static std::optional<IncidentMatch> _matchIncident(QStringView line);
};

} // namespace kn
