#pragma once

#include <QRectF>
#include <QString>
#include <QVector>

#include "Plot.h"

namespace Charts {

// A text placed relative to the plot area: (0, 0) is its bottom-left corner and (1, 1)
// its top-right. A rectangle of width and height 0 puts the text's top-left corner at
// that point; otherwise the text is laid out in the rectangle with `alignment`
// (Qt::Alignment) and `flags` (Qt::TextFlag, e.g. word wrap).
struct PlotTextRecord {
    QString text;
    QRectF rect;
    int alignment = Qt::AlignLeft | Qt::AlignTop;
    int flags = 0;
};

class PlotText : public Plot {
    Q_OBJECT
public:
    explicit PlotText(QObject* parent = nullptr);

    void addText(const PlotTextRecord& record);
    void addText(const QString& text, const QPointF& relativePosition);
    const QVector<PlotTextRecord>& texts() const { return records; }
    // Pixel rectangle of a record within the plot area.
    QRectF pixelRect(const PlotTextRecord& record) const;

    std::pair<double, double> yExtent(double, double) const override;
    void paint(QPainter* painter) override;
    QString kind() const override { return QStringLiteral("Label"); }
    void clearData() override;

private:
    QVector<PlotTextRecord> records;
};

}  // namespace Charts
