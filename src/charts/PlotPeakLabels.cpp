/*
 * Keeps peak labels and an upper envelope of the curves, and places the labels in plot-area pixels
 * with kernels::layoutLabels. Every change to the labels, envelope or font clears layoutKey. That
 * forces the next layout() to run in full, as does a change of plot size or of where the value
 * points (0,0) and (1,1) land in pixels. layout() builds a skyline from the envelope, turns each
 * label into a request sized by the font, and keeps one placement per label. paint() calls
 * layout(), then draws all leader lines and after them all texts.
 */
#include "PlotPeakLabels.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

namespace Charts {

PlotPeakLabels::PlotPeakLabels(QObject* parent) : Plot(parent) {}

void PlotPeakLabels::addLabel(const PeakLabel& label) {
    items.append(label);
    // An empty key never equals the key layout() computes, so the next layout() places the labels
    // again even if the axes are unchanged.
    layoutKey.clear();
    emit redrawRequest();
}

void PlotPeakLabels::setEnvelope(const QVector<double>& x, const QVector<double>& y) {
    envelopeX = x;
    envelopeY = y;
    layoutKey.clear();
    emit redrawRequest();
}

void PlotPeakLabels::setFont(const QFont& font) {
    textFont = font;
    layoutKey.clear();
    emit redrawRequest();
}

std::pair<double, double> PlotPeakLabels::yExtent(double, double) const {
    // Labels take their room from the curves' headroom; they take no part in autoscale.
    return {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
}

int PlotPeakLabels::placedCount() const {
    return int(std::count_if(placements.begin(), placements.end(),
                             [](const kernels::LabelPlacement& p) { return p.placed; }));
}

const std::vector<kernels::LabelPlacement>& PlotPeakLabels::layout() {
    const QRectF area = plotRect();
    const QPointF origin = toPixel(0, 0);
    const QPointF unit = toPixel(1, 1);
    // The pixel positions of two value points catch any change of offset or scale on a linear
    // axis; with the plot size they decide whether the stored placements still hold.
    const QVector<double> key{area.width(), area.height(), origin.x(),
                              origin.y(),   unit.x(),      unit.y()};
    if (key == layoutKey && placements.size() == std::size_t(items.size()))
        return placements;
    layoutKey = key;
    // The skyline: per pixel column the top-most row of the envelope, each segment between
    // two points counted over every column it spans.
    const int width = std::max(0, int(std::ceil(area.width())));
    // Infinity marks columns the envelope does not reach; taking the minimum keeps the smallest
    // pixel row, which is the highest point on screen.
    std::vector<double> skyline(std::size_t(width), std::numeric_limits<double>::infinity());
    const int n = std::min(envelopeX.size(), envelopeY.size());
    QPointF previous;
    for (int i = 0; i < n; ++i) {
        const QPointF p = toPixel(envelopeX[i], envelopeY[i]);
        // A segment with a non-finite end is skipped, and since previous is still updated, the
        // segment after such a point is skipped too.
        if (i > 0 && std::isfinite(p.y()) && std::isfinite(previous.y())) {
            const double top = std::min(p.y(), previous.y());
            // A segment covers columns floor(min x) through ceil(max x), clamped to the area. It
            // gives all of them its higher end: x 3.4 to 5.2 marks columns 3 to 6 with the smaller
            // of the two rows.
            const int from = std::max(0, int(std::floor(std::min(p.x(), previous.x()))));
            const int to = std::min(width - 1, int(std::ceil(std::max(p.x(), previous.x()))));
            for (int c = from; c <= to; ++c)
                skyline[std::size_t(c)] = std::min(skyline[std::size_t(c)], top);
        }
        previous = p;
    }
    const QFontMetricsF metrics(textFont);
    std::vector<kernels::LabelRequest> requests;
    requests.reserve(std::size_t(items.size()));
    for (const PeakLabel& label : qAsConst(items)) {
        kernels::LabelRequest r;
        const QPointF at = toPixel(label.x, label.y);
        r.x = at.x();
        r.y = at.y();
        // The top of the curves at the peak (within two columns), where one is drawn.
        const int column = int(std::lround(at.x()));
        // The anchor is raised to the highest skyline row within two columns of the rounded peak
        // column; a peak at x = 100.4 checks columns 98 to 102.
        for (int c = std::max(0, column - 2); c <= std::min(width - 1, column + 2); ++c)
            if (std::isfinite(skyline[std::size_t(c)]))
                r.y = std::min(r.y, skyline[std::size_t(c)]);
        const QStringList lines = label.text.split(QLatin1Char('\n'));
        double widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // The box has the widest line's advance plus 6 pixels of width, and its lines' spacing
        // plus 2 pixels of height, both rounded up.
        r.width = std::ceil(widest + 6);
        r.height = std::ceil(lines.size() * metrics.lineSpacing() + 2);
        r.strength = label.strength;
        // The condition catches peaks more than half a pixel left or right of the area, or below
        // its bottom.
        if (r.x < -0.5 || r.x > area.width() + 0.5 || r.y > area.height() + 0.5)
            r.width = 0;  // a peak outside the plot area gets no label
        requests.push_back(r);
    }
    kernels::LabelLayoutSettings settings;
    settings.left = 0;
    settings.top = 0;
    settings.right = area.width();
    settings.bottom = area.height();
    placements = kernels::layoutLabels(requests, skyline, settings);
    return placements;
}

void PlotPeakLabels::paint(QPainter* painter) {
    if (items.isEmpty())
        return;
    layout();
    painter->save();
    painter->setFont(textFont);
    QPen leader(QColor(90, 90, 90), 0.6);
    leader.setCosmetic(true);
    painter->setPen(leader);
    // Leaders are drawn before any text, so text lies over the lines.
    for (const kernels::LabelPlacement& p : placements)
        if (p.placed)
            painter->drawLine(QPointF(p.fromX, p.fromY), QPointF(p.toX, p.toY));
    // An invalid pen colour falls back to black for the text.
    painter->setPen(pen().color().isValid() ? pen().color() : QColor(Qt::black));
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const kernels::LabelPlacement& p = placements[i];
        if (!p.placed)
            continue;
        const QRectF box(p.left, p.top, p.width, p.height);
        // Placements are parallel to items, so index i gives this placement's label text.
        painter->drawText(box, Qt::AlignCenter, items[int(i)].text);
    }
    painter->restore();
}

void PlotPeakLabels::clearData() {
    items.clear();
    envelopeX.clear();
    envelopeY.clear();
    placements.clear();
    layoutKey.clear();
    Plot::clearData();
}

}  // namespace Charts
