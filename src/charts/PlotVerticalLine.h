#pragma once

#include <QColor>
#include <QString>
#include <QVector>

#include "Plot.h"

namespace Charts {

// Vertical lines across the whole plot area at given x (emission-line positions), each
// with an optional label written upwards along the line near the top.
struct VerticalLine {
    double x = 0;
    QString label;
    QColor color;  // invalid: the layer's colour
};

class PlotVerticalLine : public Plot {
    Q_OBJECT
public:
    explicit PlotVerticalLine(QObject* parent = nullptr);

    void addLine(const VerticalLine& line);
    void addLine(double x, const QString& label = QString());
    const QVector<VerticalLine>& lines() const { return data; }

    // Vertical lines have an x extent only; they never widen a Y axis.
    std::pair<double, double> yExtent(double, double) const override;
    void paint(QPainter* painter) override;
    QString kind() const override { return QStringLiteral("Vertical line"); }
    void clearData() override;

private:
    QVector<VerticalLine> data;
};

}  // namespace Charts
