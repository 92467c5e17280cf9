#pragma once

#include "dtos/lmu_journal_row.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <pugixml.hpp>
#include <variant>

class QRegularExpression;

namespace kn {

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

    // The same on UTF-8 text (readResultFile's output), which the XML parser
    // reads in place: a whole file is never converted to UTF-16.
    LmuParseResult parseUtf8(QByteArray xmlUtf8, const QString& driverName, const QString& userId) const;

private:
    struct LapHarvest {
        QList<LmuLap> laps;
        std::optional<LmuTireWear> lastWear;
    };

    static std::optional<QString> _childText(const pugi::xml_node& element, const char* name);
    static std::optional<pugi::xml_node> _findDriverByName(const QList<pugi::xml_node>& drivers,
                                                           const QString& name);
    static std::optional<KnDateTime> _parseLmuDate(const std::optional<QString>& text);
    static QString _hashGuid(const std::optional<QString>& car, const std::optional<QString>& driverName,
                             const KnDateTime& date, const std::optional<QString>& trackVenue);
    static std::optional<QString> _truncate(const std::optional<QString>& text, qsizetype limit);
    static LapHarvest _harvestLaps(const pugi::xml_node& driver);
    static std::optional<LmuLap> _parseLap(const pugi::xml_node& lap);
    static std::optional<double> _tryParsePositiveDouble(const std::optional<QString>& text);
    static std::optional<double> _tryParseFraction(const std::optional<QString>& text);
    static std::optional<LmuTireWear> _parseTireWear(const pugi::xml_node& lap);
    static const QRegularExpression& _incidentPattern();
    static std::optional<qint64> _harvestIncidents(const pugi::xml_node& race, const QString& driverName);
};

} // namespace kn
