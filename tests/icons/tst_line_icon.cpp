/*
 * Checks that paintLineIcon draws close to what QSvgRenderer draws. Every bundled icon plus a set
 * of crafted SVGs is rendered both ways at 16 and 48 px. The test counts the pixels whose alpha
 * differs by more than 96 and fails when their share passes a size-dependent limit. A failing pair
 * of drawings is saved to the temp folder. A separate case checks that unreadable documents return
 * false and leave the image blank.
 */
#include "theme/app_typography.h"
#include "ui/line_icon.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace kn;

namespace {

// Renders into a square, fully transparent premultiplied image, so only what the chosen renderer
// paints has alpha.
QImage drawn(const QByteArray& svg, bool withQtSvg, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (withQtSvg)
        QSvgRenderer(svg).render(&painter, QRectF(0, 0, size, size));
    else
        paintLineIcon(svg, painter, QRectF(0, 0, size, size));
    return image;
}

// The share of pixels whose coverage differs clearly (anti-aliasing aside).
double differingShare(const QImage& a, const QImage& b) {
    // A difference above 96 of 255 in alpha counts as a real miss; partial edge shading stays
    // below it. The result is the share of all pixels: 7 differing pixels out of 256 at 16 px is
    // about 0.027.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 96;
    return double(differing) / (a.width() * a.height());
}

// Wraps a body in a 24-unit viewBox with a 2-unit round stroke and no fill, so a body inherits
// these unless it sets its own.
QByteArray lineSvg(const char* body) {
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                      "stroke=\"#000\" "
                      "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">") +
           body + "</svg>";
}

} // namespace

class TestLineIcon : public QObject {
    Q_OBJECT

private slots:
    void matchesQtSvg_data() {
        QTest::addColumn<QByteArray>("svg");
        AppTypography::loadFonts(); // registers the bundled resources
        const QStringList icons = QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")});
        // Requiring at least 20 files keeps the data set from ending up empty when the resources
        // are not registered. An empty set would let the test pass without drawing anything.
        QVERIFY(icons.size() >= 20);
        for (const QString& icon : icons) {
            QFile file(QStringLiteral(":/icons/") + icon);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QTest::newRow(qPrintable(icon)) << file.readAll();
        }
        // What the bundled set may grow into: every arc flag pair, a rotated
        // arc, radii too small to reach, compact numbers, filled shapes.
        QTest::newRow("arc flags 00") << lineSvg("<path d=\"M6 12A6 4 0 0 0 18 12\"/>");
        QTest::newRow("arc flags 01") << lineSvg("<path d=\"M6 12A6 4 0 0 1 18 12\"/>");
        QTest::newRow("arc flags 10") << lineSvg("<path d=\"M8 8A5 5 0 1 0 16 8\"/>");
        QTest::newRow("arc flags 11") << lineSvg("<path d=\"M8 8A5 5 0 1 1 16 8\"/>");
        QTest::newRow("rotated arc") << lineSvg("<path d=\"M5 12a8 4 30 0 1 14 0\"/>");
        // The radius of 1 cannot span endpoints 16 units apart. SVG arc rules scale such radii up
        // until the arc reaches.
        QTest::newRow("radii too small") << lineSvg("<path d=\"M4 12a1 1 0 0 0 16 0\"/>");
        QTest::newRow("compact numbers")
            << lineSvg("<path d=\"M7 19a4.5 4.5 0 0 1-.6-9A6 6 0 0 1 18 10.5h-3v-2.5l-2-1.5z\"/>");
        QTest::newRow("filled") << lineSvg(
            "<rect x=\"4\" y=\"5\" width=\"16\" height=\"12\" rx=\"3\" fill=\"#000\" "
            "stroke=\"none\"/><circle cx=\"12\" cy=\"20\" r=\"2\" fill=\"#000\"/>");
    }
    void matchesQtSvg() {
        QFETCH(QByteArray, svg);
        for (const int size : {16, 48}) {
            const QImage ours = drawn(svg, false, size);
            const QImage reference = drawn(svg, true, size);
            const double share = differingShare(ours, reference);
            // At 16 px a pixel is 0.4 %: anti-aliasing alone moves a few.
            const double limit = size < 32 ? 0.03 : 0.01;
            if (share > limit) {
                // Both drawings are written only on failure and to fixed names, so the files hold
                // the last failing row and size.
                ours.save(QDir::temp().filePath(QStringLiteral("line-icon-ours.png")));
                reference.save(QDir::temp().filePath(QStringLiteral("line-icon-qtsvg.png")));
            }
            QVERIFY2(share <= limit,
                     qPrintable(QStringLiteral("%1 px: %2 % of the pixels differ (both drawings in %3)")
                                    .arg(size)
                                    .arg(share * 100, 0, 'f', 1)
                                    .arg(QDir::tempPath())));
        }
    }

    void unreadableDocumentDrawsNothing() {
        // Covers an empty document, a truncated tag and a non-SVG root. Each must return false and
        // paint nothing, so the image must equal the drawing of an empty SVG.
        for (const QByteArray& svg : {QByteArray(), QByteArray("<svg"), QByteArray("<html/>")}) {
            QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            QVERIFY(!paintLineIcon(svg, painter, QRectF(0, 0, 16, 16)));
            // Ends the painter so its drawing is finished before the image is compared.
            painter.end();
            QCOMPARE(image, drawn(QByteArray("<svg viewBox=\"0 0 24 24\"/>"), false, 16));
        }
    }
};

QTEST_MAIN(TestLineIcon)
#include "tst_line_icon.moc"
