#pragma once

#include <QImage>
#include <QRectF>
#include <QVector>

#include "Plot.h"

namespace Charts {

// A grid of values drawn as colours over a rectangle of the value plane (for example
// intensity over wavelength and spectrum number). Values map linearly from blue (lowest)
// through green to red (highest); NaN cells are transparent.
class PlotMap : public Plot {
    Q_OBJECT
public:
    explicit PlotMap(QObject* parent = nullptr);

    // `values` holds rows * columns numbers, row by row; row 0 lies at bounds.top()
    // (the lowest y) and column 0 at bounds.left().
    void setData(const QVector<double>& values, int columns, int rows, const QRectF& bounds);
    double valueMin() const { return lowest; }
    double valueMax() const { return highest; }
    const QImage& image() const { return picture; }
    bool isSmooth() const { return smooth; }

    std::pair<double, double> yExtent(double xFrom, double xTo) const override;
    void paint(QPainter* painter) override;
    QString kind() const override { return QStringLiteral("Map"); }
    void clearData() override;

    // The colour of relative position t in [0, 1] on the blue-green-red scale.
    static QColor scaleColor(double t);

public slots:
    void setSmooth(bool b);

private:
    QImage picture;
    QRectF area;
    double lowest = 0, highest = 0;
    bool smooth = false;
};

}  // namespace Charts
