#include "GraphicsTextWidget.h"

#include <QFontMetricsF>
#include <QPainter>

namespace Charts {

GraphicsTextWidget::GraphicsTextWidget(QGraphicsItem* parent, bool vertical)
    : QGraphicsWidget(parent), vertical(vertical) {
    setSizePolicy(vertical ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                  vertical ? QSizePolicy::Preferred : QSizePolicy::Fixed);
}

void GraphicsTextWidget::setText(const QString& text) {
    if (text == content)
        return;
    content = text;
    updateGeometry();
    update();
}

void GraphicsTextWidget::setTextFont(const QFont& font) {
    textFontValue = font;
    updateGeometry();
    update();
}

QSizeF GraphicsTextWidget::sizeHint(Qt::SizeHint which, const QSizeF& constraint) const {
    if (which == Qt::MaximumSize)
        return QGraphicsWidget::sizeHint(which, constraint);
    if (content.isEmpty())
        return QSizeF(0, 0);
    const QFontMetricsF metrics(textFontValue);
    const QSizeF size(metrics.horizontalAdvance(content) + 8, metrics.height() + 4);
    if (which == Qt::MinimumSize)
        return vertical ? QSizeF(size.height(), 0) : QSizeF(0, size.height());
    return vertical ? size.transposed() : size;
}

void GraphicsTextWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (content.isEmpty())
        return;
    painter->save();
    painter->setFont(textFontValue);
    painter->setPen(Qt::black);
    QRectF box = rect();
    if (vertical) {
        painter->translate(box.left(), box.bottom());
        painter->rotate(-90);
        box = QRectF(0, 0, box.height(), box.width());
    }
    // A text longer than its box (a long title in a narrow window) ends in "..." rather
    // than running over its neighbours and the window's edge.
    const QFontMetricsF metrics(textFontValue);
    painter->drawText(box, Qt::AlignCenter,
                      metrics.elidedText(content, Qt::ElideRight, box.width()));
    painter->restore();
}

}  // namespace Charts
