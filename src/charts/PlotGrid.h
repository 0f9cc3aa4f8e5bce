#pragma once

#include "Plot.h"

namespace Charts {

// Dashed lines at the tick values of the layer's two axes, with a lighter line halfway
// between ticks that lie more than 50 pixels apart. Has no data of its own.
class PlotGrid : public Plot {
    Q_OBJECT
public:
    explicit PlotGrid(QObject* parent = nullptr);

    void paint(QPainter* painter) override;
    QString kind() const override { return QStringLiteral("Grid"); }
    std::pair<double, double> yExtent(double, double) const override;

    static QColor majorColor() { return QColor(125, 125, 125, 255); }
    static QColor minorColor() { return QColor(195, 195, 195, 255); }
};

}  // namespace Charts
