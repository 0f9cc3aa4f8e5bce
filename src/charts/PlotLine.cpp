#include "PlotLine.h"

#include <QMutex>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "Axis.h"

namespace Charts {

using kernels::ColumnEnvelope;
using kernels::ColumnRun;

namespace {

// Relative change of a pixel scale under which the cached columns are reused.
constexpr double scaleTolerance = 0.000618;

bool sameScale(double a, double b) {
    return std::abs(a - b) < std::min(a, b) * scaleTolerance;
}

// Column runs depend only on x, so lines sharing one wavelength vector share them. The
// entries keep their x vector referenced, which keeps the data pointer from being reused.
struct RunsKey {
    QVector<double> x;
    std::size_t begin, end;
    double x0, xScale;
};

std::shared_ptr<const std::vector<ColumnRun>> sharedRuns(const QVector<double>& x,
                                                         std::size_t begin, std::size_t end,
                                                         double x0, double xScale) {
    static QMutex mutex;
    static std::vector<std::pair<RunsKey, std::shared_ptr<const std::vector<ColumnRun>>>> cache;
    QMutexLocker lock(&mutex);
    for (auto& entry : cache) {
        const RunsKey& k = entry.first;
        if (k.x.constData() == x.constData() && k.x.size() == x.size() && k.begin == begin &&
            k.end == end && k.x0 == x0 && k.xScale == xScale)
            return entry.second;
    }
    auto runs = std::make_shared<std::vector<ColumnRun>>();
    kernels::columnRuns(x.constData(), begin, end, x0, xScale, *runs);
    if (cache.size() >= 8)
        cache.erase(cache.begin());
    cache.push_back({RunsKey{x, begin, end, x0, xScale}, runs});
    return runs;
}

}  // namespace

PlotLine::PlotLine(QObject* parent) : Plot(parent) {}

void PlotLine::setData(const QVector<QPointF>& points) {
    QVector<double> x(points.size());
    QVector<double> y(points.size());
    for (int i = 0; i < points.size(); ++i) {
        x[i] = points[i].x();
        y[i] = points[i].y();
    }
    xs = x;
    ysDouble = y;
    ysFloat.clear();
    resetExtent();
    ascending = true;
    for (int i = 0; i < points.size(); ++i) {
        widenExtent(x[i], y[i]);
        if (!(i == 0 || x[i] >= x[i - 1]))
            ascending = false;
    }
    invalidate();
    emit redrawRequest();
}

void PlotLine::setData(const QVector<double>& x, const QVector<float>& y) {
    const int n = std::min(x.size(), y.size());
    xs = x.size() == n ? x : x.mid(0, n);
    ysFloat = y.size() == n ? y : y.mid(0, n);
    ysDouble.clear();
    resetExtent();
    ascending = true;
    for (int i = 0; i < n; ++i) {
        widenExtent(x[i], y[i]);
        if (!(i == 0 || x[i] >= x[i - 1]))
            ascending = false;
    }
    invalidate();
    emit redrawRequest();
}

QPointF PlotLine::point(int i) const {
    return QPointF(xs.at(i), ysFloat.isEmpty() ? ysDouble.at(i) : double(ysFloat.at(i)));
}

void PlotLine::clearData() {
    xs.clear();
    ysFloat.clear();
    ysDouble.clear();
    records.clear();
    invalidate();
    Plot::clearData();
}

void PlotLine::invalidate() {
    cacheValid = false;
    records.clear();
    cachedBegin = cachedEnd = 0;
}

std::pair<double, double> PlotLine::yExtent(double xFrom, double xTo) const {
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    const auto take = [&](int i) {
        const double y = ysFloat.isEmpty() ? ysDouble[i] : double(ysFloat[i]);
        if (std::isfinite(y)) {
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
    };
    if (ascending) {
        const int from = int(std::lower_bound(xs.cbegin(), xs.cend(), xFrom) - xs.cbegin());
        const int to = int(std::upper_bound(xs.cbegin(), xs.cend(), xTo) - xs.cbegin());
        for (int i = from; i < to; ++i)
            take(i);
    } else {
        for (int i = 0; i < xs.size(); ++i)
            if (xs.at(i) >= xFrom && xs.at(i) <= xTo)
                take(i);
    }
    return {lo, hi};
}

PlotLine::Frame PlotLine::frame() const {
    Frame f;
    if (!xAxis() || !yAxis())
        return f;
    const QRectF area = plotRect();
    const double xRange = xAxis()->max() - xAxis()->min();
    const double yRange = yAxis()->max() - yAxis()->min();
    if (!(xRange > 0) || !(yRange > 0) || area.width() <= 0 || area.height() <= 0 ||
        !std::isfinite(xRange) || !std::isfinite(yRange))
        return f;
    f.valid = true;
    f.xScale = area.width() / xRange;
    f.yScale = area.height() / yRange;
    return f;
}

void PlotLine::reduce(std::size_t begin, std::size_t end, std::vector<ColumnEnvelope>& out) {
    out.clear();
    if (begin >= end)
        return;
    const auto runs = sharedRuns(xs, begin, end, anchorX, cacheXScale);
    if (ysFloat.isEmpty())
        kernels::columnEnvelopes(ysDouble.constData(), runs->data(), runs->size(), end, anchorY,
                                 cacheYScale, out);
    else
        kernels::columnEnvelopes(ysFloat.constData(), runs->data(), runs->size(), end, anchorY,
                                 cacheYScale, out);
}

void PlotLine::updateCache() {
    const Frame f = frame();
    if (!f.valid || !ascending || xs.isEmpty())
        return;
    const double viewMin = xAxis()->min();
    const double viewMax = xAxis()->max();
    // Points inside the view and one neighbour on each side, so that the line runs on to
    // the border of the plot area.
    std::size_t need0 = std::lower_bound(xs.cbegin(), xs.cend(), viewMin) - xs.cbegin();
    std::size_t need1 = std::upper_bound(xs.cbegin(), xs.cend(), viewMax) - xs.cbegin();
    need0 = need0 > 0 ? need0 - 1 : 0;
    need1 = std::min<std::size_t>(need1 + 1, std::size_t(xs.size()));

    const bool scalesKept =
        cacheValid && sameScale(f.xScale, cacheXScale) && sameScale(f.yScale, cacheYScale);
    const double viewColumns = plotRect().width();
    if (scalesKept && need0 >= cachedBegin && need1 <= cachedEnd)
        return;
    if (scalesKept && double(records.size()) < 8 * viewColumns + 16 && need0 < cachedEnd &&
        need1 > cachedBegin) {
        // A pan uncovered points next to the cached ones: reduce only those.
        std::vector<ColumnEnvelope> part;
        if (need0 < cachedBegin) {
            reduce(need0, cachedBegin, part);
            if (!part.empty() && !records.empty() && part.back().column == records.front().column) {
                ColumnEnvelope& joined = records.front();
                joined.first = part.back().first;
                joined.low = std::min(joined.low, part.back().low);
                joined.high = std::max(joined.high, part.back().high);
                part.pop_back();
            }
            records.insert(records.begin(), part.begin(), part.end());
            cachedBegin = need0;
        }
        if (need1 > cachedEnd) {
            reduce(cachedEnd, need1, part);
            if (!part.empty() && !records.empty() && part.front().column == records.back().column) {
                ColumnEnvelope& joined = records.back();
                joined.last = part.front().last;
                joined.low = std::min(joined.low, part.front().low);
                joined.high = std::max(joined.high, part.front().high);
                part.erase(part.begin());
            }
            records.insert(records.end(), part.begin(), part.end());
            cachedEnd = need1;
        }
        return;
    }
    // Rebuild at the new scales, anchored at the view's corner so that the cached pixel
    // numbers stay small however far from zero the data lie.
    cacheXScale = f.xScale;
    cacheYScale = f.yScale;
    anchorX = viewMin;
    anchorY = yAxis()->min();
    reduce(need0, need1, records);
    cachedBegin = need0;
    cachedEnd = need1;
    cacheValid = true;
    ++rebuilds;
}

bool PlotLine::canRasterize() const {
    const QPen p = pen();
    return ascending && p.style() == Qt::SolidLine && p.widthF() <= 1.0 && p.color().alpha() == 255;
}

void PlotLine::rasterize(std::uint32_t* buffer, int width, int height, int columnBegin,
                         int columnEnd) const {
    if (!cacheValid || records.empty())
        return;
    // Buffer column/row 0 is the plot area's left/top edge.
    const int dx = int(std::lround((anchorX - xAxis()->min()) * cacheXScale));
    const float dy = float((yAxis()->max() - anchorY) * cacheYScale);
    kernels::rasterizeEnvelopes(records.data(), records.size(), dx, dy, pen().color().rgba(),
                                buffer, width, height, columnBegin, columnEnd);
}

void PlotLine::cover(std::uint8_t* covered, int width, int height,
                     std::vector<std::uint8_t>& visible) const {
    visible.assign(records.size(), 0);
    if (!cacheValid || records.empty())
        return;
    const int dx = int(std::lround((anchorX - xAxis()->min()) * cacheXScale));
    const float dy = float((yAxis()->max() - anchorY) * cacheYScale);
    kernels::coverEnvelopes(records.data(), records.size(), dx, dy, covered, width, height,
                            visible.data());
}

void PlotLine::paint(QPainter* painter) {
    paintVisible(painter, nullptr);
}

void PlotLine::paintVisible(QPainter* painter, const std::vector<std::uint8_t>* visible) {
    if (xs.isEmpty() || !frame().valid)
        return;
    painter->save();
    painter->setPen(pen());
    if (!ascending) {
        QVector<QPointF> points(xs.size());
        for (int i = 0; i < xs.size(); ++i)
            points[i] = toPixel(point(i));
        painter->drawPolyline(points.constData(), points.size());
        painter->restore();
        return;
    }
    if (!visible)
        updateCache();
    if (!records.empty()) {
        // Polylines through each column's first, extreme and last rows, in whole pixels:
        // the columns are whole pixels already, and whole numbers with straight runs
        // merged keep vector files (SVG, PDF) small. Hidden stretches break the line.
        const QRectF area = plotRect();
        const double dx = area.left() + std::round((anchorX - xAxis()->min()) * cacheXScale);
        const double dy = area.top() + (yAxis()->max() - anchorY) * cacheYScale;
        // Rows far outside are cut so that the numbers stay integers (the clip hides them).
        const double top = area.top() - 1e6;
        const double bottom = area.bottom() + 1e6;
        QVector<QPoint> points;
        points.reserve(int(records.size()) * 4);
        const auto flush = [&] {
            if (points.size() > 1)
                painter->drawPolyline(points.constData(), points.size());
            else if (points.size() == 1)
                painter->drawPoint(points[0]);
            points.clear();
        };
        const auto add = [&](double column, float row) {
            const double y = std::min(bottom, std::max(top, std::round(double(row) + dy)));
            const QPoint p(int(column + dx), std::isnan(y) ? int(top) : int(y));
            const int n = points.size();
            if (n > 0 && points[n - 1] == p)
                return;
            if (n > 1) {
                // Drop the middle point of three on one straight line in one direction.
                const QPoint a = points[n - 1] - points[n - 2];
                const QPoint b = p - points[n - 1];
                if (a.x() * b.y() == a.y() * b.x() && a.x() * b.x() + a.y() * b.y() > 0) {
                    points[n - 1] = p;
                    return;
                }
            }
            points.push_back(p);
        };
        for (std::size_t k = 0; k < records.size(); ++k) {
            if (visible && !(*visible)[k]) {
                flush();
                continue;
            }
            const ColumnEnvelope& e = records[k];
            const double c = e.column;
            add(c, e.first);
            if (std::abs(e.first - e.low) < std::abs(e.first - e.high)) {
                add(c, e.low);
                add(c, e.high);
            } else {
                add(c, e.high);
                add(c, e.low);
            }
            add(c, e.last);
        }
        flush();
    }
    painter->restore();
}
}  // namespace Charts
