#include "DatasetEditor.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "charts/ChartXY.h"
#include "charts/PaintingSurfaceContainer.h"
#include "charts/PlotLine.h"
#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "widgets/GenerateValues.h"
#include "widgets/TableView.h"

namespace {

QString valueText(const QVariant& value) {
    if (value.type() == QVariant::Map || value.type() == QVariant::List)
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    return value.toString();
}

// One spectrum as a line against `axis`.
Charts::PlotLine* spectrumLine(const Matrix& data, int row, const std::vector<float>& axis,
                               const QString& name, const QColor& color) {
    const quint64 n = std::min<quint64>(data->wavelengths(), axis.size());
    QVector<double> x(static_cast<int>(n));
    QVector<float> y(static_cast<int>(n));
    float* values = data->mapRow(0, quint64(row));
    for (quint64 i = 0; i < n; ++i) {
        x[int(i)] = axis[i];
        y[int(i)] = values[i];
    }
    data->unmap(values);
    auto* line = new Charts::PlotLine;
    line->setName(name);
    line->setColor(color);
    line->setData(x, y);
    return line;
}

std::vector<float> calibrationOf(const Matrix& data) {
    std::vector<float> axis(data->wavelengths());
    if (const float* values = data->calibration())
        std::copy(values, values + axis.size(), axis.begin());
    return axis;
}

const QColor lineColors[] = {QColor(31, 119, 180),  QColor(255, 127, 14),  QColor(44, 160, 44),
                             QColor(214, 39, 40),   QColor(148, 103, 189), QColor(140, 86, 75),
                             QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                             QColor(23, 190, 207)};

}  // namespace

SpectraPreview::SpectraPreview(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    auto* splitter = new QSplitter;
    splitter->setObjectName("CheckableLineChartWidget/Splitter");
    surface = new Charts::PaintingSurfaceContainer;
    surface->chart()->setAxisTitle(Charts::Axis::BOTTOM, tr("Wavelength [nm]"));
    surface->chart()->setAxisTitle(Charts::Axis::LEFT, tr("Intensity"));
    splitter->addWidget(surface);
    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    spectra = new QTableWidget;
    spectra->verticalHeader()->hide();
    spectra->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sideLayout->addWidget(spectra, 1);
    auto* first = new QPushButton(tr("Select first 10"));
    auto* none = new QPushButton(tr("Deselect all"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(first);
    buttons->addWidget(none);
    sideLayout->addLayout(buttons);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter);
    connect(first, &QPushButton::clicked, this, &SpectraPreview::selectFirst10);
    connect(none, &QPushButton::clicked, this, &SpectraPreview::deselectAll);
    connect(spectra, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!filling && item->column() == 0)
            redraw();
    });
}

void SpectraPreview::setDataset(const Matrix& dataset) {
    data = dataset;
    filling = true;
    MetadataTable* table = data->table();
    // The spectrum's number and its first metadata columns tell the spectra apart.
    const int shownColumns = std::min(3, table->columnCount());
    const int rows = int(std::min<quint64>(data->samples(), 1000000));
    spectra->clear();
    spectra->setColumnCount(1 + shownColumns);
    QStringList headers{tr("Spectrum")};
    for (int c = 0; c < shownColumns; ++c)
        headers << table->headerData(c, Qt::Horizontal).toString();
    spectra->setHorizontalHeaderLabels(headers);
    spectra->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        auto* item = new QTableWidgetItem(QString::number(r + 1));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(r == 0 ? Qt::Checked : Qt::Unchecked);
        spectra->setItem(r, 0, item);
        for (int c = 0; c < shownColumns; ++c)
            spectra->setItem(r, 1 + c,
                             new QTableWidgetItem(MetadataTable::displayText(table->value(r, c))));
    }
    spectra->resizeColumnsToContents();
    filling = false;
    redraw();
}

QList<int> SpectraPreview::checkedRows() const {
    QList<int> rows;
    for (int r = 0; r < spectra->rowCount(); ++r)
        if (spectra->item(r, 0)->checkState() == Qt::Checked)
            rows << r;
    return rows;
}

void SpectraPreview::setChecked(int row, bool checked) {
    if (row >= 0 && row < spectra->rowCount())
        spectra->item(row, 0)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void SpectraPreview::selectFirst10() {
    filling = true;
    for (int r = 0; r < spectra->rowCount(); ++r)
        spectra->item(r, 0)->setCheckState(r < 10 ? Qt::Checked : Qt::Unchecked);
    filling = false;
    redraw();
}

void SpectraPreview::deselectAll() {
    filling = true;
    for (int r = 0; r < spectra->rowCount(); ++r)
        spectra->item(r, 0)->setCheckState(Qt::Unchecked);
    filling = false;
    redraw();
}

void SpectraPreview::redraw() {
    Charts::ChartXY* chart = surface->chart();
    chart->clearPlots();
    if (data.isNull() || data->wavelengths() == 0)
        return;
    const std::vector<float> axis = calibrationOf(data);
    int k = 0;
    for (int row : checkedRows())
        chart->addPlot(
            spectrumLine(data, row, axis, tr("Spectrum %1").arg(row + 1), lineColors[k++ % 10]),
            Charts::Axis::LEFT, Charts::Axis::BOTTOM);
    chart->autoscale();
    emit checkedChanged();
}

DatasetEditor::DatasetEditor(const Matrix& dataset, bool editable, QWidget* parent)
    : QDialog(parent), dataset(dataset), editable(editable), recalibration(dataset) {
    setWindowTitle(tr("Metadata editor"));
    resize(1000, 700);
    reference = calibrationOf(dataset);
    previewValues = reference;
    auto* layout = new QVBoxLayout(this);
    tabWidget = new QTabWidget;
    tabWidget->addTab(buildGlobalTab(), tr("Global metadata"));
    tabWidget->addTab(buildTableTab(), tr("Data metadata"));
    spectraPreview = new SpectraPreview;
    tabWidget->addTab(spectraPreview, tr("Spectra preview"));
    tabWidget->addTab(buildRecalibrationTab(), tr("Recalibration"));
    layout->addWidget(tabWidget);
    tabWidget->setCurrentIndex(0);
    spectraPreview->setDataset(dataset);
    connect(spectraPreview, &SpectraPreview::checkedChanged, this,
            &DatasetEditor::redrawRecalibration);
    outOfRange->hide();
    if (editable) {
        setMode(Linear);
        recompute();
        apply->setEnabled(false);
    } else {
        tabWidget->setTabEnabled(3, false);
    }
    redrawRecalibration();
}

QWidget* DatasetEditor::buildGlobalTab() {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* form = new QFormLayout(body);
    const QVariantMap& global = dataset->metadata();
    for (auto it = global.cbegin(); it != global.cend(); ++it) {
        if (it.key() == QLatin1String("data"))
            continue;
        auto* value = new QLabel(valueText(it.value()));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
        form->addRow(new QLabel(it.key()), value);
    }
    scroll->setWidget(body);
    return scroll;
}

QWidget* DatasetEditor::buildTableTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    warning =
        new QLabel(tr("This dataset can not be modified here: it is open read-only (for example a "
                      "result in the cache)."));
    warning->setStyleSheet("color: #a05a00");
    warning->setWordWrap(true);
    warning->setVisible(!editable);
    layout->addWidget(warning);
    editing.assign(*dataset->table());
    editing.setEditable(editable);
    view = new TableView;
    view->setModel(&editing);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = contextMenu();
        menu->exec(view->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    layout->addWidget(view, 1);
    auto* buttons = new QHBoxLayout;
    auto make = [&](const QString& text, auto slot) {
        auto* button = new QPushButton(text);
        button->setObjectName(text);
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
        tableButtons << button;
        button->setEnabled(editable);
        return button;
    };
    addColumnButton = make(tr("Add column"), &DatasetEditor::addColumn);
    generateButton = make(tr("Generate values"), &DatasetEditor::generateValues);
    renameButton = make(tr("Rename column"), &DatasetEditor::renameColumn);
    removeButton = make(tr("Remove columns"), &DatasetEditor::removeColumns);
    buttons->addStretch(1);
    make(tr("Save"), &DatasetEditor::save);
    make(tr("Cancel"), &DatasetEditor::reject);
    layout->addLayout(buttons);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DatasetEditor::updateButtons);
    updateButtons();
    fitColumnWidths();
    return page;
}

QPushButton* DatasetEditor::button(const QString& text) const {
    for (QPushButton* b : tableButtons)
        if (b->text() == text)
            return b;
    return nullptr;
}

void DatasetEditor::fitColumnWidths() {
    const QFontMetrics metrics(view->font());
    for (int c = 0; c < editing.columnCount(); ++c) {
        int width = metrics.horizontalAdvance(editing.headerData(c, Qt::Horizontal).toString());
        for (int r = 0; r < std::min(50, editing.rowCount()); ++r)
            width = std::max(
                width, metrics.horizontalAdvance(editing.data(editing.index(r, c)).toString()));
        view->setColumnWidth(c, width + 25);
    }
}

QList<int> DatasetEditor::selectedColumns() const {
    QList<int> columns;
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
        if (!columns.contains(index.column()))
            columns << index.column();
    std::sort(columns.begin(), columns.end());
    return columns;
}

void DatasetEditor::updateButtons() {
    const int count = selectedColumns().size();
    removeButton->setEnabled(editable && count >= 1);
    renameButton->setEnabled(editable && count == 1);
    generateButton->setEnabled(editable && count == 1);
}

QMenu* DatasetEditor::contextMenu() {
    auto* menu = new QMenu(tr("Metadata context table"), this);
    QAction* copy = menu->addAction(tr("Copy"), view, &TableView::copy);
    copy->setShortcut(QKeySequence::Copy);
    if (editable) {
        QAction* paste = menu->addAction(tr("Paste"), view, &TableView::paste);
        paste->setShortcut(QKeySequence::Paste);
    }
    return menu;
}

void DatasetEditor::addColumn() {
    const QString name = QInputDialog::getText(this, tr("Enter name"), tr("Column name"));
    if (!name.isEmpty())
        editing.addColumn(name);
}

void DatasetEditor::renameColumn() {
    const int column = view->currentIndex().column();
    if (column < 0)
        return;
    view->selectColumn(column);
    QString name = QInputDialog::getText(this, tr("Enter new name"), tr("New column name"));
    // Column names never hold the rule separators; a second column of the same name would
    // make one of them unreachable by name.
    name.remove(QLatin1Char(':'));
    name.remove(QLatin1Char(';'));
    if (name.isEmpty() || name == editing.headerData(column, Qt::Horizontal).toString())
        return;
    if (editing.hasColumn(name)) {
        QMessageBox::warning(this, tr("Rename column"),
                             tr("A column named \"%1\" exists already.").arg(name));
        return;
    }
    editing.setHeaderData(column, Qt::Horizontal, name, Qt::EditRole);
    emit editing.headerDataChanged(Qt::Horizontal, column, column);
}

void DatasetEditor::removeColumns() {
    const QList<int> columns = selectedColumns();
    if (columns.isEmpty())
        return;
    QStringList names;
    for (int c : columns)
        names << editing.headerData(c, Qt::Horizontal).toString();
    if (QMessageBox::question(this, tr("Confirm removal"),
                              tr("Do you really want to remove columns: %1?").arg(names.join(", ")),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    for (int i = columns.size() - 1; i >= 0; --i)
        editing.removeColumns(columns[i], 1);
}

void DatasetEditor::generateValues() {
    ::generateValues(&editing, view->selectionModel()->selectedIndexes(), this);
}

void DatasetEditor::save() {
    dataset->table()->assign(editing);
    try {
        dataset->flush();
    } catch (const std::exception& e) {
        QMessageBox::critical(
            this, tr("Save"),
            tr("Can not write %1: %2").arg(dataset->metaFileName(), QString::fromUtf8(e.what())));
        return;
    }
    accept();
}

QWidget* DatasetEditor::buildRecalibrationTab() {
    recalibrationSplitter = new QSplitter;
    auto* controls = new QWidget;
    auto* form = new QFormLayout(controls);
    modeChoice = new QComboBox;
    form->addRow(tr("Type of recalibration:"), modeChoice);
    modePages = new QStackedWidget;
    form->addRow(modePages);

    auto spin = [this](int decimals, double low, double high, double step, double value,
                       const QString& suffix) {
        auto* box = new QDoubleSpinBox;
        box->setDecimals(decimals);
        box->setRange(low, high);
        box->setSingleStep(step);
        box->setValue(value);
        box->setSuffix(suffix);
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &DatasetEditor::recompute);
        return box;
    };
    // Linear
    auto* linearPage = new QWidget;
    auto* linearForm = new QFormLayout(linearPage);
    multiplier = spin(5, 1e-5, 100000, 0.01, 1.0, QString());
    offset = spin(4, -999.99, 999.99, 0.01, 0.0, " nm");
    linearForm->addRow(tr("Multiplier:"), multiplier);
    linearForm->addRow(tr("Offset:"), offset);
    modePages->addWidget(linearPage);
    // Multiparametric
    auto* fitPage = new QWidget;
    auto* fitLayout = new QVBoxLayout(fitPage);
    points = new QTableWidget(0, 2);
    points->setHorizontalHeaderLabels({tr("Current value"), tr("Wanted value")});
    points->horizontalHeader()->setStretchLastSection(true);
    points->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(points, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = recalibrationContextMenu();
        menu->exec(points->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    connect(points, &QTableWidget::cellChanged, this, &DatasetEditor::recompute);
    fitLayout->addWidget(points, 1);
    auto* rowButtons = new QHBoxLayout;
    auto* addRow = new QPushButton(tr("Add row"));
    auto* deleteRow = new QPushButton(tr("Delete row"));
    rowButtons->addWidget(addRow);
    rowButtons->addWidget(deleteRow);
    fitLayout->addLayout(rowButtons);
    connect(addRow, &QPushButton::clicked, this, [this] { points->insertRow(points->rowCount()); });
    connect(deleteRow, &QPushButton::clicked, this, [this] {
        if (points->currentRow() >= 0) {
            points->removeRow(points->currentRow());
            recompute();
        }
    });
    auto* degreeRow = new QHBoxLayout;
    degreeRow->addWidget(new QLabel(tr("Degree: ")));
    degree = new QComboBox;
    degree->addItem(tr("Linear"), 1);
    degree->addItem(tr("Quadratic"), 2);
    degree->addItem(tr("Cubic"), 3);
    connect(degree, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DatasetEditor::recompute);
    degreeRow->addWidget(degree, 1);
    fitLayout->addLayout(degreeRow);
    auto* coefficientRow = new QHBoxLayout;
    coefficientRow->addWidget(new QLabel(tr("Coefficients: ")));
    coefficients = new QLabel;
    coefficients->setTextInteractionFlags(Qt::TextSelectableByMouse);
    coefficientRow->addWidget(coefficients, 1);
    fitLayout->addLayout(coefficientRow);
    modePages->addWidget(fitPage);
    // Manual
    auto* manualPage = new QWidget;
    auto* manualForm = new QFormLayout(manualPage);
    manualBy = new QComboBox;
    manualBy->addItem(tr("Starting wavelength"), 0);
    manualBy->addItem(tr("Central wavelength"), 1);
    connect(manualBy, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DatasetEditor::recompute);
    delta = spin(5, 1e-5, 1e6, 0.01, 1e-5, " nm");
    start = spin(4, -9999.99, 9999.99, 0.01, 0.0, " nm");
    start->setMinimum(0);
    outOfRange = new QLabel(tr("Caution! Values out of range"));
    outOfRange->setStyleSheet("color: red");
    manualForm->addRow(tr("Recalibrate by:"), manualBy);
    manualForm->addRow(tr("Delta:"), delta);
    manualForm->addRow(tr("Starting wavelength:"), start);
    manualForm->addRow(outOfRange);
    modePages->addWidget(manualPage);
    // From file
    auto* filePage = new QWidget;
    auto* fileForm = new QVBoxLayout(filePage);
    auto* load = new QPushButton(tr("Load file..."));
    filePath = new QLabel;
    filePath->setWordWrap(true);
    fileForm->addWidget(load);
    fileForm->addWidget(filePath);
    fileForm->addStretch(1);
    connect(load, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, tr("Import recalibration file"), QString(), "*.qvi");
        if (!path.isEmpty())
            loadCalibrationFile(path);
    });
    modePages->addWidget(filePage);
    // Standard conversions
    auto* conversionPage = new QWidget;
    auto* conversionForm = new QFormLayout(conversionPage);
    conversion = new QComboBox;
    conversion->addItem(tr("m (meter)"), 0);
    conversion->addItem(QString::fromUtf8("\u00c5 (\u00e5ngstr\u00f6m)"), 1);
    conversion->addItem(QString::fromUtf8("cm\u207b\u00b9 (wavenumber)"), 2);
    connect(conversion, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DatasetEditor::recompute);
    conversionForm->addRow(tr("Convert from:"), conversion);
    modePages->addWidget(conversionPage);

    apply = new QPushButton(tr("Apply recalibration"));
    apply->setEnabled(false);
    connect(apply, &QPushButton::clicked, this, &DatasetEditor::applyRecalibration);
    form->addRow(apply);

    recalibrationChart = new Charts::PaintingSurfaceContainer;
    recalibrationChart->chart()->setAxisTitle(Charts::Axis::BOTTOM, tr("Wavelength [nm]"));
    recalibrationChart->chart()->setAxisTitle(Charts::Axis::LEFT, tr("Intensity"));
    recalibrationSplitter->addWidget(controls);
    recalibrationSplitter->addWidget(recalibrationChart);
    recalibrationSplitter->setStretchFactor(1, 1);
    if (editable) {
        // Pages in the order of the stack; the choice lists them in its own order.
        const QList<QPair<QString, int>> modes = {{tr("Linear"), Linear},
                                                  {tr("Multiparametric"), Multiparametric},
                                                  {tr("Manual"), Manual},
                                                  {tr("From file"), FromFile},
                                                  {tr("Standard conversions"), Conversions}};
        for (const auto& m : modes)
            modeChoice->addItem(m.first, m.second);
        connect(modeChoice, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
            modePages->setCurrentIndex(modeChoice->currentIndex());
            recompute();
        });
    }
    return recalibrationSplitter;
}

void DatasetEditor::setMode(Mode mode) {
    const int index = modeChoice->findData(int(mode));
    if (index >= 0)
        modeChoice->setCurrentIndex(index);
    modePages->setCurrentIndex(std::max(0, index));
}

DatasetEditor::Mode DatasetEditor::mode() const {
    return Mode(modeChoice->currentData().toInt());
}

QMenu* DatasetEditor::recalibrationContextMenu() {
    auto* menu = new QMenu(tr("Recalib table context menu"), this);
    menu->addAction(tr("Delete"), this, [this] {
        QList<int> rows;
        for (const QModelIndex& index : points->selectionModel()->selectedIndexes())
            if (!rows.contains(index.row()))
                rows << index.row();
        std::sort(rows.begin(), rows.end());
        for (int i = rows.size() - 1; i >= 0; --i)
            points->removeRow(rows[i]);
        recompute();
    });
    return menu;
}

bool DatasetEditor::loadCalibrationFile(const QString& path) {
    filePath->setText(path);
    try {
        Matrix other = DataFile::open(path, DataFile::Read);
        const std::vector<float> values = calibrationOf(other);
        if (values.size() != dataset->wavelengths())
            throw CommonException(tr("Compatible calibration from file is not loaded."));
        fileValues = values;
    } catch (const std::exception& e) {
        fileValues.clear();
        QMessageBox::critical(this, tr("From file"), QString::fromUtf8(e.what()));
        return false;
    }
    recompute();
    return true;
}

void DatasetEditor::recompute() {
    if (!editable || !modeChoice || modeChoice->count() == 0)
        return;
    std::vector<float> result;
    try {
        switch (mode()) {
            case Linear:
                result = recalibration.linear(multiplier->value(), offset->value());
                break;
            case Manual: {
                double first = start->value();
                if (manualBy->currentData().toInt() == 1)
                    first =
                        recalibration::centralStart(dataset->wavelengths(), first, delta->value());
                const bool negative = first < 0;
                outOfRange->setVisible(negative);
                start->setStyleSheet(negative ? "color: red" : QString());
                result = recalibration.manual(delta->value(), first);
                break;
            }
            case FromFile:
                if (fileValues.empty())
                    return;
                result = recalibration.given(fileValues);
                break;
            case Conversions: {
                const int from = conversion->currentData().toInt();
                result = from == 0   ? recalibration.fromMeters()
                         : from == 1 ? recalibration.fromAngstrom()
                                     : recalibration.fromWavenumbers();
                break;
            }
            case Multiparametric: {
                std::vector<double> x, y;
                for (int r = 0; r < points->rowCount(); ++r) {
                    QTableWidgetItem* a = points->item(r, 0);
                    QTableWidgetItem* b = points->item(r, 1);
                    bool okA = false, okB = false;
                    const double va = a ? a->text().toDouble(&okA) : 0;
                    const double vb = b ? b->text().toDouble(&okB) : 0;
                    if (okA && okB) {
                        x.push_back(va);
                        y.push_back(vb);
                    }
                }
                const int wanted = degree->currentData().toInt();
                if (int(x.size()) < wanted + 1) {
                    coefficients->setText(tr("(%1 points or more needed)").arg(wanted + 1));
                    return;
                }
                const std::vector<double> c = recalibration::fitPolynomial(x, y, wanted);
                coefficients->setText(recalibration::coefficientText(c));
                result = recalibration::applyFit(recalibration.current(), c);
                if (result.empty())
                    return;
                result = recalibration.given(result);
                break;
            }
        }
    } catch (const std::exception& e) {
        QMessageBox::warning(this, tr("Recalibration"), QString::fromUtf8(e.what()));
        return;
    }
    previewValues = result;
    apply->setEnabled(true);
    redrawRecalibration();
}

void DatasetEditor::applyRecalibration() {
    try {
        recalibration.given(previewValues);
        recalibration.start();
        dataset->sync();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, tr("Recalibration"), QString::fromUtf8(e.what()));
        return;
    }
    reference = calibrationOf(dataset);
    {
        const QSignalBlocker blockMultiplier(multiplier), blockOffset(offset);
        multiplier->setValue(1.0);
        offset->setValue(0.0);
    }
    setMode(Linear);
    recompute();
    spectraPreview->setDataset(dataset);
}

void DatasetEditor::redrawRecalibration() {
    if (!recalibrationChart)
        return;
    Charts::ChartXY* chart = recalibrationChart->chart();
    chart->clearPlots();
    if (dataset->wavelengths() == 0 || dataset->samples() == 0)
        return;
    QList<int> rows = spectraPreview ? spectraPreview->checkedRows() : QList<int>();
    if (rows.isEmpty())
        rows << 0;
    for (int row : rows.mid(0, 5)) {
        chart->addPlot(
            spectrumLine(dataset, row, reference, tr("Old spectrum"), QColor(150, 150, 150)),
            Charts::Axis::LEFT, Charts::Axis::BOTTOM);
        chart->addPlot(
            spectrumLine(dataset, row, previewValues, tr("New spectrum"), QColor(214, 39, 40)),
            Charts::Axis::LEFT, Charts::Axis::BOTTOM);
    }
    chart->autoscale();
}

void DatasetEditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QSettings settings;
    if (settings.contains("MetadataEditor/Geometry"))
        restoreGeometry(settings.value("MetadataEditor/Geometry").toByteArray());
    if (settings.contains("MetadataEditor/RecalibrationSplitter"))
        recalibrationSplitter->restoreState(
            settings.value("MetadataEditor/RecalibrationSplitter").toByteArray());
    geometryStored = false;
}

void DatasetEditor::storeGeometry() {
    if (geometryStored || !isVisible())
        return;
    geometryStored = true;
    QSettings settings;
    settings.setValue("MetadataEditor/Geometry", saveGeometry());
    settings.setValue("MetadataEditor/RecalibrationSplitter", recalibrationSplitter->saveState());
}

bool DatasetEditor::hasUnsavedEdits() const {
    if (!editable || !dataset)
        return false;
    const MetadataTable* stored = dataset->table();
    if (editing.columns() != stored->columns() || editing.rowCount() != stored->rowCount())
        return true;
    for (int row = 0; row < editing.rowCount(); ++row)
        if (editing.rowCells(row) != stored->rowCells(row))
            return true;
    return false;
}

void DatasetEditor::closeEvent(QCloseEvent* event) {
    // "Save" and "Cancel" sit on one tab: a close from another one must not lose edits
    // without a word.
    if (hasUnsavedEdits()) {
        const auto answer = QMessageBox::question(
            this, tr("Metadata editor"),
            tr("The metadata table of %1 has changes that are not saved. Save them?")
                .arg(QFileInfo(dataset->metaFileName()).fileName()),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Cancel) {
            event->ignore();
            return;
        }
        if (answer == QMessageBox::Save) {
            save();
            if (result() != QDialog::Accepted) {
                event->ignore();  // the write failed and was reported
                return;
            }
            storeGeometry();
            event->accept();
            return;
        }
    }
    storeGeometry();
    QDialog::closeEvent(event);
}

void DatasetEditor::done(int result) {
    storeGeometry();
    QDialog::done(result);
}
