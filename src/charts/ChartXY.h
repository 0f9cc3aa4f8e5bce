#pragma once

#include <QGraphicsWidget>
#include <QMap>
#include <QVector>

#include "Axis.h"

class QGraphicsGridLayout;

namespace Charts {

class GraphicsTextWidget;
class GraphicsViewport;
class Legend;
class Plot;

// Base of the charts shown by a PaintingSurfaceContainer.
class Chart : public QGraphicsWidget {
    Q_OBJECT
public:
    explicit Chart(QGraphicsItem* parent = nullptr);

signals:
    void resized();

public slots:
    void update();
    virtual void clearPlotsData() {}

protected:
    void resizeEvent(QGraphicsSceneResizeEvent* event) override;
};

// A plot area with up to four axes, a title and an optional legend. Layers are bound to
// one Y axis (LEFT or RIGHT) and one X axis (BOTTOM or TOP); the chart owns them.
// Operations that name axis positions act on those of them that exist.
class ChartXY : public Chart {
    Q_OBJECT
public:
    explicit ChartXY(QGraphicsItem* parent = nullptr);

    // Throws std::logic_error for a null plot or an axis position on the wrong side.
    void addPlot(Plot* plot, Axis::Position yAxis = Axis::LEFT,
                 Axis::Position xAxis = Axis::BOTTOM);
    // The axis at `position`, made on first use.
    Axis* axis(Axis::Position position);
    bool hasAxis(Axis::Position position) const { return axes.contains(position); }
    AxisGraphicsWidget* axisWidget(Axis::Position position) const {
        return axes.value(position, nullptr);
    }
    void setAxisTitle(Axis::Position position, const QString& title);
    GraphicsViewport* viewport() const { return viewportItem; }
    QList<Plot*> plots() const;

    QString title() const;
    void setTitle(const QString& title);
    GraphicsTextWidget* titleWidget() const { return titleItem; }

    // Replaces the legend by a new empty one at `side` (LEFT or RIGHT beside the axes, TOP
    // or BOTTOM above or below them) and returns it.
    Legend* createLegend(Axis::Position side, const QString& title);
    Legend* legend() const { return legendItem; }
    void removeLegend();

    // Lays the chart out in `rect` with room for everything it draws: margins that hold
    // the tick labels reaching past the ends of the axes, titles wrapped to the width.
    void setGeometry(const QRectF& rect) override;
    // Fits the margins and title widths to the current size again (after a change of the
    // labels, titles or legend).
    void fitLayout();

    // The text of the cursor information at plot-area pixel `at`.
    QString cursorInfo(const QPointF& at) const;

public slots:
    void zoom(double factor, QPointF point, QVector<Charts::Axis::Position> positions);
    void zoom(double factor, QPointF point);
    void autoscale(QVector<Charts::Axis::Position> positions);
    void autoscale();
    void translate(QPointF delta, QVector<Charts::Axis::Position> positions);
    void translate(QPointF delta);
    void fitInView(QRectF viewport, QVector<Charts::Axis::Position> positions);
    void fitInView(QRectF viewport);
    void onResized();
    void clearPlotsData() override;
    void clearPlots();
    void changeShowCursorInfo(bool show);
    bool showCursorInfo() const { return cursorInfoShown; }
    void paintTopLayer(QPainter* painter);

private:
    void changed(Axis* axis);
    // Pixel arithmetic needs the axes at their laid-out lengths.
    void ensureLayout();

    QGraphicsGridLayout* grid;
    GraphicsTextWidget* titleItem;
    GraphicsViewport* viewportItem;
    QMap<Axis::Position, AxisGraphicsWidget*> axes;
    Legend* legendItem = nullptr;
    bool cursorInfoShown = true;
    bool fitting = false;
};

}  // namespace Charts
