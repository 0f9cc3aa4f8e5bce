#pragma once

#include <QColor>
#include <QObject>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <utility>

class QPainter;
class QGraphicsSceneMouseEvent;
class QGraphicsSceneHoverEvent;
class QGraphicsSceneWheelEvent;

namespace Charts {

class Axis;
class GraphicsViewport;

// One layer of the plot area, bound to one X and one Y axis. Extents are those of the
// layer's data (an empty layer has xMin > xMax). Pointer handlers return true when the
// layer takes the event; the plot area then stops offering it to the layers below.
class Plot : public QObject {
    Q_OBJECT
public:
    explicit Plot(QObject* parent = nullptr);

    virtual double xMin() const { return xMinimum; }
    virtual double xMax() const { return xMaximum; }
    virtual double yMin() const { return yMinimum; }
    virtual double yMax() const { return yMaximum; }
    // Lowest and highest y of the data whose x lies in [xFrom, xTo]; first > second when
    // there is none.
    virtual std::pair<double, double> yExtent(double xFrom, double xTo) const;
    virtual void paint(QPainter* painter) = 0;
    virtual bool mouseMoveEvent(QGraphicsSceneMouseEvent*) { return false; }
    virtual bool mousePressEvent(QGraphicsSceneMouseEvent*) { return false; }
    virtual bool mouseReleaseEvent(QGraphicsSceneMouseEvent*) { return false; }
    virtual bool mouseDoubleClickEvent(QGraphicsSceneMouseEvent*) { return false; }
    virtual bool hoverMoveEvent(QGraphicsSceneHoverEvent*) { return false; }
    virtual bool wheelEvent(QGraphicsSceneWheelEvent*) { return false; }
    // Kind shown in the layer list ("Line", "Scatter", ...).
    virtual QString kind() const = 0;

    bool isVisible() const { return visible; }
    void setVisible(bool value);
    QString name() const { return plotName; }
    void setName(const QString& name);
    QColor color() const { return plotColor; }
    void setColor(const QColor& color);
    QPen pen() const { return plotPen; }
    void setPen(const QPen& pen);

    Axis* xAxis() const { return xAxisItem; }
    Axis* yAxis() const { return yAxisItem; }
    GraphicsViewport* viewport() const { return viewportItem; }
    void bind(GraphicsViewport* viewport, Axis* yAxis, Axis* xAxis);

    // Mapping between values and pixels of the plot area (y grows upwards in values,
    // downwards in pixels).
    QRectF plotRect() const;
    QPointF toPixel(double x, double y) const;
    QPointF toPixel(const QPointF& value) const { return toPixel(value.x(), value.y()); }
    QPointF toValue(const QPointF& pixel) const;

signals:
    void redrawRequest();
    void nameChanged(QString name);
    void visibleChanged(bool visible);
    void colorChanged(QColor color);

public slots:
    // Forgets the data; storage capacity is kept for the next fill.
    virtual void clearData();

protected:
    void resetExtent();
    void widenExtent(double x, double y);

    double xMinimum;
    double xMaximum;
    double yMinimum;
    double yMaximum;

private:
    bool visible = true;
    QString plotName;
    QColor plotColor{Qt::black};
    QPen plotPen;
    Axis* xAxisItem = nullptr;
    Axis* yAxisItem = nullptr;
    GraphicsViewport* viewportItem = nullptr;
};

}  // namespace Charts
