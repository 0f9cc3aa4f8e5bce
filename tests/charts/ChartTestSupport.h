#pragma once

#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QImage>
#include <QPainter>

#include "charts/ChartXY.h"
#include "charts/GraphicsViewport.h"

// A chart alone in a scene, laid out at a fixed size, with helpers to send it pointer
// events and to render it to an image (the raster path, as on screen).
struct ChartScene {
    QGraphicsScene scene;
    Charts::ChartXY* chart;

    explicit ChartScene(QSizeF size = QSizeF(800, 600)) {
        chart = new Charts::ChartXY;
        scene.addItem(chart);
        scene.setSceneRect(QRectF(QPointF(0, 0), size));
        chart->setGeometry(QRectF(QPointF(0, 0), size));
        layout();
    }
    void layout() { chart->layout()->activate(); }
    Charts::GraphicsViewport* viewport() const { return chart->viewport(); }
    QSizeF area() const { return viewport()->size(); }

    QImage render() {
        layout();
        QImage image(scene.sceneRect().size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        scene.render(&painter, QRectF(), scene.sceneRect());
        return image;
    }
    // The plot area's pixels of a rendered picture.
    QImage plotArea(const QImage& image) const {
        return image.copy(viewport()->mapRectToScene(viewport()->rect()).toRect());
    }

    void wheel(QGraphicsItem* item, QPointF at, int delta, Qt::KeyboardModifiers modifiers = {}) {
        QGraphicsSceneWheelEvent event(QEvent::GraphicsSceneWheel);
        event.setPos(at);
        event.setScenePos(item->mapToScene(at));
        event.setDelta(delta);
        event.setModifiers(modifiers);
        event.setOrientation(Qt::Vertical);
        scene.sendEvent(item, &event);
    }
    void mouse(QGraphicsItem* item, QEvent::Type type, QPointF at, Qt::MouseButton button) {
        QGraphicsSceneMouseEvent event(type);
        event.setPos(at);
        event.setScenePos(item->mapToScene(at));
        event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : button);
        event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : button);
        scene.sendEvent(item, &event);
    }
    void drag(QGraphicsItem* item, QPointF from, QPointF to, Qt::MouseButton button) {
        mouse(item, QEvent::GraphicsSceneMousePress, from, button);
        mouse(item, QEvent::GraphicsSceneMouseMove, (from + to) / 2, button);
        mouse(item, QEvent::GraphicsSceneMouseMove, to, button);
        mouse(item, QEvent::GraphicsSceneMouseRelease, to, button);
    }
};

// Number of pixels in `image` that are not white, leaving out a border of `margin`
// pixels (where the axis lines run along a plot area).
inline int inkCount(const QImage& image, int margin = 1) {
    int count = 0;
    for (int y = margin; y < image.height() - margin; ++y)
        for (int x = margin; x < image.width() - margin; ++x)
            if ((image.pixel(x, y) & 0xffffff) != 0xffffff)
                ++count;
    return count;
}
