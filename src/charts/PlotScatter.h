#pragma once

#include <QColor>
#include <QString>
#include <QVector>

#include "Plot.h"

namespace Charts {

// Marker shapes; 3, 5 and 7 are filled with the point colour. Any value above 7 draws no
// marker (only the label).
enum Shape {
    Cross = 0,
    Plus = 1,
    Square = 2,
    FilledSquare = 3,
    Diamond = 4,
    FilledDiamond = 5,
    Circle = 6,
    FilledCircle = 7
};

// Draws a marker centred on `center`, reaching `size` pixels to each side, with the
// painter's pen (its colour is set here).
void drawMarker(QPainter* painter, const QPointF& center, int shape, const QColor& color, int size);

struct ScatterPoint {
    double x = 0;
    double y = 0;
    int shape = Circle;
    QColor color{Qt::black};
    int size = 5;
    QString label;
    QPair<double, double> yError{0, 0};  // extent above, extent below
    QPair<double, double> xError{0, 0};  // extent to the left, to the right
};

// Point markers with optional error bars and labels.
class PlotScatter : public Plot {
    Q_OBJECT
public:
    explicit PlotScatter(QObject* parent = nullptr);

    void addPoint(const ScatterPoint& point);
    void addPoint(double x, double y, int shape, const QColor& color, int size,
                  const QString& label = QString());
    const QVector<ScatterPoint>& points() const { return data; }

    std::pair<double, double> yExtent(double xFrom, double xTo) const override;
    void paint(QPainter* painter) override;
    QString kind() const override { return QStringLiteral("Scatter"); }
    void clearData() override;

    // Box of a label above and slightly left of the point at pixel `at`: 20 pixels per
    // line, 200 wide.
    static QRectF labelBox(const QPointF& at, const QString& label);

private:
    QVector<ScatterPoint> data;
};

}  // namespace Charts
