/*
 * Draws one side of a chart's frame and converts between values and positions along it. setRange
 * and setFont refit the label box, which feeds sizeHint and boundingRect and, when it changes,
 * raises labelSizeChanged so the owning chart can lay itself out again. paint and tickLabelRects
 * pick labels the same way: generator ticks, kept if inside the range, thinned by labelledValues,
 * placed by labelBoxAt. Drags, wheel turns and pinches never change the range here; they emit move
 * or zoom requests naming only this axis's position. AxisGraphicsWidget puts an axis and its title
 * side by side in a linear layout.
 */
#include "Axis.h"

#include <QFontMetricsF>
#include <QGestureEvent>
#include <QGraphicsLinearLayout>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QPainter>
#include <QPinchGesture>
#include <cmath>

#include "GraphicsTextWidget.h"

namespace Charts {

namespace {
// Registering the vector of positions lets it travel through queued signal connections; keeping
// the result in a variable makes the call run once, at static initialisation.
const int positionListType = qRegisterMetaType<QVector<Axis::Position>>();
}

Axis::Axis(Position position, QGraphicsItem* parent) : QGraphicsObject(parent), pos(position) {
    (void)positionListType;
    // The axis is its own layout item, so the layout has to be told which graphics item to place.
    setGraphicsItem(this);
    // Vertical axes keep their width and stretch in height; horizontal ones keep their height and
    // stretch in width.
    setSizePolicy(isVertical() ? QSizePolicy::Fixed : QSizePolicy::Expanding,
                  isVertical() ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    // Press events, and with them drags, only arrive for accepted buttons; the pinch grab is what
    // makes sceneEvent receive gesture events.
    setAcceptedMouseButtons(Qt::LeftButton);
    grabGesture(Qt::PinchGesture);
}

void Axis::setRange(double min, double max) {
    // Exact comparison: an unchanged range skips the label refit and the repaint.
    if (min == minimum && max == maximum)
        return;
    minimum = min;
    maximum = max;
    fitLabels();
    update();
}

void Axis::setFont(const QFont& font) {
    labelFont = font;
    fitLabels();
    update();
}

QString Axis::labelText(double value) {
    return QString::number(value, 'g', 6);
}

void Axis::fitLabels() {
    // The label box fits the widest label of the range (never below 50 x 20 pixels), so that
    // long labels such as "-1.23457e+06" or "0.000125" stay whole: the chart sizes the axis and
    // its own margins from this box.
    const QFontMetricsF metrics(labelFont);
    double widest = 0;
    for (double v : visibleTickValues())
        widest = std::max(widest, metrics.horizontalAdvance(labelText(v)) + 6);
    const QSizeF box(std::max(50.0, std::ceil(widest)),
                     std::max(20.0, std::ceil(metrics.height() + 4)));
    // Nothing happens unless the box really changes. prepareGeometryChange has to come before the
    // new box because boundingRect depends on it, and updateGeometry makes the layout ask sizeHint
    // again.
    if (box != labelBox) {
        prepareGeometryChange();
        labelBox = box;
        updateGeometry();
        emit labelSizeChanged();
    }
}

// The line lies on the edge that touches the plot area: the right edge of a LEFT axis, the left
// edge of a RIGHT one, the top of a BOTTOM one and the bottom of a TOP one. Vertical lines start
// at the bottom, so min is at the bottom.
QLineF Axis::line() const {
    const double w = size.width();
    const double h = size.height();
    switch (pos) {
        case LEFT:
            return QLineF(w, h, w, 0);
        case RIGHT:
            return QLineF(0, h, 0, 0);
        case BOTTOM:
            return QLineF(0, 0, w, 0);
        case TOP:
            return QLineF(0, h, w, h);
    }
    return QLineF();
}

double Axis::signedLength() const {
    // Negative for vertical axes: a 200-pixel-high LEFT axis runs from y 200 to y 0, which gives
    // -200.
    const QLineF l = line();
    return isVertical() ? l.y2() - l.y1() : l.x2() - l.x1();
}

double Axis::relativePosition(const QPointF& point) const {
    const QLineF l = line();
    const double length = signedLength();
    // A zero-length line would divide by zero; every point then counts as the middle.
    if (length == 0)
        return 0.5;
    // Example: y1 = 200 and length -200, so a point at y 50 gives (50 - 200) / -200 = 0.75. Points
    // beyond the ends give values below 0 or above 1.
    return isVertical() ? (point.y() - l.y1()) / length : (point.x() - l.x1()) / length;
}

double Axis::valueAt(const QPointF& point) const {
    // Not clamped. With range 0 to 10, a point at 0.75 reads 7.5.
    return minimum + relativePosition(point) * (maximum - minimum);
}

QPointF Axis::pointOf(double value) const {
    const QLineF l = line();
    const double range = maximum - minimum;
    // An empty range puts every value at the middle of the line; values outside the range
    // extrapolate beyond its ends.
    const double t = range != 0 ? (value - minimum) / range : 0.5;
    return l.pointAt(t);
}

const QVector<double>& Axis::tickValues() {
    // The generator is rerun on every call with the current range, so the ticks always follow the
    // latest setRange.
    numbers.setMin(minimum);
    numbers.setMax(maximum);
    numbers.setCount(11);
    numbers.generate();
    return numbers.generated();
}

QVector<double> Axis::visibleTickValues() {
    // Example: for range 0 to 1 the tolerance is 1e-9, so a tick computed as 1.0000000001 is still
    // drawn.
    const double tolerance = std::abs(maximum - minimum) * 1e-9;  // a tick at max despite rounding
    QVector<double> visible;
    for (double v : tickValues())
        if (v >= minimum - tolerance && v <= maximum + tolerance)
            visible.append(v);
    return visible;
}

void Axis::setGeometry(const QRectF& rect) {
    // boundingRect depends on size, so the scene has to be told before size changes. setPos puts
    // the item's origin at the rectangle's corner, which lets line() work from (0, 0).
    prepareGeometryChange();
    QGraphicsLayoutItem::setGeometry(rect);
    setPos(rect.topLeft());
    size = rect.size();
    update();
}

QRectF Axis::boundingRect() const {
    // Labels may reach past the ends of the line by half a label box.
    return QRectF(QPointF(0, 0), size)
        .adjusted(-labelBox.width() / 2, -labelBox.height() / 2, labelBox.width() / 2,
                  labelBox.height() / 2);
}

QSizeF Axis::sizeHint(Qt::SizeHint which, const QSizeF&) const {
    // The label box's extent across the axis plus a tick on each side; for example a BOTTOM axis
    // with a 20-pixel label box and 5-pixel ticks is 30 pixels high.
    const double across = (isVertical() ? labelBox.width() : labelBox.height()) + 2 * tickLength();
    double along;
    switch (which) {
        case Qt::MinimumSize:
            along = 100;
            break;
        case Qt::MaximumSize:
            along = 100000;
            break;
        default:
            // The preferred length is the current one, so the axis never asks for a different
            // length and the stretch factors decide it.
            along = isVertical() ? size.height() : size.width();
            break;
    }
    return isVertical() ? QSizeF(across, along) : QSizeF(along, across);
}

void Axis::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->save();
    // A pen width of 0 is a cosmetic one-pixel pen at any scale.
    painter->setPen(QPen(QColor(0, 0, 0, 255), 0));
    painter->setFont(labelFont);
    const QLineF l = line();
    painter->drawLine(l);
    const QVector<double> values = visibleTickValues();
    const QVector<double> withLabels = labelledValues(values);
    for (double v : values) {
        const QPointF p = pointOf(v);
        QLineF tickLine;
        // Ticks point away from the plot area, towards the labels.
        switch (pos) {
            case LEFT:
                tickLine = QLineF(p, p - QPointF(tick, 0));
                break;
            case RIGHT:
                tickLine = QLineF(p, p + QPointF(tick, 0));
                break;
            case BOTTOM:
                tickLine = QLineF(p, p + QPointF(0, tick));
                break;
            case TOP:
                tickLine = QLineF(p, p - QPointF(0, tick));
                break;
        }
        painter->drawLine(tickLine);
        // Every visible value gets a tick mark, but only the thinned set gets text.
        if (!withLabels.contains(v))
            continue;
        int align = 0;
        const QRectF box = labelBoxAt(p, &align);
        painter->drawText(box, align, labelText(v));
    }
    painter->restore();
}

QVector<double> Axis::labelledValues(const QVector<double>& values) {
    // Labels closer than their own extent would run into each other: label every k-th
    // tick, the multiples of k steps where that leaves two labels or more (so that the
    // labelled ticks stay put while panning), else every k-th from the first.
    const double step = numbers.step();
    const double range = maximum - minimum;
    const double length = std::abs(signedLength());
    // With no step, an empty range, no length or fewer than two ticks there is nothing to thin, so
    // every value is labelled.
    if (!(step > 0) || !(range > 0) || length <= 0 || values.size() < 2)
        return values;
    // Example: a 400-pixel axis with step 0.1 over range 1 puts ticks 40 pixels apart. With labels
    // 90 pixels wide, k rises to 3, because 40 and 80 fall short of 90 and 120 does not.
    const double spacing = length * step / range;
    const QFontMetricsF metrics(labelFont);
    double extent = metrics.height() + 2;
    if (!isVertical()) {
        extent = 0;
        for (double v : values)
            extent = std::max(extent, metrics.horizontalAdvance(labelText(v)) + 8);
    }
    int k = 1;
    // k stops at the number of values, so at most one label is dropped per value.
    while (k < values.size() && spacing * k < extent)
        ++k;
    if (k == 1)
        return values;
    QVector<double> anchored, counted;
    for (int i = 0; i < values.size(); ++i) {
        // round(v / step) is the tick's index counted from 0, which does not move when the range
        // pans. For ticks 0.0 to 1.0, k = 3 keeps 0, 0.3, 0.6 and 0.9.
        if (std::fmod(std::abs(std::round(values[i] / step)), double(k)) == 0)
            anchored.append(values[i]);
        if (i % k == 0)
            counted.append(values[i]);
    }
    return anchored.size() >= 2 ? anchored : counted;
}

QRectF Axis::labelBoxAt(const QPointF& p, int* align) const {
    // The box sits one tick length off the line and is centred on the tick across the axis. Its
    // alignment pushes the text against the tick.
    const double w = labelBox.width();
    const double h = labelBox.height();
    switch (pos) {
        case LEFT:
            *align = Qt::AlignRight | Qt::AlignVCenter;
            return QRectF(p.x() - tick - w, p.y() - h / 2, w, h);
        case RIGHT:
            *align = Qt::AlignLeft | Qt::AlignVCenter;
            return QRectF(p.x() + tick, p.y() - h / 2, w, h);
        case BOTTOM:
            *align = Qt::AlignHCenter | Qt::AlignTop;
            return QRectF(p.x() - w / 2, p.y() + tick, w, h);
        case TOP:
            *align = Qt::AlignHCenter | Qt::AlignBottom;
            return QRectF(p.x() - w / 2, p.y() - tick - h, w, h);
    }
    return QRectF();
}

// Uses the same tick choice as paint, so the rectangles match the drawn labels.
QVector<QRectF> Axis::tickLabelRects() {
    const QFontMetricsF metrics(labelFont);
    QVector<QRectF> rects;
    const QVector<double> values = visibleTickValues();
    const QVector<double> withLabels = labelledValues(values);
    for (double v : values) {
        if (!withLabels.contains(v))
            continue;
        int align = 0;
        const QRectF box = labelBoxAt(pointOf(v), &align);
        // Where drawText puts the text inside the box.
        const double tw = metrics.horizontalAdvance(labelText(v));
        const double th = metrics.height();
        // Follows drawText's placement inside the box, using the text's own width and height
        // rather than the box's.
        const double x = (align & Qt::AlignRight)  ? box.right() - tw
                         : (align & Qt::AlignLeft) ? box.left()
                                                   : box.center().x() - tw / 2;
        const double y = (align & Qt::AlignBottom) ? box.bottom() - th
                         : (align & Qt::AlignTop)  ? box.top()
                                                   : box.center().y() - th / 2;
        rects.append(QRectF(x, y, tw, th));
    }
    return rects;
}

void Axis::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    dragging = true;
    // Kept in item coordinates; each move then reports only the change since the previous event.
    lastPos = event->pos();
    event->accept();
}

void Axis::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    if (!dragging)
        return;
    // Only this axis is named, so the chart moves this axis alone.
    emit translationRequested(event->pos() - lastPos, {pos});
    lastPos = event->pos();
}

void Axis::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {
    dragging = false;
}

void Axis::wheelEvent(QGraphicsSceneWheelEvent* event) {
    // Turning towards the user (negative delta) widens the range by 10%; turning away narrows it
    // to 90%.
    const double factor = event->delta() < 0 ? 1.1 : 0.9;
    const QPointF p = event->pos();
    const QPointF point =
        isVertical() ? QPointF(0, std::round(p.y())) : QPointF(std::round(p.x()), 0);
    emit zoomRequested(factor, point, {pos});
    event->accept();
}

bool Axis::sceneEvent(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // Spreading the fingers gives a scale above 1 and so a factor below 1, which narrows
            // the range. The gesture's centre goes to scene coordinates, then to this item's.
            if (pinch->state() == Qt::GestureUpdated && pinch->scaleFactor() > 0) {
                const QPointF scenePoint = gestures->mapToGraphicsScene(pinch->centerPoint());
                emit zoomRequested(1.0 / pinch->scaleFactor(), mapFromScene(scenePoint), {pos});
            }
            // Every pinch is accepted and consumed here, whatever its state; other events go to
            // the base class.
            gestures->accept(pinch);
            return true;
        }
    }
    return QGraphicsObject::sceneEvent(event);
}

AxisGraphicsWidget::AxisGraphicsWidget(Axis::Position position, QGraphicsItem* parent)
    : QGraphicsWidget(parent) {
    axisItem = new Axis(position, this);
    title = new GraphicsTextWidget(this, axisItem->isVertical());
    // A vertical axis gets its title beside it in a row, a horizontal one gets it above or below
    // in a column.
    auto* layout =
        new QGraphicsLinearLayout(axisItem->isVertical() ? Qt::Horizontal : Qt::Vertical);
    // With no margins or spacing, the title sits directly against the axis.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The title sits on the far side, the axis line against the plot area.
    if (position == Axis::LEFT || position == Axis::TOP) {
        layout->addItem(title);
        layout->addItem(axisItem);
    } else {
        layout->addItem(axisItem);
        layout->addItem(title);
    }
    setLayout(layout);
    // The pair stretches the way the axis does.
    setSizePolicy(axisItem->sizePolicy());
}

void AxisGraphicsWidget::setTitle(const QString& text) {
    title->setText(text);
}

QString AxisGraphicsWidget::titleText() const {
    return title->text();
}

}  // namespace Charts
