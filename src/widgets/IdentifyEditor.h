#pragma once

#include <QDialog>
#include <QVector>

#include "data/Matrix.h"
#include "database/Search.h"

class DIContainer;
class QTableView;
class SearchTableModel;

namespace Charts {
class ChartXY;
class PaintingSurfaceContainer;
}  // namespace Charts

// "Identify by search editor": the line searches of a show-emission-lines node over a
// chart of its input spectra. Every search whose Draw flag is set marks all its lines as
// vertical lines in its row's colour; the chart is redrawn and autoscaled after every
// change. The node reads searches() and draws() back only when the editor is accepted.
class IdentifyEditor : public QDialog {
    Q_OBJECT
public:
    IdentifyEditor(const Matrix& dataset, const QString& database, const QVector<Search>& searches,
                   const QVector<quint8>& draws, DIContainer* container, QWidget* parent = nullptr);

    QVector<Search> searches() const { return searchList; }
    QVector<quint8> draws() const;

    Charts::ChartXY* chart() const;
    QTableView* table() const { return view; }
    SearchTableModel* model() const { return searchModel; }
    // Number of line markers drawn now.
    int markerCount() const { return markers; }
    // The problem of the last redraw (a database that cannot be opened, a wavelength medium
    // that is neither air nor vacuum), empty when none.
    QString drawProblem() const { return problem; }

    // A new search (with wavelength clauses spanning the dataset's calibration when there
    // is one, as list wavelengths: in air for a vacuum dataset), as "Create new search"
    // offers it to ElementSearchClause.
    Search newSearch() const;
    void appendSearch(const Search& search);
    void replaceSearch(int row, const Search& search);
    void removeSearch(int row);
    void clearSearches();

public slots:
    void redraw();

private:
    // Whether the dataset's wavelengths are in vacuum; throws for a wrong medium.
    bool onVacuumScale() const;
    void createSearch();
    void editSearch(int row);
    void contextMenu(const QPoint& at);

    Matrix dataset;
    QString databaseName;
    QVector<Search> searchList;
    QVector<quint8> drawFlags;
    DIContainer* container;
    Charts::PaintingSurfaceContainer* surface;
    QTableView* view;
    SearchTableModel* searchModel;
    int markers = 0;
    QString problem;
};
