#include "widgets/IdentifyEditor.h"

#include <QBrush>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <stdexcept>

#include "charts/ChartXY.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotLine.h"
#include "charts/PlotVerticalLine.h"
#include "data/DataFile.h"
#include "data/RowView.h"
#include "data/WavelengthMedium.h"
#include "database/Database.h"
#include "database/SearchTableModel.h"
#include "widgets/ElementSearchClause.h"

namespace {
// Spectrum colours, in the order of the charts' named palette.
QColor spectrumColor(int i) {
    static const QColor colors[] = {Qt::black,       Qt::red,       Qt::green,      Qt::blue,
                                    Qt::cyan,        Qt::magenta,   Qt::darkYellow, Qt::gray,
                                    Qt::darkRed,     Qt::darkGreen, Qt::darkBlue,   Qt::darkCyan,
                                    Qt::darkMagenta, Qt::darkGray,  Qt::lightGray};
    return colors[i % int(sizeof(colors) / sizeof(colors[0]))];
}
}  // namespace

IdentifyEditor::IdentifyEditor(const Matrix& dataset, const QString& database,
                               const QVector<Search>& searches, const QVector<quint8>& draws,
                               DIContainer* container, QWidget* parent)
    : QDialog(parent),
      dataset(dataset),
      databaseName(database),
      searchList(searches),
      drawFlags(draws),
      container(container),
      surface(new Charts::PaintingSurfaceContainer(this)),
      view(new QTableView(this)),
      searchModel(new SearchTableModel(this)) {
    setWindowTitle(QStringLiteral("Identify by search editor"));
    drawFlags.resize(searchList.size());
    surface->setDependencyInjector(container);
    chart()->setAxisTitle(Charts::Axis::BOTTOM, QStringLiteral("Wavelength [nm]"));
    chart()->setAxisTitle(Charts::Axis::LEFT, QStringLiteral("Amplitude"));

    searchModel->attach(&searchList, &drawFlags);
    view->setModel(searchModel);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->horizontalHeader()->setStretchLastSection(true);

    auto* create = new QPushButton(QStringLiteral("Create new search"), this);
    auto* edit = new QPushButton(QStringLiteral("Edit search"), this);
    auto* remove = new QPushButton(QStringLiteral("Remove search"), this);
    auto* clear = new QPushButton(QStringLiteral("Clear searches"), this);
    auto* side = new QWidget(this);
    auto* sideLayout = new QVBoxLayout(side);
    auto* sideButtons = new QHBoxLayout;
    for (QPushButton* b : {create, edit, remove, clear})
        sideButtons->addWidget(b);
    sideLayout->addLayout(sideButtons);
    sideLayout->addWidget(view);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(surface);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({900, 300});
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(create, &QPushButton::clicked, this, &IdentifyEditor::createSearch);
    connect(edit, &QPushButton::clicked, this, [this] {
        editSearch(view->currentIndex().isValid() ? view->currentIndex().row() : -1);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (view->currentIndex().isValid())
            removeSearch(view->currentIndex().row());
    });
    connect(clear, &QPushButton::clicked, this, &IdentifyEditor::clearSearches);
    connect(view, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { editSearch(index.row()); });
    connect(view, &QWidget::customContextMenuRequested, this, &IdentifyEditor::contextMenu);
    connect(searchModel, &SearchTableModel::selectedChanged, this, &IdentifyEditor::redraw);
    resize(1200, 650);
    redraw();
}

Charts::ChartXY* IdentifyEditor::chart() const {
    return surface->chart();
}

QVector<quint8> IdentifyEditor::draws() const {
    return drawFlags;
}

bool IdentifyEditor::onVacuumScale() const {
    return !dataset.isNull() &&
           wavelengthMedium::ofDataset(dataset->metadata(), dataset->metaFileName()) ==
               kernels::WavelengthMedium::Vacuum;
}

Search IdentifyEditor::newSearch() const {
    Search search;
    if (!dataset.isNull() && dataset->wavelengths() > 0) {
        const float* calibration = dataset->calibration();
        if (calibration) {
            // The clauses compare list wavelengths: the bounds of a vacuum axis in air.
            double first = calibration[0];
            double last = calibration[dataset->wavelengths() - 1];
            bool vacuum = false;
            try {
                vacuum = onVacuumScale();
            } catch (const std::runtime_error&) {
                // the redraw shows the problem; the list's scale is the guess meanwhile
            }
            if (vacuum) {
                first = kernels::vacuumToAir(first);
                last = kernels::vacuumToAir(last);
            }
            search.setClauses({SearchClause(3, QStringLiteral(">"), first),
                               SearchClause(3, QStringLiteral("<"), last)});
        }
    }
    return search;
}

void IdentifyEditor::appendSearch(const Search& search) {
    searchModel->appendSearch(search, true);
    redraw();
}

void IdentifyEditor::replaceSearch(int row, const Search& search) {
    if (row < 0 || row >= searchList.size())
        return;
    searchModel->replaceSearch(row, search);
    redraw();
}

void IdentifyEditor::removeSearch(int row) {
    if (row < 0 || row >= searchList.size())
        return;
    searchModel->removeRows(row, 1);
    redraw();
}

void IdentifyEditor::clearSearches() {
    searchModel->clear();
    redraw();
}

void IdentifyEditor::createSearch() {
    ElementSearchClause dialog(databaseName, newSearch(), this);
    if (dialog.exec() == QDialog::Accepted)
        appendSearch(dialog.search());
}

void IdentifyEditor::editSearch(int row) {
    if (row < 0 || row >= searchList.size())
        return;
    ElementSearchClause dialog(databaseName, searchList[row], this);
    if (dialog.exec() == QDialog::Accepted)
        replaceSearch(row, dialog.search());
}

void IdentifyEditor::contextMenu(const QPoint& at) {
    QMenu menu(QStringLiteral("Search context menu"), this);
    const QModelIndex under = view->indexAt(at);
    QAction* edit = menu.addAction(QStringLiteral("Edit search"));
    QAction* remove = menu.addAction(QStringLiteral("Remove search"));
    edit->setEnabled(under.isValid());
    remove->setEnabled(under.isValid());
    QAction* add = menu.addAction(QStringLiteral("Add new search"));
    QAction* clear = menu.addAction(QStringLiteral("Clear all searches"));
    QAction* chosen = menu.exec(view->viewport()->mapToGlobal(at));
    if (chosen == edit)
        editSearch(under.row());
    else if (chosen == remove)
        removeSearch(under.row());
    else if (chosen == add)
        createSearch();
    else if (chosen == clear)
        clearSearches();
}

void IdentifyEditor::redraw() {
    Charts::ChartXY* c = chart();
    c->clearPlots();
    markers = 0;
    problem.clear();
    if (!dataset.isNull() && dataset->wavelengths() > 0) {
        const quint64 width = dataset->wavelengths();
        const float* calibration = dataset->calibration();
        if (calibration) {
            const QVector<double> x(calibration, calibration + width);
            for (quint64 r = 0; r < dataset->samples(); ++r) {
                const RowView row(dataset, r);
                auto* line = new Charts::PlotLine;
                line->setData(x, QVector<float>(row.values, row.values + width));
                line->setColor(spectrumColor(int(r)));
                line->setName(QStringLiteral("Spectrum %1").arg(r + 1));
                c->addPlot(line, Charts::Axis::LEFT, Charts::Axis::BOTTOM);
            }
        }
    }
    bool vacuum = false;
    try {
        vacuum = onVacuumScale();
    } catch (const std::runtime_error& e) {
        problem = QString::fromUtf8(e.what());
    }
    for (int s = 0; s < searchList.size(); ++s) {
        if (s >= drawFlags.size() || !drawFlags[s])
            continue;
        QVector<EmissionLine> lines;
        try {
            lines = Database::chosen(databaseName).find(searchList[s], 0);
        } catch (const std::runtime_error& e) {
            problem = QString::fromUtf8(e.what());
            break;
        }
        const QColor color = searchModel->index(s, SearchTableModel::DrawColumn)
                                 .data(Qt::BackgroundRole)
                                 .value<QBrush>()
                                 .color();
        auto* marks = new Charts::PlotVerticalLine;
        marks->setName(searchList[s].customName());
        marks->setColor(color);
        for (const EmissionLine& line : lines) {
            marks->addLine(vacuum ? kernels::listLineToVacuum(line.wavelength) : line.wavelength,
                           ionizationLabel(*line.element, line.ionization));
            ++markers;
        }
        c->addPlot(marks, Charts::Axis::LEFT, Charts::Axis::BOTTOM);
    }
    c->autoscale();
}
