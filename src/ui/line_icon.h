#pragma once

#include <QByteArray>
#include <QRectF>

class QPainter;

namespace kn {

// Draws one of the bundled line icons (an SVG of circles, rectangles and paths
// of lines and arcs, stroked and filled in one colour) into `target`. The
// program draws them itself rather than through QtSvg, which the Windows build
// does not ship. Returns false for a document it cannot read; an element or a
// path command it does not know is left out.
bool paintLineIcon(const QByteArray& svg, QPainter& painter, const QRectF& target);

} // namespace kn
