#pragma once

#include <QVector>
#include <cstdint>
#include <vector>

#include "Plot.h"
#include "kernels/ColumnEnvelope.h"

namespace Charts {

// A line through points of ascending x. Drawing goes through a cache of per-pixel-column
// records (first, lowest, highest, last value of the points in each column), so a
// spectrum of 40000 channels costs one record per pixel column, not 40000 segments.
// The cache is in pixels relative to an anchor value and is rebuilt only when a pixel
// scale changes (zoom, resize) or the data change; a pan moves it, and when a pan uncovers
// data it reduces just the uncovered points. Points that are not in ascending x are
// drawn as a plain polyline.
class PlotLine : public Plot {
    Q_OBJECT
public:
    explicit PlotLine(QObject* parent = nullptr);

    // Points in increasing x. Extents by a single pass.
    void setData(const QVector<QPointF>& points);
    // The same for the common case of many spectra over one wavelength axis: the x
    // vector is shared between lines (Qt's implicit sharing), y is stored as float.
    void setData(const QVector<double>& x, const QVector<float>& y);

    int pointCount() const { return int(xs.size()); }
    QPointF point(int i) const;

    std::pair<double, double> yExtent(double xFrom, double xTo) const override;
    void paint(QPainter* painter) override;
    QString kind() const override { return QStringLiteral("Line"); }
    void clearData() override;

    // Raster drawing used by the plot area for runs of lines: updateCache() (safe to run
    // for different lines on different threads) and rasterize() into a column-major
    // buffer of the plot area's size, one stripe of columns at a time.
    bool canRasterize() const;
    void updateCache();
    void rasterize(std::uint32_t* buffer, int width, int height, int columnBegin,
                   int columnEnd) const;
    // Hidden-line removal for vector targets: cover() is called for the lines of a run
    // from the top one down and records which columns still show (see
    // kernels::coverEnvelopes); paintVisible() then draws only those, with the same
    // polyline as paint().
    void cover(std::uint8_t* covered, int width, int height,
               std::vector<std::uint8_t>& visible) const;
    void paintVisible(QPainter* painter, const std::vector<std::uint8_t>* visible);

    // For tests and diagnostics: how often the cache was rebuilt, and its records.
    int cacheRebuildCount() const { return rebuilds; }
    const std::vector<kernels::ColumnEnvelope>& cachedColumns() const { return records; }

private:
    struct Frame {
        bool valid = false;
        double xScale = 0, yScale = 0;  // pixels per unit
        double dx = 0, dy = 0;          // record column/row to plot-area pixel
    };
    Frame frame() const;
    void reduce(std::size_t begin, std::size_t end, std::vector<kernels::ColumnEnvelope>& out);
    void invalidate();

    // Read through const access only: a detach would copy the x vector that lines share.
    QVector<double> xs;
    QVector<float> ysFloat;
    QVector<double> ysDouble;
    bool ascending = true;

    std::vector<kernels::ColumnEnvelope> records;
    bool cacheValid = false;
    double cacheXScale = 0, cacheYScale = 0;
    double anchorX = 0, anchorY = 0;
    std::size_t cachedBegin = 0, cachedEnd = 0;
    int rebuilds = 0;
};

}  // namespace Charts
