/*
 * Lays out an XY chart and turns viewport and axis requests into axis ranges. ChartXY places its
 * title, axes, plot viewport and legend in a five-by-six grid; axes are created on first use, one
 * per side. Each plot binds to one Y and one X axis, and the first plot also brings a shared
 * PlotGrid. Zoom, move and fit requests from the viewport or an axis rewrite axis ranges, then
 * changed() repaints and signals the new transformation. fitLayout widens the margins until tick
 * labels at the ends of the axes stay inside the chart; a guard flag stops it from running inside
 * itself.
 */
#include "ChartXY.h"

#include <QGraphicsGridLayout>
#include <QGraphicsScene>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "GraphicsTextWidget.h"
#include "GraphicsViewport.h"
#include "Legend.h"
#include "Plot.h"
#include "PlotGrid.h"

namespace Charts {

namespace {

// Used by the overloads that take no positions: they act on every axis that exists.
const QVector<Axis::Position> allPositions{Axis::LEFT, Axis::BOTTOM, Axis::RIGHT, Axis::TOP};

// Grid cells: row 0 title (across all columns), 1 legend on top, 2 TOP axis, 3 plot area, 4 BOTTOM
// axis, 5 legend below; column 0 legend on the left, 1 LEFT axis, 2 plot area, 3 RIGHT axis, 4
// legend on the right.
struct Cell {
    int row, column;
};
Cell cellOf(Axis::Position position) {
    switch (position) {
        case Axis::LEFT:
            return {3, 1};
        case Axis::RIGHT:
            return {3, 3};
        case Axis::TOP:
            return {2, 2};
        case Axis::BOTTOM:
            return {4, 2};
    }
    // Reached only for values outside the enum; it falls back to the plot-area cell.
    return {3, 2};
}

}  // namespace

Chart::Chart(QGraphicsItem* parent) : QGraphicsWidget(parent) {}

void Chart::update() {
    // QGraphicsItem::update repaints only this item, so each child is asked to repaint as well.
    QGraphicsWidget::update();
    for (QGraphicsItem* child : childItems())
        child->update();
}

void Chart::resizeEvent(QGraphicsSceneResizeEvent* event) {
    QGraphicsWidget::resizeEvent(event);
    emit resized();
}

ChartXY::ChartXY(QGraphicsItem* parent) : Chart(parent) {
    grid = new QGraphicsGridLayout;
    // The same margins that fitLayout starts from.
    grid->setContentsMargins(8, 12, 16, 8);
    grid->setSpacing(0);
    titleItem = new GraphicsTextWidget(this);
    QFont font = titleItem->textFont();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    titleItem->setTextFont(font);
    // The title spans every column: a long one gets the whole width, not the plot's.
    grid->addItem(titleItem, 0, 0, 1, 5, Qt::AlignHCenter);
    viewportItem = new GraphicsViewport(this);
    grid->addItem(viewportItem, 3, 2);
    // Only the plot area's row and column stretch, so axes, titles and legend keep their preferred
    // sizes.
    grid->setRowStretchFactor(3, 1);
    grid->setColumnStretchFactor(2, 1);
    setLayout(grid);

    // Each request arrives in two forms, one naming the axes and one meaning all of them;
    // qOverload picks the matching pair.
    connect(viewportItem,
            qOverload<double, QPointF, QVector<Axis::Position>>(&GraphicsViewport::zoomRequested),
            this, qOverload<double, QPointF, QVector<Axis::Position>>(&ChartXY::zoom));
    connect(viewportItem,
            qOverload<QPointF, QVector<Axis::Position>>(&GraphicsViewport::translationRequested),
            this, qOverload<QPointF, QVector<Axis::Position>>(&ChartXY::translate));
    connect(viewportItem,
            qOverload<QRectF, QVector<Axis::Position>>(&GraphicsViewport::fitInViewRequested), this,
            qOverload<QRectF, QVector<Axis::Position>>(&ChartXY::fitInView));
    connect(viewportItem, qOverload<double, QPointF>(&GraphicsViewport::zoomRequested), this,
            qOverload<double, QPointF>(&ChartXY::zoom));
    connect(viewportItem, qOverload<QPointF>(&GraphicsViewport::translationRequested), this,
            qOverload<QPointF>(&ChartXY::translate));
    connect(viewportItem, qOverload<QRectF>(&GraphicsViewport::fitInViewRequested), this,
            qOverload<QRectF>(&ChartXY::fitInView));
    connect(viewportItem, &GraphicsViewport::afterPaint, this, &ChartXY::paintTopLayer);
    // Plain hover moves repaint only while the cursor readout is shown; a change of hover state
    // always repaints.
    connect(viewportItem, &GraphicsViewport::onHover, viewportItem, [this] {
        if (cursorInfoShown)
            viewportItem->update();
    });
    connect(viewportItem, &GraphicsViewport::onHoverChange, viewportItem,
            [this] { viewportItem->update(); });
    connect(this, &Chart::resized, this, &ChartXY::onResized);
}

Axis* ChartXY::axis(Axis::Position position) {
    // Each side gets at most one axis, created on first request and placed in its fixed cell.
    if (AxisGraphicsWidget* existing = axes.value(position, nullptr))
        return existing->axis();
    auto* widget = new AxisGraphicsWidget(position, this);
    const Cell cell = cellOf(position);
    grid->addItem(widget, cell.row, cell.column);
    axes.insert(position, widget);
    Axis* axis = widget->axis();
    connect(axis, &Axis::zoomRequested, this,
            qOverload<double, QPointF, QVector<Axis::Position>>(&ChartXY::zoom));
    connect(axis, &Axis::translationRequested, this,
            qOverload<QPointF, QVector<Axis::Position>>(&ChartXY::translate));
    // A new label box size can change how far labels stick out, so the margins are fitted again.
    connect(axis, &Axis::labelSizeChanged, this, &ChartXY::fitLayout);
    fitLayout();
    return axis;
}

void ChartXY::setAxisTitle(Axis::Position position, const QString& title) {
    // Creates the axis if needed, so the look-up below always finds a widget.
    axis(position);
    axes.value(position)->setTitle(title);
    fitLayout();
}

void ChartXY::addPlot(Plot* plot, Axis::Position yAxis, Axis::Position xAxis) {
    // Throws before anything changes, so a rejected plot leaves the chart as it was.
    if (yAxis != Axis::LEFT && yAxis != Axis::RIGHT)
        throw std::logic_error("Y axis has to be LEFT or RIGHT");
    if (xAxis != Axis::BOTTOM && xAxis != Axis::TOP)
        throw std::logic_error("X axis has to be BOTTOM or TOP");
    if (!plot)
        throw std::logic_error("Can not add NULL plot");
    Axis* y = axis(yAxis);
    Axis* x = axis(xAxis);
    plot->setParent(this);
    plot->bind(viewportItem, y, x);
    connect(plot, &Plot::redrawRequest, this, &Chart::update);
    viewportItem->addPlot(plot);
    // Only the first plot creates the grid, bound to that plot's axes; later plots do not change
    // it.
    if (!viewportItem->grid()) {
        auto* grid = new PlotGrid(this);
        grid->bind(viewportItem, y, x);
        connect(grid, &Plot::redrawRequest, this, &Chart::update);
        viewportItem->setGrid(grid);
        viewportItem->addPlot(grid);
    }
    update();
}

QList<Plot*> ChartXY::plots() const {
    return viewportItem->plots();
}

QString ChartXY::title() const {
    return titleItem->text();
}

void ChartXY::setTitle(const QString& title) {
    titleItem->setText(title);
    fitLayout();
}

void ChartXY::setGeometry(const QRectF& rect) {
    const QSizeF before = size();
    Chart::setGeometry(rect);
    // Only a new size moves the labels: refitting on every placement would invalidate the
    // layout each time, which places the chart again, without end under a real display.
    if (size() != before)
        fitLayout();
}

void ChartXY::fitLayout() {
    const QSizeF whole = size();
    // The flag makes nested calls, for example from geometry changes or label size changes during
    // activate(), return at once; an empty chart has nothing to fit.
    if (fitting || whole.isEmpty())
        return;
    fitting = true;
    // The margins of a chart whose labels stay within their axes; each is widened by what
    // a tick label at the very end of an axis would reach past the chart's edge.
    const QMarginsF base(8, 12, 16, 8);
    // Starts from the base margins on every call, so margins can shrink again when labels get
    // shorter.
    QMarginsF margins = base;
    // At most five passes, even if the sizes never settle.
    for (int pass = 0; pass < 5; ++pass) {
        qreal left = 0, top = 0, right = 0, bottom = 0;
        grid->getContentsMargins(&left, &top, &right, &bottom);
        // Setting margins invalidates the layout even when they stay the same.
        if (QMarginsF(left, top, right, bottom) != margins)
            grid->setContentsMargins(margins.left(), margins.top(), margins.right(),
                                     margins.bottom());
        // Titles wrap at the room they get: the chart title across the chart, axis titles
        // along their axis.
        const double inner = whole.width() - margins.left() - margins.right();
        titleItem->setWrapWidth(inner);
        // Axis titles wrap at the plot's length along them (the room their widget gets),
        // which their own lines change in turn: repeat until that settles.
        bool rewrapped = false;
        for (AxisGraphicsWidget* widget : qAsConst(axes)) {
            GraphicsTextWidget* text = widget->titleWidget();
            const double along = widget->axis()->isVertical() ? viewportItem->size().height()
                                                              : viewportItem->size().width();
            if (along > 0 && std::abs(text->wrapWidth() - along) > 0.5) {
                text->setWrapWidth(along);
                rewrapped = true;
            }
        }
        // Applies margins and wrap widths now, so the axis positions read below are current.
        grid->activate();
        QMarginsF need;
        for (AxisGraphicsWidget* widget : qAsConst(axes)) {
            Axis* a = widget->axis();
            const QLineF line(a->mapToItem(this, a->line().p1()),
                              a->mapToItem(this, a->line().p2()));
            // Example: a LEFT axis whose line starts at y 12 in the chart and whose label box is
            // 30 pixels high reaches 15 + 2 = 17 pixels past its end. The top is then at -5, so
            // the top margin grows by 5.
            const double reach = a->labelOverhang() + 2;
            if (a->isVertical()) {
                const double top = std::min(line.y1(), line.y2()) - reach;
                const double bottom = std::max(line.y1(), line.y2()) + reach;
                need.setTop(std::max(need.top(), -top));
                need.setBottom(std::max(need.bottom(), bottom - whole.height()));
            } else {
                const double left = std::min(line.x1(), line.x2()) - reach;
                const double right = std::max(line.x1(), line.x2()) + reach;
                need.setLeft(std::max(need.left(), -left));
                need.setRight(std::max(need.right(), right - whole.width()));
            }
        }
        // Nothing sticks out: done, unless a title rewrapped, in which case one more pass checks
        // the new layout.
        if (need.left() <= 0.5 && need.top() <= 0.5 && need.right() <= 0.5 &&
            need.bottom() <= 0.5) {
            if (!rewrapped)
                break;
            continue;
        }
        // Needs are rounded up to whole pixels and added to the margins of the pass before, so
        // they only grow within one call.
        margins += QMarginsF(
            std::max(0.0, std::ceil(need.left())), std::max(0.0, std::ceil(need.top())),
            std::max(0.0, std::ceil(need.right())), std::max(0.0, std::ceil(need.bottom())));
    }
    fitting = false;
}

Legend* ChartXY::createLegend(Axis::Position side, const QString& title) {
    // A chart has at most one legend; a new one replaces the old.
    removeLegend();
    legendItem = new Legend(title, this);
    switch (side) {
        case Axis::LEFT:
            // Side legends span rows 2 to 4, from the top axis to the bottom axis; top and bottom
            // legends span columns 1 to 3.
            grid->addItem(legendItem, 2, 0, 3, 1);
            break;
        case Axis::RIGHT:
            grid->addItem(legendItem, 2, 4, 3, 1);
            break;
        case Axis::TOP:
            grid->addItem(legendItem, 1, 1, 1, 3);
            break;
        case Axis::BOTTOM:
            grid->addItem(legendItem, 5, 1, 1, 3);
            break;
    }
    connect(legendItem, &Legend::entriesChanged, this, &ChartXY::fitLayout);
    fitLayout();
    return legendItem;
}

void ChartXY::removeLegend() {
    if (!legendItem)
        return;
    // Taken out of the grid before it is deleted.
    grid->removeItem(legendItem);
    delete legendItem;
    legendItem = nullptr;
}

void ChartXY::ensureLayout() {
    // Pixel-to-value conversions need current axis geometry, so a pending layout is applied first.
    if (!grid->isActivated())
        grid->activate();
}

void ChartXY::changed(Axis* axis) {
    axis->update();
    // Lets plots that depend on the axis mapping react before the viewport repaints.
    emit viewportItem->transformationChanged();
    viewportItem->update();
}

void ChartXY::zoom(double factor, QPointF point, QVector<Axis::Position> positions) {
    ensureLayout();
    for (Axis::Position position : positions) {
        AxisGraphicsWidget* widget = axes.value(position, nullptr);
        if (!widget)
            continue;
        Axis* a = widget->axis();
        const double range = a->max() - a->min();
        // Example: range 0 to 10, factor 1.1 and the point at t = 0.5 give d = 1 and a new range
        // of -0.5 to 10.5. The value under the point stays where it is.
        const double t = a->relativePosition(point);
        const double d = (factor - 1) * range;
        a->setRange(a->min() - t * d, a->max() + (1 - t) * d);
        changed(a);
    }
}

void ChartXY::zoom(double factor, QPointF point) {
    zoom(factor, point, allPositions);
}

void ChartXY::translate(QPointF delta, QVector<Axis::Position> positions) {
    ensureLayout();
    for (Axis::Position position : positions) {
        AxisGraphicsWidget* widget = axes.value(position, nullptr);
        if (!widget)
            continue;
        Axis* a = widget->axis();
        const double length = a->signedLength();
        // A zero-length axis cannot turn pixels into values, so it is skipped.
        if (length == 0)
            continue;
        const double along = a->isVertical() ? delta.y() : delta.x();
        // Example: a 200-pixel BOTTOM axis over 0 to 10 dragged by +20 pixels shifts by 1, to -1
        // to 9, so the contents follow the pointer. Vertical axes have negative length, so the
        // sign works out the same.
        const double shift = (a->max() - a->min()) * along / length;
        a->setRange(a->min() - shift, a->max() - shift);
        changed(a);
    }
}

void ChartXY::translate(QPointF delta) {
    translate(delta, allPositions);
}

void ChartXY::fitInView(QRectF rect, QVector<Axis::Position> positions) {
    ensureLayout();
    rect = rect.normalized();
    for (Axis::Position position : positions) {
        AxisGraphicsWidget* widget = axes.value(position, nullptr);
        if (!widget)
            continue;
        Axis* a = widget->axis();
        // A rectangle without extent along this axis (a click without a drag) would
        // collapse the range to a point; the axis keeps its range then.
        if ((a->isVertical() ? rect.height() : rect.width()) < 1)
            continue;
        double from, to;
        if (a->isVertical()) {
            // On vertical axes the rectangle's bottom is the lower value; min and max below cover
            // either order anyway.
            from = a->valueAt(QPointF(0, rect.bottom()));
            to = a->valueAt(QPointF(0, rect.top()));
        } else {
            from = a->valueAt(QPointF(rect.left(), 0));
            to = a->valueAt(QPointF(rect.right(), 0));
        }
        a->setRange(std::min(from, to), std::max(from, to));
        changed(a);
    }
}

void ChartXY::fitInView(QRectF rect) {
    fitInView(rect, allPositions);
}

void ChartXY::autoscale(QVector<Axis::Position> positions) {
    const double largest = std::numeric_limits<double>::max();
    for (Axis::Position position : positions) {
        AxisGraphicsWidget* widget = axes.value(position, nullptr);
        if (!widget)
            continue;
        Axis* a = widget->axis();
        double lo = largest;
        double hi = -largest;
        for (Plot* plot : viewportItem->plots()) {
            if (!plot->isVisible())
                continue;
            // Empty plots, with xMin above xMax, add nothing.
            if (plot->xAxis() == a && plot->xMin() <= plot->xMax()) {
                lo = std::min(lo, plot->xMin());
                hi = std::max(hi, plot->xMax());
            }
            // Y extents are measured only over the plot's current X range, which is why
            // autoscale() sets the X axes first.
            if (plot->yAxis() == a && plot->xAxis()) {
                const auto extent = plot->yExtent(plot->xAxis()->min(), plot->xAxis()->max());
                if (extent.first <= extent.second) {
                    lo = std::min(lo, extent.first);
                    hi = std::max(hi, extent.second);
                }
            }
        }
        // No visible plot had data on this axis, so it keeps its range.
        if (lo == largest)
            continue;
        // Adds 10% on each side: 2 to 12 becomes 1 to 13. A single value 5 becomes 4.5 to 5.5, and
        // a single 0 becomes -1 to 1.
        double margin = (hi - lo) * 0.1;
        if (margin == 0)  // a single value: give the axis a range around it
            margin = lo != 0 ? std::abs(lo) * 0.1 : 1.0;
        a->setRange(lo - margin, hi + margin);
        changed(a);
    }
}

void ChartXY::autoscale() {
    // X axes first: the Y extents are taken over the X ranges.
    autoscale({Axis::BOTTOM, Axis::TOP});
    autoscale({Axis::LEFT, Axis::RIGHT});
}

void ChartXY::onResized() {
    update();
}

void ChartXY::clearPlotsData() {
    // Layers stay with their settings; only their data and the legend entries are cleared.
    const QList<Plot*> layers = viewportItem->plots();
    for (Plot* plot : layers)
        plot->clearData();
    if (legendItem)
        legendItem->clear();
    update();
}

void ChartXY::clearPlots() {
    // Works on a copy, because removePlot changes the viewport's list. The grid is among the
    // plots, so it is deleted too, and clearing the grid pointer makes the next addPlot create a
    // new one.
    const QList<Plot*> layers = viewportItem->plots();
    for (Plot* plot : layers) {
        viewportItem->removePlot(plot);
        delete plot;
    }
    viewportItem->setGrid(nullptr);
    removeLegend();
    update();
}

void ChartXY::changeShowCursorInfo(bool show) {
    cursorInfoShown = show;
    viewportItem->update();
}

QString ChartXY::cursorInfo(const QPointF& at) const {
    // Layout is brought up to date even from this const method, so the sizes read below are
    // current.
    const_cast<ChartXY*>(this)->ensureLayout();
    const auto value = [&](std::initializer_list<Axis::Position> choices) -> QString {
        // The first existing axis of the choices counts; a side with no axis reads as empty text.
        for (Axis::Position p : choices)
            if (AxisGraphicsWidget* w = axes.value(p, nullptr)) {
                Axis* a = w->axis();
                // The plot area and the axis line span the same pixels along the axis.
                const double t = a->isVertical() ? 1 - at.y() / viewportItem->size().height()
                                                 : at.x() / viewportItem->size().width();
                // Format 'g' uses the default precision of 6 significant digits.
                return QString::number(a->min() + t * (a->max() - a->min()), 'g');
            }
        return QString();
    };
    return "X:" + value({Axis::BOTTOM, Axis::TOP}) + " Y:" + value({Axis::LEFT, Axis::RIGHT});
}

void ChartXY::paintTopLayer(QPainter* painter) {
    if (!cursorInfoShown || !viewportItem->hasCursor())
        return;
    const QPointF at = viewportItem->cursorPosition();
    const QString text = cursorInfo(at);
    painter->save();
    const QFontMetricsF metrics(painter->font());
    // The readout sits just below and to the right of the cursor, on a translucent white box 2
    // pixels larger than the text.
    const QPointF origin = at + QPointF(8, 3);
    QRectF box(origin, QSizeF(metrics.horizontalAdvance(text), metrics.height()));
    painter->fillRect(box.adjusted(-2, -2, 2, 2), QColor(255, 255, 255, 200));
    painter->setPen(QColor("black"));
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

}  // namespace Charts
