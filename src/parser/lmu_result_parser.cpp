#include "parser/lmu_result_parser.h"

#include "parser/xml_outline.h"
#include "util/logging.h"
#include "util/text.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

namespace kn {

namespace {

constexpr qint64 kIncidentMax = 10000;
constexpr qint64 kLapCountMax = 5000;
constexpr qint64 kPitstopMax = 500;
constexpr qsizetype kClassCut = 64;
constexpr qsizetype kStatusCut = 64;
constexpr qsizetype kDnfReasonCut = 200;

// CDATA and escapes are text; line ends and attribute white space are normalised as
// XML requires. White-space-only text is kept because it is part of an element's
// text when it stands between other text. Leaf text is kept in the element itself,
// which halves the nodes of a result file. DTD entities are never expanded.
constexpr unsigned kParseFlags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                 pugi::parse_wconv_attribute | pugi::parse_embed_pcdata |
                                 pugi::parse_ws_pcdata;

QString fromUtf8(const char* text) {
    return QString::fromUtf8(text, qsizetype(std::strlen(text)));
}

// All text and CDATA content inside an element, at any depth, in document order.
QString elementText(const pugi::xml_node& element) {
    pugi::xml_node node = element.first_child();
    if (!node)
        return fromUtf8(element.value());
    std::string text = element.value();
    for (;;) {
        const pugi::xml_node_type type = node.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata || type == pugi::node_element)
            text += node.value();
        if (const pugi::xml_node child = node.first_child()) {
            node = child;
            continue;
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == element)
                return QString::fromUtf8(text.data(), qsizetype(text.size()));
        }
        node = node.next_sibling();
    }
}

std::optional<QString> attributeText(const pugi::xml_node& element, const char* name) {
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute)
        return std::nullopt;
    return fromUtf8(attribute.value());
}

std::optional<qint64> readInteger(const std::optional<QString>& text) {
    return text ? parseInteger(*text) : std::nullopt;
}

std::optional<double> readReal(const std::optional<QString>& text) {
    return text ? parseReal(*text) : std::nullopt;
}

std::optional<qint64> clamp(std::optional<qint64> value, qint64 low, qint64 high) {
    if (!value)
        return std::nullopt;
    return std::clamp(*value, low, high);
}

bool hasLocalName(const char* qualifiedName, const char* localName) {
    const char* colon = std::strchr(qualifiedName, ':');
    return std::strcmp(colon ? colon + 1 : qualifiedName, localName) == 0;
}

LmuParseError malformed(const QString& what, std::size_t offset) {
    return LmuParseError{QStringLiteral("Malformed XML: %1 at offset %2").arg(what, QString::number(offset))};
}

} // namespace

bool LmuParseSuccess::isMultiplayer() const {
    return setting && lowerUnicode(*setting) == QLatin1String("multiplayer");
}

LmuParseResult LmuResultParser::parse(const QString& xmlText, const QString& driverName,
                                      const QString& userId) const {
    return parseUtf8(xmlText.toUtf8(), driverName, userId);
}

LmuParseResult LmuResultParser::parseUtf8(QByteArray xml, const QString& driverName,
                                          const QString& userId) const {
    // 1. The XML document. pugixml skips text outside the root element, so the
    // outline around it is checked on the bytes before they are parsed in place.
    pugi::xml_document document;
    try {
        const std::string_view view(xml.constData(), std::size_t(xml.size()));
        const xml_outline::Prolog prolog = xml_outline::scanProlog(view);
        xml_outline::Error outline = prolog.error;
        if (prolog.root) {
            if (const auto end = xml_outline::rootEnd(view, *prolog.root))
                outline = xml_outline::checkEpilog(view.substr(*end), *end);
        }
        const pugi::xml_parse_result parsed = document.load_buffer_inplace(
            xml.data(), std::size_t(xml.size()), kParseFlags, pugi::encoding_utf8);
        if (parsed.status == pugi::status_out_of_memory || parsed.status == pugi::status_internal_error)
            return LmuParseError{QStringLiteral("Could not parse XML: ") + fromUtf8(parsed.description())};
        if (!parsed)
            return malformed(fromUtf8(parsed.description()), std::size_t(parsed.offset));
        if (outline.failed())
            return malformed(QString::fromStdString(outline.message), outline.offset);
        int rootElements = 0;
        for (const pugi::xml_node& node : document.children())
            rootElements += node.type() == pugi::node_element ? 1 : 0;
        if (rootElements > 1)
            return LmuParseError{QStringLiteral("Malformed XML: Only one root element is allowed")};
    } catch (const std::exception& error) {
        return LmuParseError{QStringLiteral("Could not parse XML: ") + fromUtf8(error.what())};
    }

    // 2. <RaceResults>: the root, or a child of the root.
    const pugi::xml_node root = document.document_element();
    const pugi::xml_node raceResults =
        hasLocalName(root.name(), "RaceResults") ? root : root.child("RaceResults");
    if (!raceResults)
        return LmuParseError{QStringLiteral("No <RaceResults> element found.")};

    // 3. Session header and the race, which may be missing.
    const std::optional<QString> setting = _childText(raceResults, "Setting");
    const std::optional<QString> trackVenue = _childText(raceResults, "TrackVenue");
    const std::optional<QString> trackEvent = _childText(raceResults, "TrackEvent");
    const pugi::xml_node race = raceResults.child("Race");

    // 4. Session date; a present but unreadable race date is not replaced.
    std::optional<QString> timeText = race ? _childText(race, "TimeString") : std::nullopt;
    if (!timeText)
        timeText = _childText(raceResults, "TimeString");
    const std::optional<KnDateTime> sessionDate = _parseLmuDate(timeText);
    if (!sessionDate)
        return LmuParseError{QStringLiteral("Could not locate or parse session date.")};

    // 5. Result identifiers and the leader's lap count.
    const std::optional<QString> raceDateTime = race ? _childText(race, "DateTime") : std::nullopt;
    const std::optional<QString> headerDateTime = _childText(raceResults, "DateTime");
    const std::optional<qint64> mostLapsCompleted =
        race ? readInteger(_childText(race, "MostLapsCompleted")) : std::nullopt;

    // 6. Every driver of the race, in document order.
    QList<pugi::xml_node> drivers;
    if (race) {
        for (pugi::xml_node driver = race.child("Driver"); driver; driver = driver.next_sibling("Driver"))
            drivers.append(driver);
    }

    // 7. The local driver: by name, or the first driver when no name is configured.
    std::optional<pugi::xml_node> driver;
    const QString wanted = trimUnicode(driverName);
    if (!wanted.isEmpty()) {
        driver = _findDriverByName(drivers, wanted);
        if (!driver)
            return LmuParseError{QString::fromLatin1(driverNotInRaceMessage)};
    } else if (!drivers.isEmpty()) {
        driver = drivers.first();
    }

    // 8. The driver's race.
    std::optional<QString> name, car, carClass, finishStatus, dnfReason;
    std::optional<qint64> gridPosition, finishPosition, totalLaps, pitstops;
    std::optional<double> bestLap;
    LapHarvest harvest;
    if (driver) {
        name = _childText(*driver, "Name");
        gridPosition = readInteger(_childText(*driver, "GridPos"));
        finishPosition = readInteger(_childText(*driver, "Position"));
        bestLap = readReal(_childText(*driver, "BestLapTime"));
        car = _childText(*driver, "CarType");
        if (!car)
            car = _childText(*driver, "VehName");
        carClass = _childText(*driver, "CarClass");
        harvest = _harvestLaps(*driver);
        finishStatus = _childText(*driver, "FinishStatus");
        dnfReason = _childText(*driver, "DNFReason");
        totalLaps = readInteger(_childText(*driver, "Laps"));
        pitstops = readInteger(_childText(*driver, "Pitstops"));
    }

    // 9. Contacts of the driver with other cars.
    std::optional<qint64> incidents;
    if (race && name)
        incidents = _harvestIncidents(race, *name);

    // 10. The result GUID: the game's own session id, else a hash of the race.
    QString guid;
    if (raceDateTime)
        guid = QStringLiteral("lmu-") + *raceDateTime;
    else if (headerDateTime)
        guid = QStringLiteral("lmu-") + *headerDateTime;
    else
        guid = QStringLiteral("lmu-h-") + _hashGuid(car, name, *sessionDate, trackVenue);

    // 11 and 12. Clamp, cut and build the row.
    LmuJournalRow row;
    row.userId = userId;
    row.sessionDate = *sessionDate;
    row.lmuResultGuid = guid;
    row.seriesName = trackEvent;
    row.trackName = trackVenue;
    row.carName = car;
    row.lmuClass = _truncate(carClass, kClassCut);
    row.sessionType = QStringLiteral("race");
    row.startPosition = gridPosition;
    row.finishPosition = finishPosition;
    row.incidents = clamp(incidents, 0, kIncidentMax);
    row.fastestLapSeconds = bestLap;
    row.laps = std::move(harvest.laps);
    row.finalTireWear = harvest.lastWear;
    row.finishStatus = _truncate(finishStatus, kStatusCut);
    row.dnfReason = _truncate(dnfReason, kDnfReasonCut);
    row.totalLaps = clamp(totalLaps, 0, kLapCountMax);
    row.mostLapsCompleted = clamp(mostLapsCompleted, 0, kLapCountMax);
    row.pitstops = clamp(pitstops, 0, kPitstopMax);
    return LmuParseSuccess{std::move(row), setting};
}

std::optional<QString> LmuResultParser::_childText(const pugi::xml_node& element, const char* name) {
    const pugi::xml_node child = element.child(name);
    if (!child)
        return std::nullopt;
    QString text = trimUnicode(elementText(child));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<pugi::xml_node> LmuResultParser::_findDriverByName(const QList<pugi::xml_node>& drivers,
                                                                 const QString& name) {
    const QString wanted = lowerUnicode(name);
    for (const pugi::xml_node& driver : drivers) {
        const std::optional<QString> driverName = _childText(driver, "Name");
        if (driverName && lowerUnicode(*driverName) == wanted)
            return driver;
    }
    return std::nullopt;
}

std::optional<KnDateTime> LmuResultParser::_parseLmuDate(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    // The game writes 2024/05/12 20:15:30.
    QString iso = *text;
    iso.replace(QLatin1Char('/'), QLatin1Char('-'));
    const qsizetype blank = iso.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        iso[blank] = QLatin1Char('T');
    return KnDateTime::parseIso(iso);
}

QString LmuResultParser::_hashGuid(const std::optional<QString>& car,
                                   const std::optional<QString>& driverName, const KnDateTime& date,
                                   const std::optional<QString>& trackVenue) {
    auto normalised = [](const std::optional<QString>& text) {
        return text ? lowerUnicode(trimUnicode(*text)) : QString();
    };
    const QString joined = normalised(trackVenue) + QLatin1Char('|') + normalised(car) + QLatin1Char('|') +
                           normalised(driverName) + QLatin1Char('|') + date.toUtc().toSessionDateString();
    const QByteArray digest = QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(16));
}

std::optional<QString> LmuResultParser::_truncate(const std::optional<QString>& text, qsizetype limit) {
    return cutUtf16(text, limit);
}

LmuResultParser::LapHarvest LmuResultParser::_harvestLaps(const pugi::xml_node& driver) {
    LapHarvest harvest;
    qint64 seen = 0;
    qint64 dropped = 0;
    for (pugi::xml_node element = driver.child("Lap"); element; element = element.next_sibling("Lap")) {
        ++seen;
        if (harvest.laps.size() >= lapCap)
            break;
        std::optional<LmuLap> lap = _parseLap(element);
        if (!lap) {
            ++dropped;
            continue;
        }
        harvest.laps.append(std::move(*lap));
        if (std::optional<LmuTireWear> wear = _parseTireWear(element))
            harvest.lastWear = wear;
    }
    if (harvest.laps.isEmpty() && seen > lapCap) {
        logLine(lcParser,
                QStringLiteral("lap harvest: %1 laps exceeded %2 cap, all skipped due to early break")
                    .arg(seen)
                    .arg(lapCap));
    } else if (seen > lapCap) {
        logLine(lcParser,
                QStringLiteral("lap harvest: trimmed %1 lap(s) past %2 cap").arg(seen - lapCap).arg(lapCap));
    }
    if (dropped > 0)
        logLine(lcParser,
                QStringLiteral("lap harvest: dropped %1 malformed lap(s) of %2").arg(dropped).arg(seen));
    // Laps that share a number keep their document order.
    std::stable_sort(harvest.laps.begin(), harvest.laps.end(),
                     [](const LmuLap& a, const LmuLap& b) { return a.lapNumber < b.lapNumber; });
    return harvest;
}

std::optional<LmuLap> LmuResultParser::_parseLap(const pugi::xml_node& element) {
    const std::optional<qint64> number = parseInteger(fromUtf8(element.attribute("num").value()));
    if (!number || *number <= 0)
        return std::nullopt;
    const std::optional<double> seconds = parseReal(elementText(element));
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0)
        return std::nullopt;

    LmuLap lap;
    lap.lapNumber = *number;
    lap.lapSeconds = *seconds;
    const std::optional<qint64> position = readInteger(attributeText(element, "p"));
    if (position && *position >= 1)
        lap.position = position;
    char sectorName[4] = {'s', 0, 0, 0};
    for (int k = 1; k <= sectorCap; ++k) {
        if (k < 10) {
            sectorName[1] = char('0' + k);
            sectorName[2] = 0;
        } else {
            sectorName[1] = '1';
            sectorName[2] = char('0' + k - 10);
        }
        const std::optional<double> sector = _tryParsePositiveDouble(attributeText(element, sectorName));
        if (!sector)
            break;
        lap.sectorSeconds.append(*sector);
    }
    lap.topSpeed = _tryParsePositiveDouble(attributeText(element, "topspeed"));
    return lap;
}

std::optional<double> LmuResultParser::_tryParsePositiveDouble(const std::optional<QString>& text) {
    const std::optional<double> value = readReal(text);
    if (!value || !std::isfinite(*value) || *value <= 0)
        return std::nullopt;
    return value;
}

std::optional<double> LmuResultParser::_tryParseFraction(const std::optional<QString>& text) {
    const std::optional<double> value = readReal(text);
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 1)
        return std::nullopt;
    return value;
}

std::optional<LmuTireWear> LmuResultParser::_parseTireWear(const pugi::xml_node& element) {
    LmuTireWear wear{
        _tryParseFraction(attributeText(element, "twfl")), _tryParseFraction(attributeText(element, "twfr")),
        _tryParseFraction(attributeText(element, "twrl")), _tryParseFraction(attributeText(element, "twrr"))};
    if (wear.isEmpty())
        return std::nullopt;
    return wear;
}

const QRegularExpression& LmuResultParser::_incidentPattern() {
    // Compiled once for the process. \A and \z anchor the whole text (a plain "$"
    // would also match before a final line break); (*ANY) keeps "." off every
    // Unicode line break, not only "\n".
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(
            QStringLiteral(R"((*ANY)\A(?:^(.+?)\(\d+\) reported contact \([\d.]+\) with another vehicle )"
                           R"((.+?)\(\d+\)\s*$)\z)"));
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

std::optional<qint64> LmuResultParser::_harvestIncidents(const pugi::xml_node& race,
                                                         const QString& driverName) {
    const pugi::xml_node stream = race.child("Stream");
    if (!stream)
        return std::nullopt;
    const QString me = lowerUnicode(trimUnicode(driverName));
    if (me.isEmpty())
        return std::nullopt;

    const QRegularExpression& pattern = _incidentPattern();
    QSet<QString> contacts;
    qint64 unrecognised = 0;
    for (pugi::xml_node incident = stream.child("Incident"); incident;
         incident = incident.next_sibling("Incident")) {
        const QString text = trimUnicode(elementText(incident));
        // Most lines are contacts with walls ("with Immovable"); a line without the
        // pattern's fixed words cannot match it, and testing for them is cheap.
        const bool mayMatch =
            text.contains(u" reported contact (") && text.contains(u") with another vehicle ");
        const QRegularExpressionMatch match = mayMatch ? pattern.match(text) : QRegularExpressionMatch();
        if (!match.hasMatch()) {
            ++unrecognised;
            continue;
        }
        QString a = lowerUnicode(trimUnicode(match.captured(1)));
        QString b = lowerUnicode(trimUnicode(match.captured(2)));
        if (a != me && b != me)
            continue;
        if (b < a)
            std::swap(a, b);
        // The same contact is reported by both cars at the same time.
        contacts.insert(fromUtf8(incident.attribute("et").value()) + QLatin1Char('|') + a + QLatin1Char('|') +
                        b);
    }
    if (unrecognised > 0)
        logLine(lcParser,
                QStringLiteral("incidents: skipped %1 unrecognised <Incident> line(s)").arg(unrecognised));
    return qint64(contacts.size());
}

} // namespace kn
