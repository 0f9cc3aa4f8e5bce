#pragma once

#include <QFont>
#include <QGraphicsLayoutItem>
#include <QGraphicsObject>
#include <QGraphicsWidget>
#include <QLineF>
#include <QVector>

#include "NumberGeneratorNice.h"

namespace Charts {

class GraphicsTextWidget;

// One side of the plot area: a line with ticks and labels over the visible range
// [min, max]. Values map linearly from min at the line's first point to max at its
// second; Y axes therefore grow upwards and X axes to the right. Drags, wheel turns and
// pinches on the axis ask the chart to move or zoom this axis only.
class Axis : public QGraphicsObject, public QGraphicsLayoutItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsLayoutItem)
public:
    enum Position { LEFT = 0, BOTTOM = 1, RIGHT = 2, TOP = 3 };
    Q_ENUM(Position)

    explicit Axis(Position position, QGraphicsItem* parent = nullptr);

    Position position() const { return pos; }
    bool isVertical() const { return pos == LEFT || pos == RIGHT; }
    double min() const { return minimum; }
    double max() const { return maximum; }
    void setRange(double min, double max);
    double tickLength() const { return tick; }
    QSizeF labelSize() const { return labelBox; }
    // How far tick labels may reach past either end of the line (half a label box along
    // the axis): the chart keeps that much room beyond the ends.
    double labelOverhang() const {
        return isVertical() ? labelBox.height() / 2 : labelBox.width() / 2;
    }
    // The text of the tick label of `value`.
    static QString labelText(double value);
    // The boxes the visible tick labels' texts take, in the axis's coordinates (the text's
    // own width, placed as paint() places it).
    QVector<QRectF> tickLabelRects();
    QFont font() const { return labelFont; }
    void setFont(const QFont& font);

    // The axis line in the axis's own coordinates, on the side touching the plot area.
    QLineF line() const;
    // Relative place of `point` along the line: 0 at the first point (min), 1 at the
    // second (max); only the coordinate along the axis counts.
    double relativePosition(const QPointF& point) const;
    // Signed length of the line in its own coordinate (x for X axes, y for Y axes).
    double signedLength() const;
    double valueAt(const QPointF& point) const;
    QPointF pointOf(double value) const;

    // Tick values for the current range (the generator run with count 11), and those of
    // them that lie within the range (the ones drawn).
    const QVector<double>& tickValues();
    QVector<double> visibleTickValues();
    NumberGeneratorNice& generator() { return numbers; }

    // QGraphicsLayoutItem
    void setGeometry(const QRectF& rect) override;
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void zoomRequested(double factor, QPointF point, QVector<Charts::Axis::Position> pos);
    void translationRequested(QPointF delta, QVector<Charts::Axis::Position> pos);
    // The label box changed size (a longer or shorter label, another font).
    void labelSizeChanged();

protected:
    QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint = QSizeF()) const override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;
    bool sceneEvent(QEvent* event) override;

private:
    void fitLabels();
    // The tick values of `values` (the visible ones) that get a label.
    QVector<double> labelledValues(const QVector<double>& values);
    // The box of the label of `value` (at `p` on the line) and its alignment.
    QRectF labelBoxAt(const QPointF& p, int* align) const;

    Position pos;
    double minimum = 0.0;
    double maximum = 1.0;
    double tick = 5.0;
    QSizeF labelBox{50, 20};
    QSizeF size;
    QFont labelFont;
    NumberGeneratorNice numbers;
    bool dragging = false;
    QPointF lastPos;
};

// An axis with its title beside it, as one cell of the chart's layout.
class AxisGraphicsWidget : public QGraphicsWidget {
    Q_OBJECT
public:
    explicit AxisGraphicsWidget(Axis::Position position, QGraphicsItem* parent = nullptr);

    Axis* axis() const { return axisItem; }
    GraphicsTextWidget* titleWidget() const { return title; }
    void setTitle(const QString& text);
    QString titleText() const;

private:
    Axis* axisItem;
    GraphicsTextWidget* title;
};

}  // namespace Charts

Q_DECLARE_METATYPE(QVector<Charts::Axis::Position>)
