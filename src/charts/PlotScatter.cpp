/*
 * Draws points, each with its own marker shape, colour and size, and optional error bars and a
 * label. Each added point widens the extent at once. yExtent scans the points inside the asked x
 * range and skips non-finite y. paint converts each point to pixels and draws its error bars, then
 * its marker, then its label. It uses the plot's pen with the point's colour.
 */
#include "PlotScatter.h"

#include <QPainter>
#include <cmath>
#include <limits>

#include "Axis.h"

namespace Charts {

void drawMarker(QPainter* painter, const QPointF& center, int shape, const QColor& color,
                int size) {
    // Shapes outside 0 to 7 draw no marker here; paint still draws the point's label.
    if (shape < Cross || shape > FilledCircle)
        return;
    // The pen keeps its width and style and takes only the colour; the brush is set on every call
    // so an outline shape never keeps an earlier fill.
    QPen pen = painter->pen();
    pen.setColor(color);
    painter->setPen(pen);
    const bool filled = shape == FilledSquare || shape == FilledDiamond || shape == FilledCircle;
    painter->setBrush(filled ? QBrush(color) : Qt::NoBrush);
    // Size is the reach from the centre, so size 5 gives a 10 by 10 square or a circle of radius
    // 5.
    const double s = size;
    const double x = center.x();
    const double y = center.y();
    switch (shape) {
        case Cross:
            painter->drawLine(QPointF(x - s, y - s), QPointF(x + s, y + s));
            painter->drawLine(QPointF(x - s, y + s), QPointF(x + s, y - s));
            break;
        case Plus:
            painter->drawLine(QPointF(x - s, y), QPointF(x + s, y));
            painter->drawLine(QPointF(x, y - s), QPointF(x, y + s));
            break;
        case Square:
        case FilledSquare:
            painter->drawRect(QRectF(x - s, y - s, 2 * s, 2 * s));
            break;
        case Diamond:
        case FilledDiamond: {
            // Corners are top, right, bottom and left, each `s` pixels from the centre.
            const QPointF corners[4] = {QPointF(x, y - s), QPointF(x + s, y), QPointF(x, y + s),
                                        QPointF(x - s, y)};
            painter->drawPolygon(corners, 4);
            break;
        }
        case Circle:
        case FilledCircle:
            painter->drawEllipse(center, s, s);
            break;
    }
}

PlotScatter::PlotScatter(QObject* parent) : Plot(parent) {}

void PlotScatter::addPoint(const ScatterPoint& point) {
    data.append(point);
    widenExtent(point.x, point.y);
    emit redrawRequest();
}

void PlotScatter::addPoint(double x, double y, int shape, const QColor& color, int size,
                           const QString& label) {
    ScatterPoint p;
    p.x = x;
    p.y = y;
    p.shape = shape;
    p.color = color;
    p.size = size;
    p.label = label;
    addPoint(p);
}

void PlotScatter::clearData() {
    data.clear();  // keeps the capacity (Qt 5.7 and later)
    Plot::clearData();
}

std::pair<double, double> PlotScatter::yExtent(double xFrom, double xTo) const {
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    for (const ScatterPoint& p : data) {
        // The x range is inclusive at both ends; with no point in it the result stays (max, -max),
        // the empty pair.
        if (p.x >= xFrom && p.x <= xTo && std::isfinite(p.y)) {
            lo = std::min(lo, p.y);
            hi = std::max(hi, p.y);
        }
    }
    return {lo, hi};
}

QRectF PlotScatter::labelBox(const QPointF& at, const QString& label) {
    // The line count is newlines plus one: "a\nb" gives 2 lines, a box 40 high whose bottom is 5
    // pixels above the point, starting 10 pixels to its left.
    const int lines = label.count(QLatin1Char('\n')) + 1;
    return QRectF(at.x() - 10, at.y() - 5 - lines * 20, 200, lines * 20);
}

void PlotScatter::paint(QPainter* painter) {
    if (!xAxis() || !yAxis())
        return;
    painter->save();
    QPen pen = this->pen();
    for (const ScatterPoint& p : data) {
        pen.setColor(p.color);
        painter->setPen(pen);
        const QPointF at = toPixel(p.x, p.y);
        // A point that maps to no finite pixel is skipped entirely, label included.
        if (!std::isfinite(at.x()) || !std::isfinite(at.y()))
            continue;
        // Error bars are drawn from the rounded centre, while the marker and label use the
        // unrounded pixel point.
        const double px = std::round(at.x());
        const double py = std::round(at.y());
        // Error bars first, so that the marker covers their inner ends.
        const auto yBar = [&](double value) {
            const double r = std::round(toPixel(p.x, value).y());
            painter->drawLine(QPointF(px - 3, r), QPointF(px + 3, r));
            painter->drawLine(QPointF(px, r), QPointF(px, py));
        };
        const auto xBar = [&](double value) {
            const double c = std::round(toPixel(value, p.y).x());
            painter->drawLine(QPointF(c, py - 3), QPointF(c, py + 3));
            painter->drawLine(QPointF(c, py), QPointF(px, py));
        };
        // yError.first reaches up (y + first) and second down; xError.first reaches left and
        // second right. A zero part draws no bar: y = 10 with yError (2, 1) gives caps at values
        // 12 and 9.
        if (p.yError.first != 0)
            yBar(p.y + p.yError.first);
        if (p.yError.second != 0)
            yBar(p.y - p.yError.second);
        if (p.xError.first != 0)
            xBar(p.x - p.xError.first);
        if (p.xError.second != 0)
            xBar(p.x + p.xError.second);
        drawMarker(painter, at, p.shape, p.color, p.size);
        if (!p.label.isEmpty())
            painter->drawText(labelBox(at, p.label), Qt::AlignLeft | Qt::AlignBottom, p.label);
    }
    painter->restore();
}

}  // namespace Charts
