#pragma once

#include <QDialog>
#include <QWidget>
#include <vector>

#include "data/Matrix.h"
#include "data/MatrixRecalibration.h"
#include "data/MetadataTable.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class TableView;

namespace Charts {
class PaintingSurfaceContainer;
}

// The spectra of a dataset as lines beside a list of the spectra with check boxes: the
// checked ones are drawn. "Select first 10" and "Deselect all".
class SpectraPreview : public QWidget {
    Q_OBJECT
public:
    explicit SpectraPreview(QWidget* parent = nullptr);
    void setDataset(const Matrix& dataset);
    QList<int> checkedRows() const;
    void setChecked(int row, bool checked);
    Charts::PaintingSurfaceContainer* chart() const { return surface; }
    QTableWidget* list() const { return spectra; }

public slots:
    void selectFirst10();
    void deselectAll();

signals:
    void checkedChanged();

private:
    void redraw();

    Matrix data;
    Charts::PaintingSurfaceContainer* surface = nullptr;
    QTableWidget* spectra = nullptr;
    bool filling = false;
};

// The metadata editor of one dataset: its global metadata (read only), its per-spectrum
// metadata table (edited in a copy that reaches the dataset only on "Save"), a preview of
// its spectra and its wavelength recalibration with a live preview (written into the
// dataset's calibration row when applied, independently of "Save").
class DatasetEditor : public QDialog {
    Q_OBJECT
public:
    // Modes of "Type of recalibration:".
    enum Mode { Linear = 0, Manual = 1, FromFile = 2, Conversions = 3, Multiparametric = 5 };

    DatasetEditor(const Matrix& dataset, bool editable, QWidget* parent = nullptr);

    MetadataTable* editingTable() { return &editing; }
    TableView* tableView() const { return view; }
    QTabWidget* tabs() const { return tabWidget; }
    SpectraPreview* preview() const { return spectraPreview; }
    QPushButton* button(const QString& text) const;
    // Whether the table differs from the dataset's (edits that "Save" would write).
    bool hasUnsavedEdits() const;
    QMenu* contextMenu();
    QMenu* recalibrationContextMenu();

    // Recalibration controls and state.
    void setMode(Mode mode);
    Mode mode() const;
    QDoubleSpinBox* multiplierField() const { return multiplier; }
    QDoubleSpinBox* offsetField() const { return offset; }
    QComboBox* manualByField() const { return manualBy; }
    QDoubleSpinBox* deltaField() const { return delta; }
    QDoubleSpinBox* startField() const { return start; }
    QLabel* rangeWarning() const { return outOfRange; }
    QComboBox* conversionField() const { return conversion; }
    QTableWidget* pointTable() const { return points; }
    QComboBox* degreeField() const { return degree; }
    QLabel* coefficientsLabel() const { return coefficients; }
    QPushButton* applyButton() const { return apply; }
    const std::vector<float>& previewCalibration() const { return previewValues; }
    // Loads the calibration of another dataset ("From file"); shows an error and keeps
    // the preview when it does not fit.
    bool loadCalibrationFile(const QString& path);

public slots:
    void addColumn();
    void renameColumn();
    void removeColumns();
    void generateValues();
    void save();
    void recompute();
    void applyRecalibration();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    QWidget* buildGlobalTab();
    QWidget* buildTableTab();
    QWidget* buildRecalibrationTab();
    void updateButtons();
    void fitColumnWidths();
    void redrawRecalibration();
    void storeGeometry();
    QList<int> selectedColumns() const;

    Matrix dataset;
    bool editable;
    MetadataTable editing;
    MatrixRecalibration recalibration;
    std::vector<float> reference;  // the calibration the preview is compared with
    std::vector<float> fileValues;
    std::vector<float> previewValues;
    QTabWidget* tabWidget = nullptr;
    TableView* view = nullptr;
    SpectraPreview* spectraPreview = nullptr;
    QLabel* warning = nullptr;
    QList<QPushButton*> tableButtons;
    QPushButton* addColumnButton = nullptr;
    QPushButton* generateButton = nullptr;
    QPushButton* renameButton = nullptr;
    QPushButton* removeButton = nullptr;
    QSplitter* recalibrationSplitter = nullptr;
    QComboBox* modeChoice = nullptr;
    QStackedWidget* modePages = nullptr;
    QDoubleSpinBox* multiplier = nullptr;
    QDoubleSpinBox* offset = nullptr;
    QComboBox* manualBy = nullptr;
    QDoubleSpinBox* delta = nullptr;
    QDoubleSpinBox* start = nullptr;
    QLabel* outOfRange = nullptr;
    QLabel* filePath = nullptr;
    QComboBox* conversion = nullptr;
    QTableWidget* points = nullptr;
    QComboBox* degree = nullptr;
    QLabel* coefficients = nullptr;
    QPushButton* apply = nullptr;
    Charts::PaintingSurfaceContainer* recalibrationChart = nullptr;
    bool geometryStored = false;
};
