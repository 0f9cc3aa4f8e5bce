#pragma once

#include <QFont>
#include <QGraphicsWidget>

namespace Charts {

// A text in a layout: titles of the chart and of its axes. Vertical text reads bottom to
// top (titles of Y axes). An empty text takes no room; a text longer than the wrap width
// (or the room it gets) is wrapped onto more lines, at word boundaries where it can, so
// that it is never cut.
class GraphicsTextWidget : public QGraphicsWidget {
    Q_OBJECT
public:
    explicit GraphicsTextWidget(QGraphicsItem* parent = nullptr, bool vertical = false);

    QString text() const { return content; }
    void setText(const QString& text);
    void setTextFont(const QFont& font);
    QFont textFont() const { return textFontValue; }
    bool isVertical() const { return vertical; }
    // The longest line along the text's direction; 0 (the default) for no limit. The size
    // hints grow across the text by the lines the wrapping needs.
    void setWrapWidth(double width);
    double wrapWidth() const { return wrap; }
    // The size the text takes along and across its direction (without the padding).
    QSizeF textSize(double width) const;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint) const override;

private:
    QString content;
    QFont textFontValue;
    bool vertical;
    double wrap = 0;
};

}  // namespace Charts
