#pragma once

#include <QFont>
#include <QString>

namespace kn {

struct KnColors;

// Text styles. Display and headline use Rajdhani, the rest Inter; both ship
// with the program as resources. Paths and file names use the platform's
// fixed-width font.
class AppTypography {
public:
    static inline const QString kDisplayFamily = QStringLiteral("Rajdhani");
    static inline const QString kBodyFamily = QStringLiteral("Inter");

    // Registers the bundled fonts once; true when both families are available.
    static bool loadFonts();

    static QFont display();  // Rajdhani bold, large
    static QFont headline(); // Rajdhani semi-bold
    static QFont title();    // Inter semi-bold
    static QFont body();     // Inter regular
    static QFont label();    // Inter medium, small
    static QFont caption();  // Inter regular, small
    static QFont monospace();

    // The style sheet rules for the text styles (selected by the "textStyle"
    // property of a label), coloured from `colors`.
    static QString build(const KnColors& colors);
};

} // namespace kn
