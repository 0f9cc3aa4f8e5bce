/*
 * Turns a row-by-row grid of values into an ARGB image once, in setData, and later only stretches
 * that image over its value rectangle when painting. setData finds the lowest and highest finite
 * values, colours each cell by its relative place between them, and widens the extent to the
 * rectangle's corners. paint maps the corners to pixels and draws the image there, smoothed or not
 * as setSmooth last chose.
 */
#include "PlotMap.h"

#include <QPainter>
#include <cmath>
#include <limits>

namespace Charts {

PlotMap::PlotMap(QObject* parent) : Plot(parent) {}

QColor PlotMap::scaleColor(double t) {
    // Below 0.5 the colour blends blue into green with weight 2t, above it green into red with
    // weight 2t - 1; for example t = 0.25 gives weight 0.5 and the colour (0, 127, 127), and t =
    // 0.5 gives pure green.
    t = std::min(1.0, std::max(0.0, t));
    const QColor blue(0, 0, 255), green(0, 255, 0), red(255, 0, 0);
    const QColor& from = t < 0.5 ? blue : green;
    const QColor& to = t < 0.5 ? green : red;
    const double w = t < 0.5 ? 2 * t : 2 * t - 1;
    return QColor(int(from.red() + (to.red() - from.red()) * w),
                  int(from.green() + (to.green() - from.green()) * w),
                  int(from.blue() + (to.blue() - from.blue()) * w), 255);
}

void PlotMap::setData(const QVector<double>& values, int columns, int rows, const QRectF& bounds) {
    resetExtent();
    picture = QImage();
    area = bounds.normalized();
    // With a bad shape or too few values the image stays null, so paint draws nothing and yExtent
    // reports nothing, but a redraw is still requested so the old picture goes away.
    if (columns <= 0 || rows <= 0 || values.size() < qint64(columns) * rows) {
        emit redrawRequest();
        return;
    }
    lowest = std::numeric_limits<double>::max();
    highest = -std::numeric_limits<double>::max();
    for (double v : values) {
        if (std::isfinite(v)) {
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    picture = QImage(columns, rows, QImage::Format_ARGB32);
    // If every finite value is equal, a range of 1 avoids dividing by zero and every such cell
    // gets t = 0 (blue).
    const double range = highest > lowest ? highest - lowest : 1.0;
    for (int r = 0; r < rows; ++r) {
        // Image row 0 is the top, the value grid's row 0 the bottom.
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(rows - 1 - r));
        for (int c = 0; c < columns; ++c) {
            const double v = values[r * columns + c];
            line[c] =
                std::isfinite(v) ? scaleColor((v - lowest) / range).rgba() : qRgba(0, 0, 0, 0);
        }
    }
    // The extent is the whole rectangle, whatever the values are.
    widenExtent(area.left(), area.top());
    widenExtent(area.right(), area.bottom());
    emit redrawRequest();
}

std::pair<double, double> PlotMap::yExtent(double xFrom, double xTo) const {
    // No image, or a rectangle outside the x range, gives the inverted pair (max, -max), which a
    // min/max merge leaves unchanged.
    if (picture.isNull() || area.right() < xFrom || area.left() > xTo)
        return {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    return {area.top(), area.bottom()};
}

void PlotMap::paint(QPainter* painter) {
    if (picture.isNull() || !xAxis() || !yAxis())
        return;
    const QPointF a = toPixel(area.left(), area.bottom());  // top-left in pixels
    const QPointF b = toPixel(area.right(), area.top());
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // normalized() keeps the target rectangle's width and height positive even when an axis maps
    // the corners the other way round.
    painter->drawImage(QRectF(a, b).normalized(), picture);
    painter->restore();
}

void PlotMap::clearData() {
    picture = QImage();
    Plot::clearData();
}

void PlotMap::setSmooth(bool b) {
    if (b == smooth)
        return;
    smooth = b;
    emit redrawRequest();
}

}  // namespace Charts
