#include "Plot.h"

#include <cmath>
#include <limits>

#include "Axis.h"
#include "GraphicsViewport.h"

namespace Charts {

Plot::Plot(QObject* parent) : QObject(parent) {
    resetExtent();
    plotPen = QPen(plotColor, 1);
    plotPen.setCosmetic(true);
}

std::pair<double, double> Plot::yExtent(double xFrom, double xTo) const {
    if (xMinimum > xTo || xMaximum < xFrom)
        return {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    return {yMinimum, yMaximum};
}

void Plot::setVisible(bool value) {
    if (value == visible)
        return;
    visible = value;
    emit visibleChanged(visible);
    emit redrawRequest();
}

void Plot::setName(const QString& name) {
    if (name == plotName)
        return;
    plotName = name;
    emit nameChanged(plotName);
}

void Plot::setColor(const QColor& color) {
    if (color == plotColor)
        return;
    plotColor = color;
    plotPen.setColor(color);
    emit colorChanged(plotColor);
    emit redrawRequest();
}

void Plot::setPen(const QPen& pen) {
    plotPen = pen;
    if (pen.color() != plotColor) {
        plotColor = pen.color();
        emit colorChanged(plotColor);
    }
    emit redrawRequest();
}

void Plot::bind(GraphicsViewport* viewport, Axis* yAxis, Axis* xAxis) {
    viewportItem = viewport;
    yAxisItem = yAxis;
    xAxisItem = xAxis;
}

QRectF Plot::plotRect() const {
    return viewportItem ? viewportItem->plotRect() : QRectF();
}

QPointF Plot::toPixel(double x, double y) const {
    if (!xAxisItem || !yAxisItem)
        return QPointF();
    const QRectF area = plotRect();
    const double xRange = xAxisItem->max() - xAxisItem->min();
    const double yRange = yAxisItem->max() - yAxisItem->min();
    return QPointF(area.left() + (x - xAxisItem->min()) / xRange * area.width(),
                   area.bottom() - (y - yAxisItem->min()) / yRange * area.height());
}

QPointF Plot::toValue(const QPointF& pixel) const {
    if (!xAxisItem || !yAxisItem)
        return QPointF();
    const QRectF area = plotRect();
    return QPointF(xAxisItem->min() + (pixel.x() - area.left()) / area.width() *
                                          (xAxisItem->max() - xAxisItem->min()),
                   yAxisItem->min() + (area.bottom() - pixel.y()) / area.height() *
                                          (yAxisItem->max() - yAxisItem->min()));
}

void Plot::clearData() {
    resetExtent();
    emit redrawRequest();
}

void Plot::resetExtent() {
    xMinimum = yMinimum = std::numeric_limits<double>::max();
    xMaximum = yMaximum = -std::numeric_limits<double>::max();
}

void Plot::widenExtent(double x, double y) {
    if (std::isfinite(x)) {
        xMinimum = std::min(xMinimum, x);
        xMaximum = std::max(xMaximum, x);
    }
    if (std::isfinite(y)) {
        yMinimum = std::min(yMinimum, y);
        yMaximum = std::max(yMaximum, y);
    }
}

}  // namespace Charts
