/*
 * Paints a small subset of SVG (path, circle, rect and nested g elements) in solid black onto a
 * QPainter, scaled from the SVG's viewBox into a target rectangle. paintLineIcon parses the
 * document with pugixml and sets up the mapping, then paintNode walks the children depth first,
 * each inheriting a Style built from fill, stroke and line attributes. Path data is split by
 * PathTokens and turned into a QPainterPath by pathOf, which handles the M, L, H, V, A and Z
 * commands; arcs go through arcTo's endpoint-to-centre conversion. Colours are never read: only
 * whether fill and stroke are "none" matters.
 */
#include "ui/line_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <utility>

namespace kn {

namespace {

// The style an element draws with, inherited from its ancestors.
struct Style {
    bool fill = true; // SVG's default: filled black, not stroked
    bool stroke = false;
    double strokeWidth = 1;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::MiterJoin;
};

Style styleOf(const pugi::xml_node& node, Style style) {
    // Any fill value other than "none" turns filling on; its colour is never read.
    if (const auto fill = node.attribute("fill"))
        style.fill = std::string_view(fill.value()) != "none";
    if (const auto stroke = node.attribute("stroke"))
        style.stroke = std::string_view(stroke.value()) != "none";
    if (const auto width = node.attribute("stroke-width"))
        style.strokeWidth = width.as_double(1);
    if (const auto cap = node.attribute("stroke-linecap")) {
        const std::string_view value = cap.value();
        // Unknown cap and join names fall back to the flat cap and the miter join.
        style.cap = value == "round" ? Qt::RoundCap : value == "square" ? Qt::SquareCap : Qt::FlatCap;
    }
    if (const auto join = node.attribute("stroke-linejoin")) {
        const std::string_view value = join.value();
        style.join = value == "round" ? Qt::RoundJoin : value == "bevel" ? Qt::BevelJoin : Qt::MiterJoin;
    }
    return style;
}

// The numbers and flags of path data, where "0 0 1-.6-9" is five numbers.
class PathTokens {
public:
    explicit PathTokens(std::string_view data) : m_data(data) {}

    // Commas count as white space, so "1,2" and "1 2" read alike.
    void skipSeparators() {
        while (m_at < m_data.size() &&
               (std::isspace(static_cast<unsigned char>(m_data[m_at])) || m_data[m_at] == ','))
            ++m_at;
    }
    bool atEnd() {
        skipSeparators();
        return m_at >= m_data.size();
    }
    bool atNumber() {
        skipSeparators();
        if (m_at >= m_data.size())
            return false;
        const char c = m_data[m_at];
        // A number may start with a sign or a bare dot, as in ".5".
        return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.';
    }
    std::optional<char> command() {
        skipSeparators();
        if (m_at >= m_data.size() || !std::isalpha(static_cast<unsigned char>(m_data[m_at])))
            return std::nullopt;
        return m_data[m_at++];
    }
    // Scans greedily: a second dot or a sign ends the number, so "1-.6" splits into 1 and -.6, and
    // ".5.5" into .5 and .5.
    std::optional<double> number() {
        if (!atNumber())
            return std::nullopt;
        const size_t start = m_at;
        if (m_data[m_at] == '-' || m_data[m_at] == '+')
            ++m_at;
        bool dot = false;
        while (m_at < m_data.size()) {
            const char c = m_data[m_at];
            if (std::isdigit(static_cast<unsigned char>(c))) {
                ++m_at;
            } else if (c == '.' && !dot) {
                dot = true;
                ++m_at;
            } else if ((c == 'e' || c == 'E') && m_at + 1 < m_data.size()) {
                ++m_at;
                if (m_data[m_at] == '-' || m_data[m_at] == '+')
                    ++m_at;
                while (m_at < m_data.size() && std::isdigit(static_cast<unsigned char>(m_data[m_at])))
                    ++m_at;
                break;
            } else {
                break;
            }
        }
        bool ok = false;
        // A slice such as "-" or "." fails to convert and yields nothing, though the position has
        // already moved past it.
        const double value = QByteArray(m_data.data() + start, qsizetype(m_at - start)).toDouble(&ok);
        return ok ? std::optional<double>(value) : std::nullopt;
    }
    // An arc's flag: one character, "0" or "1", with no separator needed after it.
    std::optional<bool> flag() {
        skipSeparators();
        // Reading exactly one character lets packed arcs such as "a2 2 0 013 4" give the flags 0
        // and 1 before the coordinate 3.
        if (m_at >= m_data.size() || (m_data[m_at] != '0' && m_data[m_at] != '1'))
            return std::nullopt;
        return m_data[m_at++] == '1';
    }

private:
    std::string_view m_data;
    size_t m_at = 0;
};

// An elliptical arc from the path's current point, in SVG's endpoint form,
// turned into the centre form QPainterPath draws.
void arcTo(QPainterPath& path, double rx, double ry, double rotationDegrees, bool large, bool sweep,
           QPointF end) {
    // Identical endpoints draw nothing, and a zero radius degrades to a straight line, as SVG
    // specifies for arcs.
    const QPointF start = path.currentPosition();
    if (start == end)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(end);
        return;
    }
    // (x1, y1) is half the chord from end to start, rotated into the ellipse's own axes; the
    // centre is found in that frame and then turned back.
    const double phi = rotationDegrees * std::numbers::pi / 180;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double dx = (start.x() - end.x()) / 2, dy = (start.y() - end.y()) / 2;
    const double x1 = cosPhi * dx + sinPhi * dy, y1 = -sinPhi * dx + cosPhi * dy;
    // Radii too small to reach the end point grow until they do.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Example: from (0,0) to (10,0) with rx = ry = 2, x1 = -5 gives lambda = 25/4 = 6.25, so both
    // radii grow by 2.5 to 5, a half circle across the chord.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // Clamping at zero absorbs rounding when the radii were just scaled to fit and the numerator
    // should be exactly zero; the denominator is non-zero because the endpoints differ.
    double factor = std::sqrt(std::max(0.0, numerator / denominator));
    // The sign chooses between the two possible centres: equal large-arc and sweep flags take the
    // negative root.
    if (large == sweep)
        factor = -factor;
    const double cx1 = factor * rx * y1 / ry, cy1 = -factor * ry * x1 / rx;
    const double cx = cosPhi * cx1 - sinPhi * cy1 + (start.x() + end.x()) / 2;
    const double cy = sinPhi * cx1 + cosPhi * cy1 + (start.y() + end.y()) / 2;
    // The signed angle in radians from vector u to vector v.
    const auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // The sweep flag fixes the direction: a full turn is added or removed so that delta is
    // negative for sweep 0 and positive for sweep 1.
    if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;
    else if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;
    // QPainterPath's angles grow counter-clockwise in a y-up sense: negate them.
    // A rotated ellipse is drawn unrotated about its centre, then turned.
    QPainterPath arc;
    arc.moveTo(start);
    // The box is centred on the origin, so the transform rotates the ellipse about its own centre
    // before moving it to (cx, cy).
    const QRectF box(-rx, -ry, 2 * rx, 2 * ry);
    QPainterPath unrotated;
    unrotated.arcMoveTo(box, -theta * 180 / std::numbers::pi);
    unrotated.arcTo(box, -theta * 180 / std::numbers::pi, -delta * 180 / std::numbers::pi);
    QTransform transform;
    transform.translate(cx, cy);
    // QTransform::rotate takes degrees, the same unit as SVG's rotation value, and both turn the
    // same way in y-down coordinates.
    transform.rotate(rotationDegrees);
    const QPainterPath placed = transform.map(unrotated);
    // Follow the arc's curve elements from the current point.
    for (int i = 1; i < placed.elementCount(); ++i) {
        const QPainterPath::Element element = placed.elementAt(i);
        if (element.type == QPainterPath::CurveToElement && i + 2 < placed.elementCount()) {
            path.cubicTo(element, placed.elementAt(i + 1), placed.elementAt(i + 2));
            i += 2;
        } else if (element.type == QPainterPath::LineToElement) {
            path.lineTo(element);
        }
    }
    path.lineTo(end); // exactly where the arc ends, whatever the rounding
}

QPainterPath pathOf(std::string_view data) {
    QPainterPath path;
    PathTokens tokens(data);
    QPointF subpathStart;
    // The last command letter is kept, so coordinate groups repeated without a letter reuse it, as
    // SVG allows.
    char command = 0;
    while (!tokens.atEnd()) {
        if (const std::optional<char> next = tokens.command())
            command = *next;
        else if (command == 0 || !tokens.atNumber())
            break; // not path data
        const bool relative = std::islower(static_cast<unsigned char>(command));
        // Relative offsets are taken from the current point before each group, so "l1 0 1 0" moves
        // two units in all.
        const QPointF origin = relative ? path.currentPosition() : QPointF();
        const auto point = [&]() -> std::optional<QPointF> {
            const std::optional<double> x = tokens.number();
            const std::optional<double> y = tokens.number();
            if (!x || !y)
                return std::nullopt;
            return origin + QPointF(*x, *y);
        };
        switch (std::toupper(static_cast<unsigned char>(command))) {
        case 'M': {
            const std::optional<QPointF> to = point();
            if (!to)
                return path;
            path.moveTo(*to);
            subpathStart = *to;
            command = relative ? 'l' : 'L'; // further pairs are lines
            break;
        }
        case 'L': {
            const std::optional<QPointF> to = point();
            if (!to)
                return path;
            path.lineTo(*to);
            break;
        }
        case 'H': {
            const std::optional<double> x = tokens.number();
            if (!x)
                return path;
            // H keeps the current y and V the current x; for the relative forms, origin supplies
            // the offset.
            path.lineTo(origin.x() + *x, path.currentPosition().y());
            break;
        }
        case 'V': {
            const std::optional<double> y = tokens.number();
            if (!y)
                return path;
            path.lineTo(path.currentPosition().x(), origin.y() + *y);
            break;
        }
        case 'A': {
            const std::optional<double> rx = tokens.number();
            const std::optional<double> ry = tokens.number();
            const std::optional<double> rotation = tokens.number();
            const std::optional<bool> large = tokens.flag();
            const std::optional<bool> sweep = tokens.flag();
            const std::optional<QPointF> to = point();
            if (!rx || !ry || !rotation || !large || !sweep || !to)
                return path;
            arcTo(path, *rx, *ry, *rotation, *large, *sweep, *to);
            break;
        }
        case 'Z':
            path.closeSubpath();
            // Moving back to the subpath's start makes relative commands after Z measure from
            // there; resetting command ends parsing if bare numbers follow.
            path.moveTo(subpathStart);
            command = 0;
            break;
        default:
            return path; // curves: no bundled icon has them
        }
    }
    return path;
}

// Each child's style is derived from its parent's, so a g passes its attributes to its descendants
// through the recursion; other element names, and everything inside them, are skipped.
void paintNode(const pugi::xml_node& node, const Style& inherited, QPainter& painter) {
    for (const pugi::xml_node& child : node.children()) {
        const std::string_view name = child.name();
        const Style style = styleOf(child, inherited);
        QPainterPath shape;
        if (name == "path") {
            shape = pathOf(child.attribute("d").value());
        } else if (name == "circle") {
            // Missing numeric attributes read as 0, so a circle without r adds a zero-size
            // ellipse.
            const double r = child.attribute("r").as_double();
            shape.addEllipse(QPointF(child.attribute("cx").as_double(), child.attribute("cy").as_double()), r,
                             r);
        } else if (name == "rect") {
            const QRectF rect(child.attribute("x").as_double(), child.attribute("y").as_double(),
                              child.attribute("width").as_double(), child.attribute("height").as_double());
            // A missing rx takes ry's value and the other way round, and each is capped at half
            // the side: rx 10 on a rect 12 wide becomes 6.
            double rx = child.attribute("rx").as_double(child.attribute("ry").as_double());
            double ry = child.attribute("ry").as_double(rx);
            shape.addRoundedRect(rect, std::min(rx, rect.width() / 2), std::min(ry, rect.height() / 2));
        } else if (name == "g") {
            paintNode(child, style, painter);
            continue;
        } else {
            continue;
        }
        // Fill and stroke are independent, so one element may be both filled and stroked, each in
        // black.
        if (style.fill)
            painter.fillPath(shape, Qt::black);
        if (style.stroke) {
            painter.strokePath(shape,
                               QPen(Qt::black, style.strokeWidth, Qt::SolidLine, style.cap, style.join));
        }
    }
}

} // namespace

bool paintLineIcon(const QByteArray& svg, QPainter& painter, const QRectF& target) {
    pugi::xml_document document;
    // A document that fails to parse, or has no svg root, paints nothing and returns false;
    // load_buffer takes the byte count, so no terminating zero is needed.
    if (!document.load_buffer(svg.constData(), size_t(svg.size())))
        return false;
    const pugi::xml_node root = document.child("svg");
    if (!root)
        return false;
    // The numbers between runs of white space and commas.
    QStringList viewBox;
    QString number;
    // The appended space flushes the last number, so "0 0 24 24" gives four parts.
    for (const QChar c : QString::fromUtf8(root.attribute("viewBox").value()) + QLatin1Char(' ')) {
        if (!c.isSpace() && c != u',')
            number += c;
        else if (!number.isEmpty())
            viewBox.append(std::exchange(number, {}));
    }
    // Without a four-part viewBox, the box sits at the origin with the width and height
    // attributes, each 24 when missing.
    QRectF box(0, 0, root.attribute("width").as_double(24), root.attribute("height").as_double(24));
    if (viewBox.size() == 4)
        box = QRectF(viewBox[0].toDouble(), viewBox[1].toDouble(), viewBox[2].toDouble(),
                     viewBox[3].toDouble());
    // An empty box would divide by zero in the scale below, so it is refused.
    if (box.isEmpty())
        return false;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Order matters: move to the target, scale the box to it, then shift the box's corner to zero,
    // so a viewBox point (x, y) lands at target.topLeft() + (x - box.x, y - box.y) times the
    // scale.
    painter.translate(target.topLeft());
    painter.scale(target.width() / box.width(), target.height() / box.height());
    painter.translate(-box.topLeft());
    // The root's own attributes start the inherited style, on top of SVG's defaults.
    paintNode(root, styleOf(root, Style{}), painter);
    // restore hands the painter back without the transform or the antialiasing hint.
    painter.restore();
    return true;
}

} // namespace kn
