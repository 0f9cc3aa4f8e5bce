#include "RangeSelectorDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "charts/ChartXY.h"
#include "charts/GraphicsViewport.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotLine.h"
#include "charts/PlotRange.h"
#include "data/DataFile.h"

namespace studio {

RangeSelectorDialog::RangeSelectorDialog(const Matrix& data, const Ranges& initial,
                                         IRangeSelector::Namer namer, QWidget* parent)
    : QDialog(parent), data(data), chosen(initial), namer(std::move(namer)) {
    setWindowTitle(tr("Select wavelength ranges"));
    resize(1000, 600);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(
        tr("Drag across the spectrum to add an interval; drag an interval's border to move "
           "it. Names and bounds can be edited in the table."));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Spectrum:")));
    spectrum = new QSpinBox;
    spectrum->setRange(0, std::max<int>(0, int(std::min<quint64>(data->samples(), INT_MAX)) - 1));
    top->addWidget(spectrum);
    top->addStretch(1);
    layout->addLayout(top);

    auto* splitter = new QSplitter;
    surface = new Charts::PaintingSurfaceContainer;
    surface->chart()->setAxisTitle(Charts::Axis::BOTTOM, tr("Wavelength [nm]"));
    surface->chart()->setAxisTitle(Charts::Axis::LEFT, tr("Intensity"));
    line = new Charts::PlotLine;
    line->setName(tr("Spectrum"));
    line->setColor(QColor(31, 119, 180));
    surface->chart()->addPlot(line, Charts::Axis::LEFT, Charts::Axis::BOTTOM);
    bands = new Charts::PlotRange;
    bands->setEditable(true);
    surface->chart()->addPlot(bands, Charts::Axis::LEFT, Charts::Axis::BOTTOM);
    surface->view()->viewport()->installEventFilter(this);
    splitter->addWidget(surface);

    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    rangeTable = new QTableWidget(0, 3);
    rangeTable->setHorizontalHeaderLabels({tr("Name"), tr("From [nm]"), tr("To [nm]")});
    rangeTable->horizontalHeader()->setStretchLastSection(true);
    rangeTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    sideLayout->addWidget(rangeTable, 1);
    auto* remove = new QPushButton(tr("Remove"));
    sideLayout->addWidget(remove);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = rangeTable->currentRow();
        if (row >= 0)
            removeRange(row);
    });
    connect(rangeTable, &QTableWidget::cellChanged, this, &RangeSelectorDialog::tableEdited);
    connect(spectrum, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &RangeSelectorDialog::showSpectrum);
    connect(bands, &Charts::PlotRange::rangesChanged, this, [this] {
        // A border was dragged on the chart.
        const auto& shown = bands->ranges();
        for (int i = 0; i < shown.size() && i < chosen.size(); ++i) {
            chosen[i].start = shown[i].from;
            chosen[i].end = shown[i].to;
        }
        refresh();
    });
    showSpectrum(0);
    refresh();
}

void RangeSelectorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    surface->chart()->autoscale();
}

void RangeSelectorDialog::showSpectrum(int row) {
    if (data.isNull() || data->wavelengths() == 0 || quint64(row) >= data->samples()) {
        line->clearData();
        return;
    }
    const quint64 n = data->wavelengths();
    QVector<double> x(static_cast<int>(n));
    QVector<float> y(static_cast<int>(n));
    const float* axis = data->calibration();
    float* values = data->mapRow(0, quint64(row));
    for (quint64 i = 0; i < n; ++i) {
        x[int(i)] = axis ? axis[i] : double(i);
        y[int(i)] = values[i];
    }
    data->unmap(values);
    line->setData(x, y);
    surface->chart()->autoscale();
}

void RangeSelectorDialog::addRange(double from, double to) {
    if (!std::isfinite(from) || !std::isfinite(to))
        return;
    if (from > to)
        std::swap(from, to);
    const QString name = namer ? namer(chosen) : QString();
    chosen.append(Range(from, to, name));
    refresh();
}

void RangeSelectorDialog::removeRange(int index) {
    if (index < 0 || index >= chosen.size())
        return;
    chosen.remove(index);
    refresh();
}

void RangeSelectorDialog::refresh() {
    refreshing = true;
    QVector<Charts::PlotRangeInterval> shown;
    rangeTable->setRowCount(chosen.size());
    for (int i = 0; i < chosen.size(); ++i) {
        const Range& r = chosen[i];
        shown.append({r.start, r.end, r.name});
        rangeTable->setItem(i, 0, new QTableWidgetItem(r.name));
        rangeTable->setItem(i, 1, new QTableWidgetItem(QString::number(r.start, 'f', 3)));
        rangeTable->setItem(i, 2, new QTableWidgetItem(QString::number(r.end, 'f', 3)));
    }
    bands->setRanges(shown);
    refreshing = false;
}

void RangeSelectorDialog::tableEdited(int row, int column) {
    if (refreshing || row < 0 || row >= chosen.size())
        return;
    const QString text = rangeTable->item(row, column)->text();
    if (column == 0) {
        chosen[row].name = text;
    } else {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (ok && std::isfinite(value))
            (column == 1 ? chosen[row].start : chosen[row].end) = value;
        if (chosen[row].start > chosen[row].end)
            std::swap(chosen[row].start, chosen[row].end);
    }
    // Rebuilding the table inside its own signal would delete the edited item.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

double RangeSelectorDialog::wavelengthAt(const QPoint& viewportPos) const {
    const QPointF scene = surface->view()->mapToScene(viewportPos);
    const QPointF local = surface->chart()->viewport()->mapFromScene(scene);
    return line->toValue(local).x();
}

bool RangeSelectorDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != surface->view()->viewport())
        return QDialog::eventFilter(watched, event);
    // Only mouse events are QMouseEvents: cast once the type is known.
    const auto mouseEvent = [event] { return static_cast<QMouseEvent*>(event); };
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            if (mouseEvent()->button() != Qt::LeftButton)
                break;
            const QPointF local = surface->chart()->viewport()->mapFromScene(
                surface->view()->mapToScene(mouseEvent()->pos()));
            if (!surface->chart()->viewport()->rect().contains(local))
                break;
            // Near a border the chart moves it; elsewhere a new interval is drawn.
            for (const Range& r : qAsConst(chosen))
                for (double x : {r.start, r.end})
                    if (std::abs(bands->toPixel(x, 0).x() - local.x()) <= 4)
                        return false;
            drawing = true;
            drawFrom = wavelengthAt(mouseEvent()->pos());
            return true;
        }
        case QEvent::MouseMove:
            if (drawing) {
                QVector<Charts::PlotRangeInterval> shown;
                for (const Range& r : qAsConst(chosen))
                    shown.append({r.start, r.end, r.name});
                shown.append({drawFrom, wavelengthAt(mouseEvent()->pos()), QString()});
                bands->setRanges(shown);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (drawing && mouseEvent()->button() == Qt::LeftButton) {
                drawing = false;
                const double to = wavelengthAt(mouseEvent()->pos());
                // A click without a drag adds nothing.
                if (std::abs(bands->toPixel(to, 0).x() - bands->toPixel(drawFrom, 0).x()) >= 3)
                    addRange(drawFrom, to);
                else
                    refresh();
                return true;
            }
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace studio
