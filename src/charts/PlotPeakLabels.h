#pragma once

#include <QFont>
#include <QString>
#include <QVector>
#include <vector>

#include "Plot.h"
#include "kernels/LabelLayout.h"

namespace Charts {

// One label of a peak: its place in values, its text (lines stacked by "\n") and how strong
// the peak is (the stronger keep their labels when room runs out).
struct PeakLabel {
    double x = 0;
    double y = 0;
    QString text;
    double strength = 0;
};

// Peak labels placed without collisions (kernels::layoutLabels): above the curves they
// label, raised or moved aside with a thin leader line to their peak, never on another
// label or on a curve, the weakest left out when there is no room. The curves are given as
// their upper envelope (the highest value of any of them at each x, ascending x); a label
// points at the envelope's top at its peak. The layout is made again when the axes change.
class PlotPeakLabels : public Plot {
    Q_OBJECT
public:
    explicit PlotPeakLabels(QObject* parent = nullptr);

    void addLabel(const PeakLabel& label);
    const QVector<PeakLabel>& labels() const { return items; }
    void setEnvelope(const QVector<double>& x, const QVector<double>& y);
    void setFont(const QFont& font);
    QFont font() const { return textFont; }
    // Lays the labels out for the current axes and plot area (paint does it when they
    // changed). Placements are in plot-area pixels, one per label in order.
    const std::vector<kernels::LabelPlacement>& layout();
    int placedCount() const;

    std::pair<double, double> yExtent(double xFrom, double xTo) const override;
    void paint(QPainter* painter) override;
    QString kind() const override { return QStringLiteral("Peak labels"); }
    void clearData() override;

private:
    QVector<PeakLabel> items;
    QVector<double> envelopeX, envelopeY;
    QFont textFont;
    std::vector<kernels::LabelPlacement> placements;
    QVector<double> layoutKey;
};

}  // namespace Charts
