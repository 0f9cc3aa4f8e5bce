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
const int positionListType = qRegisterMetaType<QVector<Axis::Position>>();
}

Axis::Axis(Position position, QGraphicsItem* parent) : QGraphicsObject(parent), pos(position) {
    (void)positionListType;
    setGraphicsItem(this);
    setSizePolicy(isVertical() ? QSizePolicy::Fixed : QSizePolicy::Expanding,
                  isVertical() ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    setAcceptedMouseButtons(Qt::LeftButton);
    grabGesture(Qt::PinchGesture);
}

void Axis::setRange(double min, double max) {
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

void Axis::fitLabels() {
    // Y axes widen their label box (never below 50 pixels) so that long labels such as
    // "-1.23457e+06" stay inside the chart.
    if (!isVertical())
        return;
    const QFontMetricsF metrics(labelFont);
    double widest = 0;
    for (double v : visibleTickValues())
        widest = std::max(widest, metrics.horizontalAdvance(QString::number(v, 'g', 6)) + 4);
    const double width = std::max(50.0, std::ceil(widest));
    if (width != labelBox.width()) {
        prepareGeometryChange();
        labelBox.setWidth(width);
        updateGeometry();
    }
}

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
    const QLineF l = line();
    return isVertical() ? l.y2() - l.y1() : l.x2() - l.x1();
}

double Axis::relativePosition(const QPointF& point) const {
    const QLineF l = line();
    const double length = signedLength();
    if (length == 0)
        return 0.5;
    return isVertical() ? (point.y() - l.y1()) / length : (point.x() - l.x1()) / length;
}

double Axis::valueAt(const QPointF& point) const {
    return minimum + relativePosition(point) * (maximum - minimum);
}

QPointF Axis::pointOf(double value) const {
    const QLineF l = line();
    const double range = maximum - minimum;
    const double t = range != 0 ? (value - minimum) / range : 0.5;
    return l.pointAt(t);
}

const QVector<double>& Axis::tickValues() {
    numbers.setMin(minimum);
    numbers.setMax(maximum);
    numbers.setCount(11);
    numbers.generate();
    return numbers.generated();
}

QVector<double> Axis::visibleTickValues() {
    const double tolerance = std::abs(maximum - minimum) * 1e-9;  // a tick at max despite rounding
    QVector<double> visible;
    for (double v : tickValues())
        if (v >= minimum - tolerance && v <= maximum + tolerance)
            visible.append(v);
    return visible;
}

void Axis::setGeometry(const QRectF& rect) {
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
            along = isVertical() ? size.height() : size.width();
            break;
    }
    return isVertical() ? QSizeF(across, along) : QSizeF(along, across);
}

void Axis::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->save();
    painter->setPen(QPen(QColor(0, 0, 0, 255), 0));
    painter->setFont(labelFont);
    const QLineF l = line();
    painter->drawLine(l);
    const double w = labelBox.width();
    const double h = labelBox.height();
    for (double v : visibleTickValues()) {
        const QPointF p = pointOf(v);
        QLineF tickLine;
        QRectF box;
        int align = 0;
        switch (pos) {
            case LEFT:
                tickLine = QLineF(p, p - QPointF(tick, 0));
                box = QRectF(p.x() - tick - w, p.y() - h / 2, w, h);
                align = Qt::AlignRight | Qt::AlignVCenter;
                break;
            case RIGHT:
                tickLine = QLineF(p, p + QPointF(tick, 0));
                box = QRectF(p.x() + tick, p.y() - h / 2, w, h);
                align = Qt::AlignLeft | Qt::AlignVCenter;
                break;
            case BOTTOM:
                tickLine = QLineF(p, p + QPointF(0, tick));
                box = QRectF(p.x() - w / 2, p.y() + tick, w, h);
                align = Qt::AlignHCenter | Qt::AlignTop;
                break;
            case TOP:
                tickLine = QLineF(p, p - QPointF(0, tick));
                box = QRectF(p.x() - w / 2, p.y() - tick - h, w, h);
                align = Qt::AlignHCenter | Qt::AlignBottom;
                break;
        }
        painter->drawLine(tickLine);
        painter->drawText(box, align, QString::number(v, 'g', 6));
    }
    painter->restore();
}

void Axis::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    dragging = true;
    lastPos = event->pos();
    event->accept();
}

void Axis::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    if (!dragging)
        return;
    emit translationRequested(event->pos() - lastPos, {pos});
    lastPos = event->pos();
}

void Axis::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {
    dragging = false;
}

void Axis::wheelEvent(QGraphicsSceneWheelEvent* event) {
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
            if (pinch->state() == Qt::GestureUpdated && pinch->scaleFactor() > 0) {
                const QPointF scenePoint = gestures->mapToGraphicsScene(pinch->centerPoint());
                emit zoomRequested(1.0 / pinch->scaleFactor(), mapFromScene(scenePoint), {pos});
            }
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
    auto* layout =
        new QGraphicsLinearLayout(axisItem->isVertical() ? Qt::Horizontal : Qt::Vertical);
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
    setSizePolicy(axisItem->sizePolicy());
}

void AxisGraphicsWidget::setTitle(const QString& text) {
    title->setText(text);
}

QString AxisGraphicsWidget::titleText() const {
    return title->text();
}

}  // namespace Charts
