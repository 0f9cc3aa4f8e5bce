/*
 * Lists a chart's layers in a model and shows them in a dialog for editing, hiding and reordering.
 * The model keeps its own copy of the viewport's layer list in reverse order. It rebuilds that
 * copy with a model reset whenever the viewport reports changed layers, and listens to each plot
 * to refresh its row or drop it when the plot is destroyed. The dialog's context menu and buttons
 * run PlotLayerMenu's actions on the selected plot, then select that plot again at its new row.
 */
#include "ChartSettings.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ChartXY.h"
#include "GraphicsViewport.h"
#include "Plot.h"

namespace Charts {

ChartPlotModel::ChartPlotModel(ChartXY* chart, QObject* parent)
    : QAbstractListModel(parent), chart(chart) {
    // The first load needs no reset because no view is attached yet; later reloads are wrapped in
    // begin/endResetModel so attached views drop their old rows.
    reload();
    connect(chart->viewport(), &GraphicsViewport::layersChanged, this, [this] {
        beginResetModel();
        reload();
        endResetModel();
    });
}

void ChartPlotModel::reload() {
    // Drops the connections made for the old rows, so repeated reloads do not stack duplicate
    // slots.
    for (Plot* plot : rows)
        disconnect(plot, nullptr, this, nullptr);
    rows.clear();
    // chart is a guarded pointer; once the chart is gone the model stays empty.
    if (!chart)
        return;
    const QList<Plot*> stack = chart->plots();
    // Walks the stack backwards so the layer drawn last comes first: plots A, B, C become rows C,
    // B, A.
    for (int i = stack.size() - 1; i >= 0; --i) {
        Plot* plot = stack[i];
        rows.append(plot);
        const auto refresh = [this, plot] {
            // The row is looked up when the signal fires, not captured, because rows can shift
            // after removals.
            const int row = rows.indexOf(plot);
            if (row >= 0)
                emit dataChanged(index(row), index(row));
        };
        connect(plot, &Plot::nameChanged, this, refresh);
        connect(plot, &Plot::visibleChanged, this, refresh);
        connect(plot, &Plot::colorChanged, this, refresh);
        connect(plot, &QObject::destroyed, this, [this, plot] {
            const int row = rows.indexOf(plot);
            // Removes just that row with begin/endRemoveRows instead of a full reset, so
            // selections on other rows survive.
            if (row >= 0) {
                beginRemoveRows(QModelIndex(), row, row);
                rows.removeAt(row);
                endRemoveRows();
            }
        });
    }
}

int ChartPlotModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows.size();
}

Plot* ChartPlotModel::plotAt(int row) const {
    return row >= 0 && row < rows.size() ? rows[row] : nullptr;
}

int ChartPlotModel::rowOf(Plot* plot) const {
    return rows.indexOf(plot);
}

QIcon ChartPlotModel::colorIcon(const QColor& color, bool visible) {
    // A 16 by 16 transparent pixmap with a 13-pixel square outline at (1, 1). A hidden layer gets
    // an empty square crossed from bottom left to top right in its colour.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.setBrush(visible ? QBrush(color) : Qt::NoBrush);
    painter.drawRect(1, 1, 13, 13);
    if (!visible) {
        painter.setPen(QPen(color, 2));
        painter.drawLine(2, 14, 14, 2);
    }
    return QIcon(pixmap);
}

QVariant ChartPlotModel::data(const QModelIndex& index, int role) const {
    Plot* plot = plotAt(index.row());
    if (!plot)
        return QVariant();
    switch (role) {
        case Qt::DisplayRole:
            // An unnamed layer shows only its kind, for example "Line"; a named one shows
            // "Spectrum (Line)".
            return plot->name().isEmpty() ? plot->kind() : plot->name() + " (" + plot->kind() + ")";
        case Qt::EditRole:
            return plot->name();
        case Qt::DecorationRole:
            return colorIcon(plot->color(), plot->isVisible());
        case Qt::CheckStateRole:
            return plot->isVisible() ? Qt::Checked : Qt::Unchecked;
        case Qt::ToolTipRole:
        case KindRole:
            return plot->kind();
        case PlotRole:
            // Wrapped as a QObject pointer so QVariant can carry it.
            return QVariant::fromValue(static_cast<QObject*>(plot));
    }
    return QVariant();
}

// Emits no dataChanged itself; the row refreshes only through the plot signals connected in
// reload.
bool ChartPlotModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    Plot* plot = plotAt(index.row());
    if (!plot)
        return false;
    if (role == Qt::EditRole) {
        plot->setName(value.toString());
        return true;
    }
    if (role == Qt::CheckStateRole) {
        // Only Qt::Checked shows the layer; any other state hides it.
        plot->setVisible(value.toInt() == Qt::Checked);
        return true;
    }
    return false;
}

Qt::ItemFlags ChartPlotModel::flags(const QModelIndex& index) const {
    if (!plotAt(index.row()))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable;
}

QVariant ChartPlotModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QStringLiteral("Layer name");
    return QVariant();
}

ChartSettings::ChartSettings(ChartXY* chart, QWidget* parent, const IconProvider& icons)
    : QDialog(parent), chart(chart) {
    setWindowTitle(QStringLiteral("Chart settings"));
    plotModel = new ChartPlotModel(chart, this);
    list = new QListView(this);
    list->setModel(plotModel);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Right-clicking outside a row gives an invalid index, row -1, so no menu opens.
    connect(list, &QListView::customContextMenuRequested, this, [this, icons](const QPoint& at) {
        Plot* plot = plotModel->plotAt(list->indexAt(at).row());
        if (!plot)
            return;
        PlotLayerMenu menu(plot, this->chart->viewport(), this, icons);
        menu.exec(list->viewport()->mapToGlobal(at));
    });

    auto* buttons = new QHBoxLayout;
    // The icon is set only when an icon provider is present. After the action the plot's row may
    // be different, so the current index is set again to keep the same layer selected.
    const auto button = [&](const QString& text, const char* icon, auto action) {
        auto* b = new QPushButton(text, this);
        if (icons)
            b->setIcon(icons(icon));
        connect(b, &QPushButton::clicked, this, [this, action] {
            if (Plot* plot = selected()) {
                action(plot);
                list->setCurrentIndex(plotModel->index(plotModel->rowOf(plot)));
            }
        });
        buttons->addWidget(b);
    };
    GraphicsViewport* viewport = chart->viewport();
    button(QStringLiteral("Top"), "angle-double-up",
           [viewport](Plot* p) { PlotLayerMenu::moveToTop(viewport, p); });
    button(QStringLiteral("Up"), "angle-up",
           [viewport](Plot* p) { PlotLayerMenu::moveUp(viewport, p); });
    button(QStringLiteral("Down"), "angle-down",
           [viewport](Plot* p) { PlotLayerMenu::moveDown(viewport, p); });
    button(QStringLiteral("Bottom"), "angle-double-down",
           [viewport](Plot* p) { PlotLayerMenu::moveToBottom(viewport, p); });
    button(QStringLiteral("Recolor"), "pencil",
           [this](Plot* p) { PlotLayerMenu::recolor(p, this); });

    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addLayout(buttons);
    layout->addWidget(close);
    resize(420, 360);
}

// Returns null when nothing is current, because the row is then -1.
Plot* ChartSettings::selected() const {
    return plotModel->plotAt(list->currentIndex().row());
}

}  // namespace Charts
