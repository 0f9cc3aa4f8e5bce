/*
 * Holds a text, its font and a wrap width, and turns them into layout size hints and a painted
 * string, rotated for vertical text. Each setter calls updateGeometry so the layout asks sizeHint
 * again, and sizeHint measures through textSize. Paint derives the wrapping again from the box the
 * widget actually got. wrapFlags is shared by measuring and painting, so both pick the same wrap
 * mode.
 */
#include "GraphicsTextWidget.h"

#include <QFontMetricsF>
#include <QPainter>

namespace Charts {

GraphicsTextWidget::GraphicsTextWidget(QGraphicsItem* parent, bool vertical)
    : QGraphicsWidget(parent), vertical(vertical) {
    // The layout may stretch the text only along its reading direction; across it the size stays
    // fixed at the line height.
    setSizePolicy(vertical ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                  vertical ? QSizePolicy::Preferred : QSizePolicy::Fixed);
}

void GraphicsTextWidget::setText(const QString& text) {
    // An unchanged text skips the relayout and repaint.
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

namespace {
// Word wrap, and breaks inside a word only where one word is longer than the line.
int wrapFlags(const QFontMetricsF& metrics, const QString& text, double width) {
    // Measures with word wrap only; if the widest line still exceeds the width by more than half a
    // pixel, a single word is too long, so wrapping anywhere is chosen.
    const QRectF words =
        metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignCenter | Qt::TextWordWrap, text);
    return Qt::AlignCenter |
           (words.width() > width + 0.5 ? Qt::TextWrapAnywhere : Qt::TextWordWrap);
}
}  // namespace

void GraphicsTextWidget::setWrapWidth(double width) {
    if (width == wrap)
        return;
    wrap = width;
    updateGeometry();
    update();
}

QSizeF GraphicsTextWidget::textSize(double width) const {
    const QFontMetricsF metrics(textFontValue);
    const double natural = metrics.horizontalAdvance(content);
    // With no limit, or a text that fits, the text stays on one line at its natural advance.
    if (width <= 0 || natural <= width)
        return QSizeF(natural, metrics.height());
    const QRectF wrapped =
        metrics.boundingRect(QRectF(0, 0, width, 1e6), wrapFlags(metrics, content, width), content);
    return QSizeF(std::min(width, wrapped.width()), wrapped.height());
}

QSizeF GraphicsTextWidget::sizeHint(Qt::SizeHint which, const QSizeF& constraint) const {
    if (which == Qt::MaximumSize)
        return QGraphicsWidget::sizeHint(which, constraint);
    if (content.isEmpty())
        return QSizeF(0, 0);
    // The 8 pixels of padding (4 per side, as in paint) come off the wrap width before measuring.
    // For example, a wrap of 108 measures at 100 and gives a hint of 108 by the text height plus
    // 4. A wrap of 8 or less means no limit.
    const QSizeF text = textSize(wrap > 8 ? wrap - 8 : 0);
    const QSizeF size(text.width() + 8, text.height() + 4);
    // The minimum reserves only the thickness across the text, so the layout may shrink it along
    // its direction; paint then wraps into the smaller box.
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
        // Moving the origin to the bottom-left and rotating by -90 makes x run upward, so the
        // box's sides swap.
        painter->translate(box.left(), box.bottom());
        painter->rotate(-90);
        box = QRectF(0, 0, box.height(), box.width());
    }
    // A text longer than its box (a long title in a narrow window) is wrapped within the
    // box rather than running over its neighbours and the window's edge.
    const QFontMetricsF metrics(textFontValue);
    // Kept at least 1 so a box narrower than its padding still gives a positive wrap width.
    const double width = std::max(1.0, box.width() - 8);
    painter->drawText(box.adjusted(4, 0, -4, 0), wrapFlags(metrics, content, width), content);
    painter->restore();
}

}  // namespace Charts
