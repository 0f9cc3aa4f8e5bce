/*
 * Keeps named x intervals, shades each over the plot's full height, and lets the user drag their
 * borders. After every change updateExtent sets the x extent from the finite interval ends. The y
 * extent is always the empty pair, so ranges never steer vertical autoscale. A press within 4
 * pixels of a border picks that interval and border, each move sets that border to the pointer's x
 * value, and the release puts from before to and emits rangesChanged.
 */
#include "PlotRange.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <cmath>
#include <limits>

namespace Charts {

PlotRange::PlotRange(QObject* parent) : Plot(parent) {
    setColor(QColor(255, 165, 0));
}

void PlotRange::addRange(const PlotRangeInterval& range) {
    data.append(range);
    updateExtent();
    emit redrawRequest();
}

void PlotRange::setRanges(const QVector<PlotRangeInterval>& ranges) {
    data = ranges;
    updateExtent();
    emit redrawRequest();
}

void PlotRange::updateExtent() {
    resetExtent();
    for (const PlotRangeInterval& r : data) {
        // Both ends count, and non-finite ends are left out, so an interval with one infinite end
        // widens the extent by its finite end only.
        for (double x : {r.from, r.to}) {
            if (std::isfinite(x)) {
                xMinimum = std::min(xMinimum, x);
                xMaximum = std::max(xMaximum, x);
            }
        }
    }
}

std::pair<double, double> PlotRange::yExtent(double, double) const {
    return {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
}

void PlotRange::paint(QPainter* painter) {
    if (!xAxis() || !yAxis())
        return;
    const QRectF area = plotRect();
    QColor fill = color();
    fill.setAlpha(60);
    painter->save();
    for (const PlotRangeInterval& r : data) {
        const double a = toPixel(r.from, 0).x();
        const double b = toPixel(r.to, 0).x();
        // The band spans the plot's full height and is clipped to the plot area.
        const QRectF band =
            QRectF(QPointF(std::min(a, b), area.top()), QPointF(std::max(a, b), area.bottom()))
                .intersected(area);
        // An interval with from equal to to inside the area gives a zero-width band, which is
        // still drawn as one border line; other empty bands, such as intervals off screen, are
        // skipped.
        if (band.isEmpty() && !(band.width() == 0 && area.contains(band.topLeft())))
            continue;
        painter->fillRect(band, fill);
        painter->setPen(pen());
        painter->drawLine(band.topLeft(), band.bottomLeft());
        painter->drawLine(band.topRight(), band.bottomRight());
        if (!r.name.isEmpty())
            painter->drawText(band.adjusted(2, 2, -2, -2), Qt::AlignLeft | Qt::AlignTop, r.name);
    }
    painter->restore();
}

bool PlotRange::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (!editable || event->button() != Qt::LeftButton || !xAxis())
        return false;
    for (int i = 0; i < data.size(); ++i) {
        // Borders are tried from before to for each interval in order, and the first within 4
        // pixels wins, so where borders overlap the earlier interval is dragged.
        for (bool to : {false, true}) {
            const double x = toPixel(to ? data[i].to : data[i].from, 0).x();
            if (std::abs(x - event->pos().x()) <= 4) {
                dragged = i;
                draggedTo = to;
                return true;
            }
        }
    }
    return false;
}

bool PlotRange::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    // The index is checked against the current size as well, so an index that no longer lies in
    // data is ignored.
    if (dragged < 0 || dragged >= data.size())
        return false;
    const double x = toValue(event->pos()).x();
    (draggedTo ? data[dragged].to : data[dragged].from) = x;
    updateExtent();
    emit redrawRequest();
    return true;
}

bool PlotRange::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {
    if (dragged < 0)
        return false;
    PlotRangeInterval& r = data[dragged];
    // Dragging from 500 past a to of 520 up to 530 leaves from 530 and to 520, which the swap
    // turns into 520 to 530.
    if (r.from > r.to)
        std::swap(r.from, r.to);
    dragged = -1;
    emit rangesChanged();
    emit redrawRequest();
    return true;
}

void PlotRange::clearData() {
    data.clear();
    dragged = -1;
    Plot::clearData();
}

}  // namespace Charts
