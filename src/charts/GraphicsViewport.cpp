/*
 * Draws a chart's plot area and turns mouse, wheel, hover and context-menu input into signals for
 * the chart to act on. Plots are an ordered list of layers painted first to last. Consecutive
 * rasterizable PlotLine layers are grouped into runs: on raster targets they are drawn into a
 * shared column buffer in parallel stripes, and on other targets as polylines without their hidden
 * stretches. Press and double-click go to the visible layers first, and the viewport handles them
 * only if none consumes them. A left drag emits translations, and a middle drag draws a rectangle
 * that is emitted as a fit-in-view request on release.
 */
#include "GraphicsViewport.h"

#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <thread>

#include "Plot.h"
#include "PlotGrid.h"
#include "PlotLine.h"

namespace Charts {

namespace {

// The order used whenever an action applies to every axis.
const QVector<Axis::Position> allAxes{Axis::LEFT, Axis::BOTTOM, Axis::RIGHT, Axis::TOP};

// Runs work(begin, end) over [0, n) split into one chunk per core (at most four), the
// first chunk on the calling thread.
template <class Work>
void parallelChunks(int n, int minimumChunk, Work work) {
    // hardware_concurrency may report 0, so at least one core is assumed.
    const int cores = std::max(1, std::min(4, int(std::thread::hardware_concurrency())));
    // Each chunk gets at least minimumChunk items: for n = 40 and a minimum of 16 there are 2
    // chunks even with 4 cores, and any n below twice the minimum runs entirely on the caller.
    const int chunks = std::max(1, std::min(cores, n / std::max(1, minimumChunk)));
    if (chunks == 1) {
        work(0, n);
        return;
    }
    std::vector<std::thread> threads;
    for (int k = 1; k < chunks; ++k)
        threads.emplace_back([&, k] { work(n * k / chunks, n * (k + 1) / chunks); });
    work(0, n / chunks);
    for (auto& t : threads)
        t.join();
}

}  // namespace

GraphicsViewport::GraphicsViewport(QGraphicsItem* parent) : QGraphicsWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(50, 50);
    setAcceptHoverEvents(true);
    setFlag(QGraphicsItem::ItemClipsToShape, true);
    setFlag(QGraphicsItem::ItemClipsChildrenToShape, true);
}

void GraphicsViewport::addPlot(Plot* plot) {
    layers.append(plot);
    emit layersChanged();
    update();
}

void GraphicsViewport::removePlot(Plot* plot) {
    // Only an actual removal signals, and a removed grid layer also clears gridLayer.
    if (layers.removeAll(plot) > 0) {
        if (plot == gridLayer)
            gridLayer = nullptr;
        emit layersChanged();
        update();
    }
}

void GraphicsViewport::movePlot(Plot* plot, int index) {
    const int from = layers.indexOf(plot);
    if (from < 0)
        return;
    // Out-of-range targets are clamped: -5 moves the plot to the front, and a large index moves it
    // to the back.
    index = std::max(0, std::min(index, layers.size() - 1));
    if (index == from)
        return;
    layers.move(from, index);
    emit layersChanged();
    update();
}

QRectF GraphicsViewport::zoomRectangle() const {
    // Normalized so a drag up or to the left still yields a positive width and height.
    return zooming ? QRectF(zoomFirst, zoomSecond).normalized() : QRectF();
}

// The rectangle is ignored; any scene change repaints the whole viewport.
void GraphicsViewport::updateSceneRect(QRectF) {
    update();
}

void GraphicsViewport::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const QRectF area = plotRect();
    painter->fillRect(area, Qt::white);
    painter->save();
    painter->setClipRect(area, Qt::IntersectClip);
    // Runs of lines are drawn by the span rasterizer when the target is a raster image
    // seen without scaling (screen, bitmap export); other targets (SVG, PDF) get
    // polylines.
    const bool raster = painter->paintEngine() &&
                        painter->paintEngine()->type() == QPaintEngine::Raster &&
                        painter->deviceTransform().type() <= QTransform::TxTranslate &&
                        painter->device() && painter->device()->devicePixelRatioF() == 1.0;
    QList<Plot*> run;
    // Rasterizable lines collect into a run; any other visible plot flushes the run first, so the
    // stacking order is kept.
    for (Plot* plot : layers) {
        if (!plot->isVisible())
            continue;
        auto* line = qobject_cast<PlotLine*>(plot);
        if (line && line->canRasterize()) {
            run.append(line);
            continue;
        }
        if (!run.isEmpty()) {
            paintLineRun(painter, run, raster);
            run.clear();
        }
        plot->paint(painter);
    }
    if (!run.isEmpty())
        paintLineRun(painter, run, raster);
    if (zooming) {
        painter->setPen(QPen(Qt::black, 0, Qt::DashLine));
        painter->setBrush(QColor(100, 100, 200, 40));
        painter->drawRect(zoomRectangle());
    }
    painter->restore();
    // Emitted after restore, so receivers draw without the plot-area clip.
    emit afterPaint(painter);
}

void GraphicsViewport::paintLineRun(QPainter* painter, const QList<Plot*>& run, bool raster) {
    // Sizes are floored to whole pixels; an area under one pixel draws no lines.
    const int width = int(std::floor(plotRect().width()));
    const int height = int(std::floor(plotRect().height()));
    if (width <= 0 || height <= 0)
        return;
    QVector<PlotLine*> lines;
    lines.reserve(run.size());
    for (Plot* plot : run)
        lines.append(static_cast<PlotLine*>(plot));
    // Each line updates its own cache, with at least 16 lines per thread.
    parallelChunks(lines.size(), 16, [&](int begin, int end) {
        for (int i = begin; i < end; ++i)
            lines[i]->updateCache();
    });
    if (!raster) {
        // Vector targets get polylines without the stretches that later lines hide: the
        // same picture at the file's resolution, a fraction of the file size when
        // thousands of spectra overlap.
        std::vector<std::uint8_t> covered(std::size_t(width) * std::size_t(height), 0);
        std::vector<std::vector<std::uint8_t>> visible(lines.size());
        // Walks from the topmost line down, so each line's visibility mask excludes pixels already
        // covered by lines above it; painting then goes bottom to top.
        for (int i = lines.size() - 1; i >= 0; --i)
            lines[i]->cover(covered.data(), width, height, visible[i]);
        for (int i = 0; i < lines.size(); ++i)
            lines[i]->paintVisible(painter, &visible[i]);
        return;
    }
    // Column-major buffer: pixel (x, y) is at x*height + y, so each stripe of columns is one
    // contiguous range per thread. It is zeroed on every paint.
    columnBuffer.assign(std::size_t(width) * std::size_t(height), 0u);
    // Stripes of columns are independent, and within each the lines keep their order.
    parallelChunks(width, 64, [&](int begin, int end) {
        for (PlotLine* line : lines)
            line->rasterize(columnBuffer.data(), width, height, begin, end);
    });
    if (lineImage.width() != width || lineImage.height() != height)
        lineImage = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    // Transpose to rows in blocks that stay in cache.
    constexpr int block = 64;
    const std::uint32_t* source = columnBuffer.data();
    for (int y0 = 0; y0 < height; y0 += block) {
        const int y1 = std::min(height, y0 + block);
        for (int x0 = 0; x0 < width; x0 += block) {
            const int x1 = std::min(width, x0 + block);
            for (int y = y0; y < y1; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(lineImage.scanLine(y));
                for (int x = x0; x < x1; ++x)
                    row[x] = source[std::size_t(x) * height + y];
            }
        }
    }
    painter->drawImage(plotRect().topLeft(), lineImage);
}

void GraphicsViewport::wheelEvent(QGraphicsSceneWheelEvent* event) {
    // A delta below 1 gives a factor of 1.1; any other delta gives 0.9.
    const double factor = event->delta() < 1 ? 1.1 : 0.9;
    QVector<Axis::Position> axes = allAxes;
    // Shift limits the zoom to the vertical axes and Control to the horizontal ones; if both are
    // held, Shift wins.
    if (event->modifiers() & Qt::ShiftModifier)
        axes = {Axis::LEFT, Axis::RIGHT};
    else if (event->modifiers() & Qt::ControlModifier)
        axes = {Axis::TOP, Axis::BOTTOM};
    emit zoomRequested(factor, event->pos(), axes);
    event->accept();
}

void GraphicsViewport::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    for (Plot* plot : layers) {
        // The first visible layer that consumes the press stops the search.
        if (plot->isVisible() && plot->mousePressEvent(event)) {
            event->accept();
            return;
        }
    }
    if (event->button() == Qt::LeftButton) {
        anchor = event->pos();
        event->accept();
    } else if (event->button() == Qt::MiddleButton) {
        zooming = true;
        zoomFirst = zoomSecond = event->pos();
        event->accept();
    } else {
        event->ignore();
    }
}

void GraphicsViewport::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    // An anchor at the origin counts as unset.
    if (std::abs(anchor.x()) > 1e-12 || std::abs(anchor.y()) > 1e-12) {
        const QPointF delta = event->pos() - anchor;
        // The anchor then moves to the cursor, so each signal is incremental: a press at (10,10)
        // followed by a move to (15,12) emits (5,2).
        emit translationRequested(delta, allAxes);
        anchor = event->pos();
    }
    if (zooming) {
        zoomSecond = event->pos();
        update();
    }
    for (Plot* plot : layers)
        if (plot->isVisible() && plot->mouseMoveEvent(event))
            break;
}

void GraphicsViewport::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    // Clearing the anchor stops panning on later moves without a press.
    anchor = QPointF();
    for (Plot* plot : layers)
        if (plot->isVisible() && plot->mouseReleaseEvent(event))
            break;
    if (zooming) {
        // Taken before zooming is cleared, because zoomRectangle is empty once zooming is false.
        const QRectF rect = zoomRectangle();
        zooming = false;
        emit fitInViewRequested(rect, allAxes);
        update();
    }
}

void GraphicsViewport::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
    for (Plot* plot : layers)
        if (plot->isVisible() && plot->mouseDoubleClickEvent(event))
            return;
    // Falls back to the base handling when no layer consumes the double-click.
    QGraphicsWidget::mouseDoubleClickEvent(event);
}

void GraphicsViewport::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
    hovering = true;
    cursor = event->pos();
    emit onHoverChange(true);
}

void GraphicsViewport::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
    hovering = true;
    cursor = event->pos();
    for (Plot* plot : layers)
        if (plot->isVisible() && plot->hoverMoveEvent(event))
            break;
    // Emitted on every move, even when a layer consumed the event.
    emit onHover(event);
}

void GraphicsViewport::hoverLeaveEvent(QGraphicsSceneHoverEvent*) {
    hovering = false;
    emit onHoverChange(false);
}

void GraphicsViewport::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    // The screen position lets a receiver open a menu at the cursor.
    emit contextMenuRequested(event->screenPos());
    event->accept();
}

}  // namespace Charts
