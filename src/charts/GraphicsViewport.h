#pragma once

#include <QGraphicsSceneHoverEvent>
#include <QGraphicsWidget>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QVector>
#include <cstdint>
#include <vector>

#include "Axis.h"

namespace Charts {

class Plot;
class PlotGrid;

// The plot area: paints its stack of layers (first = bottom) and turns wheel turns and
// mouse drags into zoom, pan and zoom-rectangle requests to the chart. Mouse presses
// are offered to the layers first (top to bottom order of the list as given).
class GraphicsViewport : public QGraphicsWidget {
    Q_OBJECT
public:
    explicit GraphicsViewport(QGraphicsItem* parent = nullptr);

    QRectF plotRect() const { return rect(); }

    const QList<Plot*>& plots() const { return layers; }
    void addPlot(Plot* plot);
    // Detaches the layer (the caller owns it afterwards).
    void removePlot(Plot* plot);
    // Moves a layer to index (0 = bottom, drawn first).
    void movePlot(Plot* plot, int index);
    PlotGrid* grid() const { return gridLayer; }
    void setGrid(PlotGrid* grid) { gridLayer = grid; }

    // Cursor position of the last hover, in plot-area pixels; null when outside.
    bool hasCursor() const { return hovering; }
    QPointF cursorPosition() const { return cursor; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // The zoom rectangle of a middle-button drag, empty when none.
    QRectF zoomRectangle() const;

signals:
    void transformationChanged();
    void zoomRequested(double factor, QPointF point, QVector<Charts::Axis::Position> axes);
    void zoomRequested(double factor, QPointF point);
    void translationRequested(QPointF delta, QVector<Charts::Axis::Position> axes);
    void translationRequested(QPointF delta);
    void fitInViewRequested(QRectF rect, QVector<Charts::Axis::Position> axes);
    void fitInViewRequested(QRectF rect);
    void onHoverChange(bool value);
    void onHover(QGraphicsSceneHoverEvent* event);
    void afterPaint(QPainter* painter);
    void layersChanged();
    void contextMenuRequested(QPoint screenPos);

public slots:
    void updateSceneRect(QRectF sceneRect);

protected:
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    void paintLineRun(QPainter* painter, const QList<Plot*>& run, bool raster);

    QList<Plot*> layers;
    PlotGrid* gridLayer = nullptr;
    QPointF anchor;
    bool zooming = false;
    QPointF zoomFirst, zoomSecond;
    bool hovering = false;
    QPointF cursor;
    std::vector<std::uint32_t> columnBuffer;  // column-major pixels of a run of lines
    QImage lineImage;
};

}  // namespace Charts
