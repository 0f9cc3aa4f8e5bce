#include "PlotVerticalLine.h"

#include <QPainter>
#include <cmath>
#include <limits>

#include "Axis.h"

namespace Charts {

PlotVerticalLine::PlotVerticalLine(QObject* parent) : Plot(parent) {}

void PlotVerticalLine::addLine(const VerticalLine& line) {
    data.append(line);
    if (std::isfinite(line.x)) {
        xMinimum = std::min(xMinimum, line.x);
        xMaximum = std::max(xMaximum, line.x);
    }
    emit redrawRequest();
}

void PlotVerticalLine::addLine(double x, const QString& label) {
    addLine(VerticalLine{x, label, QColor()});
}

std::pair<double, double> PlotVerticalLine::yExtent(double, double) const {
    return {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
}

void PlotVerticalLine::paint(QPainter* painter) {
    if (!xAxis() || !yAxis())
        return;
    const QRectF area = plotRect();
    painter->save();
    QPen pen = this->pen();
    for (const VerticalLine& line : data) {
        const double x = toPixel(line.x, 0).x();
        if (!(x >= area.left() && x <= area.right()))
            continue;
        pen.setColor(line.color.isValid() ? line.color : color());
        painter->setPen(pen);
        painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        if (!line.label.isEmpty()) {
            painter->save();
            painter->translate(x - 2, area.top() + 4);
            painter->rotate(-90);
            painter->drawText(QRectF(-200, -16, 200, 16), Qt::AlignRight | Qt::AlignBottom,
                              line.label);
            painter->restore();
        }
    }
    painter->restore();
}

void PlotVerticalLine::clearData() {
    data.clear();
    Plot::clearData();
}

}  // namespace Charts
