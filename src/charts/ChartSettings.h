#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QPointer>

#include "PlotLayerMenu.h"

class QListView;

namespace Charts {

class ChartXY;
class Plot;

// The layers of a chart, top of the stack (drawn last) first. The name is editable, the
// check box shows and hides the layer, the icon shows its colour (crossed out when
// hidden) and the text names its kind.
class ChartPlotModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { PlotRole = Qt::UserRole + 1, KindRole };

    explicit ChartPlotModel(ChartXY* chart, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    Plot* plotAt(int row) const;
    int rowOf(Plot* plot) const;
    // The colour icon of a layer: its colour, crossed out when hidden.
    static QIcon colorIcon(const QColor& color, bool visible);

private:
    void reload();

    QPointer<ChartXY> chart;
    QList<Plot*> rows;
};

// The "Chart settings" dialog: the layer list with buttons for the layer actions.
class ChartSettings : public QDialog {
    Q_OBJECT
public:
    ChartSettings(ChartXY* chart, QWidget* parent = nullptr,
                  const IconProvider& icons = IconProvider());

    ChartPlotModel* model() const { return plotModel; }
    QListView* view() const { return list; }

private:
    Plot* selected() const;

    ChartXY* chart;
    ChartPlotModel* plotModel;
    QListView* list;
};

}  // namespace Charts
