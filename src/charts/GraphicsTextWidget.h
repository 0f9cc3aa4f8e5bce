#pragma once

#include <QFont>
#include <QGraphicsWidget>

namespace Charts {

// A line of text in a layout: titles of the chart and of its axes. Vertical text reads
// bottom to top (titles of Y axes). An empty text takes no room; a text longer than the
// room it gets ends in "...".
class GraphicsTextWidget : public QGraphicsWidget {
    Q_OBJECT
public:
    explicit GraphicsTextWidget(QGraphicsItem* parent = nullptr, bool vertical = false);

    QString text() const { return content; }
    void setText(const QString& text);
    void setTextFont(const QFont& font);
    QFont textFont() const { return textFontValue; }
    bool isVertical() const { return vertical; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint) const override;

private:
    QString content;
    QFont textFontValue;
    bool vertical;
};

}  // namespace Charts
