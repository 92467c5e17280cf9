#include "parser/lmu_result_parser.h"

#include "parser/xml_outline.h"
#include "util/logging.h"
#include "util/text.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

namespace kn {

namespace {

using xml_outline::Decoder;
using xml_outline::Scanner;
using Token = Scanner::Token;

constexpr qint64 kIncidentMax = 10000;
constexpr qint64 kLapCountMax = 5000;
constexpr qint64 kPitstopMax = 500;
constexpr qsizetype kClassCut = 64;
constexpr qsizetype kStatusCut = 64;
constexpr qsizetype kDnfReasonCut = 200;

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The text without Unicode white space at both ends (no copy of it); absent when nothing is left.
std::optional<QString> trimmed(QString text) {
    text = trimUnicode(std::move(text));
    if (text.isEmpty())
        return std::nullopt;
    return text;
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

bool hasLocalName(std::string_view qualifiedName, std::string_view localName) {
    const std::size_t colon = qualifiedName.find(':');
    return (colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1)) == localName;
}

LmuParseError failure(const xml_outline::Error& error) {
    if (!error.malformed)
        return LmuParseError{QStringLiteral("Could not parse XML: %1 at offset %2")
                                 .arg(QString::fromStdString(error.message), QString::number(error.offset))};
    return LmuParseError{QStringLiteral("Malformed XML: %1 at offset %2")
                             .arg(QString::fromStdString(error.message), QString::number(error.offset))};
}

// The first child of each of a few names: which one a start tag begins.
struct ChildSlot {
    const char* name;
    std::optional<QString>* value;
    bool seen = false;
};

template <std::size_t N>
std::optional<QString>* firstChild(ChildSlot (&candidates)[N], std::string_view name) {
    for (ChildSlot& slot : candidates) {
        if (!slot.seen && name == slot.name) {
            slot.seen = true;
            return slot.value;
        }
    }
    return nullptr;
}

} // namespace

// The text of one element while the scanner walks it: all text and CDATA
// content inside it, at any depth, entity references resolved.
class LmuResultParser::TextCollector {
public:
    explicit TextCollector(const xml_outline::Entities* entities) : m_decoder(entities) {}

    bool active() const { return m_level != 0; }
    void begin(std::size_t level) { m_level = level; }
    bool endsAt(std::size_t level) const { return m_level == level; }

    bool feed(const Scanner& scanner, Token token, xml_outline::Error& error) {
        if (!m_level)
            return true;
        const std::string_view raw = scanner.raw();
        // A plain run (the usual case) goes straight from the document into the
        // text; only a run with references or line ends is decoded on the way.
        // Runs end at ASCII markup, so no UTF-8 sequence is ever split.
        if (raw.find_first_of(token == Token::text ? "&\r" : "\r") == std::string_view::npos) {
            appendUtf8(raw);
            return true;
        }
        m_scratch.clear();
        if (token == Token::text) {
            if (!m_decoder.append(m_scratch, raw, Decoder::Kind::content, scanner.rawOffset(), error))
                return false;
        } else {
            Decoder::appendCdata(m_scratch, raw);
        }
        appendUtf8(m_scratch);
        releaseIfLarge(m_scratch);
        return true;
    }

    // The collected text, trimmed; absent when empty.
    std::optional<QString> take() {
        m_level = 0;
        m_text.squeeze();
        return trimmed(std::exchange(m_text, QString()));
    }

    // An attribute value, untrimmed.
    bool attribute(std::string_view raw, std::size_t offset, std::optional<QString>& value,
                   xml_outline::Error& error) {
        m_scratch.clear();
        if (!m_decoder.append(m_scratch, raw, Decoder::Kind::attribute, offset, error))
            return false;
        value = fromUtf8(m_scratch);
        releaseIfLarge(m_scratch);
        return true;
    }

private:
    // Decodes in place: no temporary copy of a long run, so a text of the whole
    // file costs its UTF-16 size and no more.
    void appendUtf8(std::string_view in) {
        const qsizetype start = m_text.size();
        m_text.resize(start + m_utf8.requiredSpace(qsizetype(in.size())));
        QChar* const end =
            m_utf8.appendToBuffer(m_text.data() + start, QByteArrayView(in.data(), qsizetype(in.size())));
        m_text.truncate(end - m_text.constData());
    }

    static void releaseIfLarge(std::string& buffer) {
        if (buffer.capacity() > 64 * 1024)
            std::string().swap(buffer);
    }

    Decoder m_decoder;
    // Each run is decoded on its own (runs end at ASCII markup, so no sequence
    // is split), and a byte-order mark inside a text is a character like any other.
    // A byte that starts no valid sequence becomes U+FFFD.
    QStringDecoder m_utf8{QStringDecoder::Utf8,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    std::size_t m_level = 0;
    QString m_text;
    std::string m_scratch;
};

// What the walk over the whole document finds: the header, the race's own
// fields, and where the race's <Stream> and the local driver's <Driver> start.
struct LmuResultParser::Document {
    bool raceResultsFound = false;
    std::optional<QString> setting, trackVenue, trackEvent, headerTimeString, headerDateTime;
    bool racePresent = false;
    std::optional<QString> raceTimeString, raceDateTime, mostLapsCompleted;
    std::optional<std::size_t> streamStart;
    std::optional<std::size_t> driverStart;
};

bool LmuParseSuccess::isMultiplayer() const {
    return setting && lowerUnicode(*setting) == QLatin1String("multiplayer");
}

LmuParseResult LmuResultParser::parse(const QString& xmlText, const QString& driverName,
                                      const QString& userId) const {
    return _parseGuarded(xmlText.toUtf8(), driverName, userId, AfterRoot::checked);
}

LmuParseResult LmuResultParser::parseUtf8(QByteArray xml, const QString& driverName,
                                          const QString& userId) const {
    return _parseGuarded(xml, driverName, userId, AfterRoot::ignored);
}

LmuParseResult LmuResultParser::_parseGuarded(const QByteArray& xml, const QString& driverName,
                                              const QString& userId, AfterRoot afterRoot) {
    try {
        return _parse(std::string_view(xml.constData(), std::size_t(xml.size())), driverName, userId,
                      afterRoot);
    } catch (const std::exception& error) {
        return LmuParseError{QStringLiteral("Could not parse XML: ") + QString::fromUtf8(error.what())};
    }
}

// The file is read in up to three walks of a streaming scanner, so that no
// tree of the whole document is ever built: the whole document (checking it
// and reading the header, the race and where the driver's element is), the
// selected <Driver>, and the race's <Stream> once the driver's name is known.
LmuParseResult LmuResultParser::_parse(std::string_view view, const QString& driverName,
                                       const QString& userId, AfterRoot afterRoot) {
    // 1. The XML document and its outline.
    const xml_outline::Prolog prolog = xml_outline::scanProlog(view);
    if (prolog.error.failed())
        return failure(prolog.error);
    const xml_outline::Entities& entities = prolog.entities;

    // 7 (first half). The local driver is chosen while the document is walked:
    // by name, or the first driver when no name is configured.
    const QString wanted = lowerUnicode(trimUnicode(driverName));
    Document doc;
    {
        Scanner scanner(view, prolog.root->start, &entities, true);
        TextCollector collector(&entities);
        xml_outline::Error error;
        std::size_t raceResultsLevel = 0, raceLevel = 0, driverLevel = 0;
        bool raceResultsOpen = false, raceOpen = false, driverOpen = false, streamSeen = false;
        std::size_t driverStart = 0;
        qsizetype drivers = 0;
        std::optional<QString> driverNameText;
        bool driverNameSeen = false;
        std::optional<QString>* target = nullptr;
        ChildSlot headerSlots[] = {{"Setting", &doc.setting},
                                   {"TrackVenue", &doc.trackVenue},
                                   {"TrackEvent", &doc.trackEvent},
                                   {"TimeString", &doc.headerTimeString},
                                   {"DateTime", &doc.headerDateTime}};
        ChildSlot raceSlots[] = {{"TimeString", &doc.raceTimeString},
                                 {"DateTime", &doc.raceDateTime},
                                 {"MostLapsCompleted", &doc.mostLapsCompleted}};
        for (Token token = scanner.next(); token != Token::end; token = scanner.next()) {
            if (token == Token::error)
                return failure(scanner.error());
            const std::size_t level = scanner.level();
            if (token == Token::text || token == Token::cdata) {
                if (!collector.feed(scanner, token, error))
                    return failure(error);
                continue;
            }
            const std::string_view name = scanner.name();
            if (token == Token::endTag) {
                if (collector.endsAt(level)) {
                    *target = collector.take();
                    if (target == &driverNameText && !doc.driverStart && driverNameText &&
                        lowerUnicode(*driverNameText) == wanted)
                        doc.driverStart = driverStart;
                } else if (driverOpen && level == driverLevel) {
                    driverOpen = false;
                } else if (raceOpen && level == raceLevel) {
                    raceOpen = false;
                } else if (raceResultsOpen && level == raceResultsLevel) {
                    raceResultsOpen = false;
                }
                continue;
            }
            // A start tag.
            if (collector.active())
                continue;
            // 2. <RaceResults>: the root, or the first child of the root of that name.
            if (level == 1 && hasLocalName(name, "RaceResults")) {
                doc.raceResultsFound = raceResultsOpen = true;
                raceResultsLevel = 1;
            } else if (level == 2 && !doc.raceResultsFound && name == "RaceResults") {
                doc.raceResultsFound = raceResultsOpen = true;
                raceResultsLevel = 2;
            } else if (raceResultsOpen && level == raceResultsLevel + 1) {
                // 3. The header and the race, which may be missing.
                if (name == "Race" && !doc.racePresent) {
                    doc.racePresent = raceOpen = true;
                    raceLevel = level;
                } else if ((target = firstChild(headerSlots, name))) {
                    collector.begin(level);
                }
            } else if (raceOpen && level == raceLevel + 1) {
                if (name == "Driver") {
                    // 6. Every driver of the race, in document order.
                    driverOpen = true;
                    driverLevel = level;
                    driverStart = scanner.tagStart();
                    driverNameSeen = false;
                    if (++drivers == 1 && wanted.isEmpty())
                        doc.driverStart = driverStart;
                } else if (name == "Stream" && !streamSeen) {
                    streamSeen = true;
                    doc.streamStart = scanner.tagStart();
                } else if ((target = firstChild(raceSlots, name))) {
                    collector.begin(level);
                }
            } else if (driverOpen && level == driverLevel + 1 && name == "Name" && !driverNameSeen) {
                driverNameSeen = true;
                if (!doc.driverStart && !wanted.isEmpty()) {
                    target = &driverNameText;
                    collector.begin(level);
                }
            }
        }
        // The walk has stopped at the root's end. A file read from disk may go on
        // with the rest of an earlier, longer file there, which is not read.
        if (afterRoot == AfterRoot::checked) {
            const std::size_t end = scanner.position();
            const xml_outline::Error epilog = xml_outline::checkEpilog(view.substr(end), end);
            if (epilog.failed())
                return failure(epilog);
        }
    }

    if (!doc.raceResultsFound)
        return LmuParseError{QStringLiteral("No <RaceResults> element found.")};

    // 4. Session date; a present but unreadable race date is not replaced.
    std::optional<QString> timeText = doc.raceTimeString ? doc.raceTimeString : doc.headerTimeString;
    const std::optional<KnDateTime> sessionDate = _parseLmuDate(timeText);
    if (!sessionDate)
        return LmuParseError{QStringLiteral("Could not locate or parse session date.")};

    // 5. The leader's lap count.
    const std::optional<qint64> mostLapsCompleted = readInteger(doc.mostLapsCompleted);

    // 7 (second half). A configured name that no driver has ends the parse.
    if (!wanted.isEmpty() && !doc.driverStart)
        return LmuParseError{QString::fromLatin1(driverNotInRaceMessage)};

    // 8. The driver's race.
    std::optional<QString> name, gridPos, position, bestLapTime, carType, vehName, carClass, finishStatus,
        dnfReason, laps, pitstops;
    LapHarvest harvest;
    if (doc.driverStart) {
        Scanner scanner(view, *doc.driverStart, &entities);
        TextCollector collector(&entities);
        xml_outline::Error error;
        ChildSlot driverSlots[] = {{"Name", &name},           {"GridPos", &gridPos},
                                   {"Position", &position},   {"BestLapTime", &bestLapTime},
                                   {"CarType", &carType},     {"VehName", &vehName},
                                   {"CarClass", &carClass},   {"FinishStatus", &finishStatus},
                                   {"DNFReason", &dnfReason}, {"Laps", &laps},
                                   {"Pitstops", &pitstops}};
        std::optional<QString>* target = nullptr;
        LapElement lap;
        bool inLap = false, lapsStopped = false;
        qint64 seen = 0, dropped = 0;
        for (Token token = scanner.next(); token != Token::end; token = scanner.next()) {
            if (token == Token::error)
                return failure(scanner.error());
            const std::size_t level = scanner.level();
            if (token == Token::text || token == Token::cdata) {
                if (!collector.feed(scanner, token, error))
                    return failure(error);
            } else if (token == Token::endTag) {
                if (!collector.endsAt(level))
                    continue;
                if (!inLap) {
                    *target = collector.take();
                    continue;
                }
                // The harvest of one lap; the final tyre wear is that of the
                // last valid lap that carries any tyre value.
                inLap = false;
                lap.text = collector.take();
                if (std::optional<LmuLap> parsed = _parseLap(lap)) {
                    harvest.laps.append(std::move(*parsed));
                    if (std::optional<LmuTireWear> wear = _parseTireWear(lap))
                        harvest.lastWear = wear;
                } else {
                    ++dropped;
                }
            } else if (level == 2 && !collector.active()) {
                const std::string_view element = scanner.name();
                if (element == "Lap") {
                    if (lapsStopped)
                        continue;
                    ++seen;
                    if (harvest.laps.size() >= lapCap) {
                        lapsStopped = true;
                        continue;
                    }
                    lap = LapElement{};
                    if (!_readLapAttributes(scanner, collector, lap, error))
                        return failure(error);
                    inLap = true;
                    collector.begin(level);
                } else if ((target = firstChild(driverSlots, element))) {
                    collector.begin(level);
                }
            }
        }
        _logLapHarvest(seen, dropped, harvest.laps.size());
        // Laps that share a number keep their document order.
        std::stable_sort(harvest.laps.begin(), harvest.laps.end(),
                         [](const LmuLap& a, const LmuLap& b) { return a.lapNumber < b.lapNumber; });
    }
    const std::optional<QString> car = carType ? carType : vehName;

    // 9. Contacts of the driver with other cars.
    std::optional<qint64> incidents;
    if (doc.racePresent && name) {
        xml_outline::Error error;
        incidents = _harvestIncidents(view, doc.streamStart, entities, *name, error);
        if (error.failed())
            return failure(error);
    }

    // 10. The result GUID: the game's own session id, else a hash of the race.
    QString guid;
    if (doc.raceDateTime)
        guid = QStringLiteral("lmu-") + *doc.raceDateTime;
    else if (doc.headerDateTime)
        guid = QStringLiteral("lmu-") + *doc.headerDateTime;
    else
        guid = QStringLiteral("lmu-h-") + _hashGuid(car, name, *sessionDate, doc.trackVenue);

    // 11 and 12. Clamp, cut and build the row.
    LmuJournalRow row;
    row.userId = userId;
    row.sessionDate = *sessionDate;
    row.lmuResultGuid = guid;
    row.seriesName = doc.trackEvent;
    row.trackName = doc.trackVenue;
    row.carName = car;
    row.lmuClass = _truncate(carClass, kClassCut);
    row.sessionType = QStringLiteral("race");
    row.startPosition = readInteger(gridPos);
    row.finishPosition = readInteger(position);
    row.incidents = clamp(incidents, 0, kIncidentMax);
    row.fastestLapSeconds = readReal(bestLapTime);
    row.laps = std::move(harvest.laps);
    row.finalTireWear = harvest.lastWear;
    row.finishStatus = _truncate(finishStatus, kStatusCut);
    row.dnfReason = _truncate(dnfReason, kDnfReasonCut);
    row.totalLaps = clamp(readInteger(laps), 0, kLapCountMax);
    row.mostLapsCompleted = clamp(mostLapsCompleted, 0, kLapCountMax);
    row.pitstops = clamp(readInteger(pitstops), 0, kPitstopMax);
    return LmuParseSuccess{std::move(row), doc.setting};
}

bool LmuResultParser::_readLapAttributes(const xml_outline::Scanner& scanner, TextCollector& collector,
                                         LapElement& lap, xml_outline::Error& error) {
    static const char* const kSectorNames[sectorCap] = {"s1", "s2", "s3", "s4",  "s5",  "s6",
                                                        "s7", "s8", "s9", "s10", "s11", "s12"};
    bool ok = true;
    scanner.forEachAttribute([&](std::string_view attribute, std::string_view raw, std::size_t offset) {
        std::optional<QString>* value = nullptr;
        if (attribute == "num")
            value = &lap.num;
        else if (attribute == "p")
            value = &lap.p;
        else if (attribute == "topspeed")
            value = &lap.topspeed;
        else if (attribute == "twfl")
            value = &lap.twfl;
        else if (attribute == "twfr")
            value = &lap.twfr;
        else if (attribute == "twrl")
            value = &lap.twrl;
        else if (attribute == "twrr")
            value = &lap.twrr;
        else if (attribute.size() >= 2 && attribute.size() <= 3 && attribute[0] == 's') {
            for (int k = 0; k < sectorCap; ++k) {
                if (attribute == kSectorNames[k])
                    value = &lap.sectors[k];
            }
        }
        // The first of repeated attributes counts.
        if (ok && value && !*value)
            ok = collector.attribute(raw, offset, *value, error);
    });
    return ok;
}

void LmuResultParser::_logLapHarvest(qint64 seen, qint64 dropped, qsizetype kept) {
    if (kept == 0 && seen > lapCap) {
        logLine(lcParser,
                QStringLiteral("lap harvest: %1 laps exceeded %2 cap, all skipped due to early break")
                    .arg(QString::number(seen), QString::number(lapCap)));
    } else if (seen > lapCap) {
        logLine(lcParser, QStringLiteral("lap harvest: trimmed %1 lap(s) past %2 cap")
                              .arg(QString::number(seen - lapCap), QString::number(lapCap)));
    }
    if (dropped > 0)
        logLine(lcParser, QStringLiteral("lap harvest: dropped %1 malformed lap(s) of %2")
                              .arg(QString::number(dropped), QString::number(seen)));
}

std::optional<LmuLap> LmuResultParser::_parseLap(const LapElement& element) {
    const std::optional<qint64> number = readInteger(element.num);
    if (!number || *number <= 0)
        return std::nullopt;
    const std::optional<double> seconds = readReal(element.text);
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0)
        return std::nullopt;

    LmuLap lap;
    lap.lapNumber = *number;
    lap.lapSeconds = *seconds;
    const std::optional<qint64> position = readInteger(element.p);
    if (position && *position >= 1)
        lap.position = position;
    // A gap ends the sector list.
    for (const std::optional<QString>& sectorText : element.sectors) {
        const std::optional<double> sector = _tryParsePositiveDouble(sectorText);
        if (!sector)
            break;
        lap.sectorSeconds.append(*sector);
    }
    lap.topSpeed = _tryParsePositiveDouble(element.topspeed);
    return lap;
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

std::optional<LmuTireWear> LmuResultParser::_parseTireWear(const LapElement& element) {
    LmuTireWear wear{_tryParseFraction(element.twfl), _tryParseFraction(element.twfr),
                     _tryParseFraction(element.twrl), _tryParseFraction(element.twrr)};
    if (wear.isEmpty())
        return std::nullopt;
    return wear;
}

namespace {

// What "." of the contact pattern does not match: every Unicode line break.
bool isLineBreak(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
// "\s" and "\d" of the pattern: ASCII only.
bool isPatternSpace(char16_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
bool isAsciiDigit(char16_t c) {
    return c >= '0' && c <= '9';
}

} // namespace

// The contact line "^(.+?)\(\d+\) reported contact \([\d.]+\) with another
// vehicle (.+?)\(\d+\)\s*$" matched by hand, in linear time: a backtracking
// engine takes quadratic time on a long line with many "(1) reported contact ("
// in it. The end anchor fixes where the second name ends; the first name is the
// shortest that lets the rest of the line match, as the lazy group would take.
std::optional<LmuResultParser::IncidentMatch> LmuResultParser::_matchIncident(QStringView line) {
    static constexpr QStringView kReported = u") reported contact (";
    static constexpr QStringView kWith = u") with another vehicle ";
    const qsizetype size = line.size();

    // "(" digits ")" and blanks at the end: the second name ends before the "(".
    qsizetype end = size;
    while (end > 0 && isPatternSpace(line[end - 1].unicode()))
        --end;
    if (end == 0 || line[end - 1] != u')')
        return std::nullopt;
    qsizetype digits = end - 1;
    while (digits > 0 && isAsciiDigit(line[digits - 1].unicode()))
        --digits;
    if (digits == end - 1 || digits == 0 || line[digits - 1] != u'(')
        return std::nullopt;
    const qsizetype otherEnd = digits - 1;

    qsizetype firstBreak = size;
    qsizetype lastBreak = -1; // before otherEnd
    for (qsizetype i = 0; i < otherEnd; ++i) {
        if (isLineBreak(line[i].unicode())) {
            firstBreak = std::min(firstBreak, i);
            lastBreak = i;
        }
    }

    for (qsizetype from = 0;;) {
        const qsizetype reported = line.indexOf(kReported, from);
        if (reported < 0 || reported >= otherEnd)
            return std::nullopt;
        from = reported + 1;
        // "(" digits before the fixed words; the first name ends before the "(".
        qsizetype open = reported;
        while (open > 0 && isAsciiDigit(line[open - 1].unicode()))
            --open;
        if (open == reported || open < 2 || line[open - 1] != u'(')
            continue;
        const qsizetype reporterEnd = open - 1;
        if (firstBreak < reporterEnd)
            return std::nullopt; // every later candidate holds the same line break
        qsizetype amount = reported + kReported.size();
        const qsizetype amountStart = amount;
        while (amount < size && (isAsciiDigit(line[amount].unicode()) || line[amount] == u'.'))
            ++amount;
        if (amount == amountStart || !line.sliced(amount).startsWith(kWith))
            continue;
        const qsizetype otherStart = amount + kWith.size();
        if (otherStart >= otherEnd || lastBreak >= otherStart)
            continue;
        return IncidentMatch{line.first(reporterEnd), line.sliced(otherStart, otherEnd - otherStart)};
    }
}

std::optional<qint64> LmuResultParser::_harvestIncidents(std::string_view document,
                                                         std::optional<std::size_t> streamStart,
                                                         const xml_outline::Entities& entities,
                                                         const QString& driverName,
                                                         xml_outline::Error& error) {
    if (!streamStart)
        return std::nullopt;
    const QString me = lowerUnicode(trimUnicode(driverName));
    if (me.isEmpty())
        return std::nullopt;

    Scanner scanner(document, *streamStart, &entities);
    TextCollector collector(&entities);
    QSet<QString> contacts;
    qint64 unrecognised = 0;
    std::optional<QString> et;
    for (Token token = scanner.next(); token != Token::end; token = scanner.next()) {
        if (token == Token::error) {
            error = scanner.error();
            return std::nullopt;
        }
        const std::size_t level = scanner.level();
        if (token == Token::text || token == Token::cdata) {
            if (!collector.feed(scanner, token, error))
                return std::nullopt;
        } else if (token == Token::startTag) {
            if (level != 2 || collector.active() || scanner.name() != "Incident")
                continue;
            et.reset();
            bool ok = true;
            scanner.forEachAttribute(
                [&](std::string_view attribute, std::string_view raw, std::size_t offset) {
                    if (ok && !et && attribute == "et")
                        ok = collector.attribute(raw, offset, et, error);
                });
            if (!ok)
                return std::nullopt;
            collector.begin(level);
        } else if (collector.endsAt(level)) {
            const QString text = collector.take().value_or(QString());
            const std::optional<IncidentMatch> match = _matchIncident(text);
            if (!match) {
                ++unrecognised;
                continue;
            }
            QString a = lowerUnicode(trimUnicode(match->reporter.toString()));
            QString b = lowerUnicode(trimUnicode(match->other.toString()));
            if (a != me && b != me)
                continue;
            if (b < a)
                std::swap(a, b);
            // The same contact is reported by both cars at the same time.
            contacts.insert(et.value_or(QString()) + QLatin1Char('|') + a + QLatin1Char('|') + b);
        }
    }
    if (unrecognised > 0)
        logLine(lcParser, QStringLiteral("incidents: skipped %1 unrecognised <Incident> line(s)")
                              .arg(QString::number(unrecognised)));
    return qint64(contacts.size());
}

} // namespace kn
