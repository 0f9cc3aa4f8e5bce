/*
 * Places texts by rectangles given as fractions of the plot area, measured from its bottom-left
 * corner, so the texts follow the area when it resizes. A rectangle of zero size marks a point:
 * the text starts there, aligned top-left. yExtent is always the empty pair, so texts never take
 * part in autoscale.
 */
#include "PlotText.h"

#include <QPainter>
#include <limits>

namespace Charts {

PlotText::PlotText(QObject* parent) : Plot(parent) {}

void PlotText::addText(const PlotTextRecord& record) {
    records.append(record);
    emit redrawRequest();
}

void PlotText::addText(const QString& text, const QPointF& relativePosition) {
    PlotTextRecord record;
    record.text = text;
    record.rect = QRectF(relativePosition, QSizeF(0, 0));
    addText(record);
}

std::pair<double, double> PlotText::yExtent(double, double) const {
    // Texts follow the plot area; they take no part in autoscale.
    return {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
}

QRectF PlotText::pixelRect(const PlotTextRecord& record) const {
    const QRectF area = plotRect();
    const QRectF& r = record.rect;
    const double left = area.left() + r.left() * area.width();
    // Fractions count upward from the bottom, so the box's top is at r.top() + r.height(); an area
    // 400 high starting at 0, with top 0.25 and height 0.5, gives pixel row 100.
    const double top = area.bottom() - (r.top() + r.height()) * area.height();
    if (r.width() == 0 && r.height() == 0)
        return QRectF(left, top, area.width() * 2, area.height() * 2);
    return QRectF(left, top, r.width() * area.width(), r.height() * area.height());
}

void PlotText::paint(QPainter* painter) {
    painter->save();
    painter->setPen(pen());
    for (const PlotTextRecord& record : records) {
        const bool atPoint = record.rect.width() == 0 && record.rect.height() == 0;
        // The record's own alignment applies only to sized boxes, while its flags are added in
        // both cases.
        const int alignment = atPoint ? int(Qt::AlignLeft | Qt::AlignTop) : record.alignment;
        painter->drawText(pixelRect(record), alignment | record.flags, record.text);
    }
    painter->restore();
}

void PlotText::clearData() {
    records.clear();
    Plot::clearData();
}

}  // namespace Charts
