#pragma once

#include <QTableView>

class QMimeData;

// A table view with spreadsheet-style copy and paste of the selected cells, through the
// clipboard formats "application/x-table-data" (cells only), text (with a header row when
// more than one cell is copied) and HTML (for spreadsheet programs). Works on any model
// through headerData, data, setData, rowCount, columnCount, index and insertRow.
class TableView : public QTableView {
    Q_OBJECT
public:
    static constexpr const char* tableMimeType = "application/x-table-data";

    explicit TableView(QWidget* parent = nullptr);

    // The three forms of the selected cells (null when nothing is selected).
    QMimeData* selectionMimeData() const;

public slots:
    // Puts the selected cells on the application clipboard.
    void copy();
    // Writes the clipboard's cells from the first selected cell on; refuses (with a
    // message box) text whose lines hold different numbers of cells.
    void paste();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
