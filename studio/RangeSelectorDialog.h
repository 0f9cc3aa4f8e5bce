#pragma once

#include <QDialog>

#include "common/Services.h"
#include "data/Matrix.h"
#include "data/Ranges.h"

class QSpinBox;
class QTableWidget;

namespace Charts {
class PaintingSurfaceContainer;
class PlotLine;
class PlotRange;
}  // namespace Charts

namespace studio {

// Wavelength intervals drawn on one spectrum of a dataset: a drag across the chart with
// the left button draws an interval (named by the node's naming function), a drag on an
// interval's border moves it, the table edits names and bounds and removes intervals.
class RangeSelectorDialog : public QDialog {
    Q_OBJECT
public:
    RangeSelectorDialog(const Matrix& data, const Ranges& initial, IRangeSelector::Namer namer,
                        QWidget* parent = nullptr);

    Ranges ranges() const { return chosen; }
    // Adds an interval as a drawn one is added (oriented, named by the naming function).
    void addRange(double from, double to);
    void removeRange(int index);
    // The spectrum drawn (0-based).
    void showSpectrum(int row);

    Charts::PaintingSurfaceContainer* chart() const { return surface; }
    QTableWidget* table() const { return rangeTable; }
    // Wavelength (nm) under a point of the chart view's viewport.
    double wavelengthAt(const QPoint& viewportPos) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void tableEdited(int row, int column);

    Matrix data;
    Ranges chosen;
    IRangeSelector::Namer namer;
    Charts::PaintingSurfaceContainer* surface = nullptr;
    Charts::PlotLine* line = nullptr;
    Charts::PlotRange* bands = nullptr;
    QTableWidget* rangeTable = nullptr;
    QSpinBox* spectrum = nullptr;
    bool drawing = false;
    double drawFrom = 0;
    bool refreshing = false;
};

}  // namespace studio
