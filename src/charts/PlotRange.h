#pragma once

#include <QColor>
#include <QString>
#include <QVector>

#include "Plot.h"

namespace Charts {

// Named x intervals (wavelength ranges) shaded across the plot area. With editing on, a
// left-button drag on an interval's border (within 4 pixels) moves that border.
struct PlotRangeInterval {
    double from = 0;
    double to = 0;
    QString name;
};

class PlotRange : public Plot {
    Q_OBJECT
public:
    explicit PlotRange(QObject* parent = nullptr);

    void addRange(const PlotRangeInterval& range);
    void setRanges(const QVector<PlotRangeInterval>& ranges);
    const QVector<PlotRangeInterval>& ranges() const { return data; }
    void setEditable(bool editable) { this->editable = editable; }

    std::pair<double, double> yExtent(double, double) const override;
    void paint(QPainter* painter) override;
    bool mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    bool mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    bool mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QString kind() const override { return QStringLiteral("Range"); }
    void clearData() override;

signals:
    void rangesChanged();

private:
    void updateExtent();

    QVector<PlotRangeInterval> data;
    bool editable = false;
    int dragged = -1;        // interval whose border is dragged
    bool draggedTo = false;  // the `to` border, else `from`
};

}  // namespace Charts
