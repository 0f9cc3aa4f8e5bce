#include "PlotGrid.h"

#include <QPainter>
#include <limits>

#include "Axis.h"

namespace Charts {

PlotGrid::PlotGrid(QObject* parent) : Plot(parent) {
    setName(QStringLiteral("Grid"));
    setColor(majorColor());
}

std::pair<double, double> PlotGrid::yExtent(double, double) const {
    return {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
}

void PlotGrid::paint(QPainter* painter) {
    if (!xAxis() || !yAxis())
        return;
    const QRectF area = plotRect();
    QPen major(color(), 1, Qt::DashLine);
    major.setCosmetic(true);
    QPen minor = major;
    minor.setColor(minorColor());
    painter->save();
    // Rows for the Y axis, then columns for the X axis; `along` picks the coordinate.
    const auto draw = [&](Axis* axis, bool horizontal) {
        const QVector<double> ticks = axis->tickValues();
        bool havePrevious = false;
        double previous = 0;
        for (double v : ticks) {
            const QPointF p = horizontal ? toPixel(xAxis()->min(), v) : toPixel(v, yAxis()->min());
            const double at = horizontal ? p.y() : p.x();
            const double low = horizontal ? area.top() : area.left();
            const double high = horizontal ? area.bottom() : area.right();
            if (at > low && at < high) {
                painter->setPen(major);
                if (horizontal)
                    painter->drawLine(QPointF(area.left(), at), QPointF(area.right(), at));
                else
                    painter->drawLine(QPointF(at, area.top()), QPointF(at, area.bottom()));
            }
            const double d = havePrevious ? (at - previous) / 2 : 0.0;
            if (std::abs(d) > 25) {
                const double minorAt = at + d;  // beyond the current tick, away from the last
                if (minorAt > low && minorAt < high) {
                    painter->setPen(minor);
                    if (horizontal)
                        painter->drawLine(QPointF(area.left(), minorAt),
                                          QPointF(area.right(), minorAt));
                    else
                        painter->drawLine(QPointF(minorAt, area.top()),
                                          QPointF(minorAt, area.bottom()));
                }
            }
            previous = at;
            havePrevious = true;
        }
    };
    draw(yAxis(), true);
    draw(xAxis(), false);
    painter->restore();
}

}  // namespace Charts
