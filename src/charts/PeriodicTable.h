#pragma once

#include <QFont>
#include <QGraphicsObject>
#include <QGraphicsView>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QVector>

namespace Charts {

// One element a periodic table shows.
struct PeriodicCell {
    int atomicNumber = 0;
    QString symbol;
    QString name;
};

// One cell of the periodic table: grey, or light blue with a red frame when selected.
// The symbol is always drawn; the atomic number and the name only in cells larger than
// 30 x 30 pixels, and the name only where the table found room for every name (the full
// name is the tooltip in any case).
class PeriodicElement : public QGraphicsObject {
    Q_OBJECT
public:
    // A text the cell draws, in the font and box it is drawn in.
    struct Text {
        QString text;
        QFont font;
        QRectF box;
        int flags = 0;
    };

    PeriodicElement(const PeriodicCell& cell, QGraphicsItem* parent = nullptr);

    const PeriodicCell& cell() const { return data; }
    bool isChosen() const { return chosen; }
    void setChosen(bool value);
    // The cell's size and the pixel sizes of its texts (0: the text is not drawn).
    void setSize(const QSizeF& size, int symbolPixels, int namePixels);
    QVector<Text> texts() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void clicked(int atomicNumber);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    PeriodicCell data;
    QSizeF extent;
    int symbolPixels = 6;
    int namePixels = 0;
    bool chosen = false;
};

// A periodic table to pick elements from: the 18-column form by group and period, La to
// Yb in row 8 and Ac to No in row 9, Lu and Lr in group 3. Only the elements it is given
// get a cell. In single-selection mode a click selects one element; in multi-selection
// mode a click toggles it. Selections are kept in the order they were made.
class PeriodicTable : public QGraphicsView {
    Q_OBJECT
public:
    explicit PeriodicTable(const QVector<PeriodicCell>& elements, QWidget* parent = nullptr);

    // (column, row) of an atomic number 1..118, (0, 0) for others.
    static QPoint cellOf(int atomicNumber);
    // The cell in coordinates relative to the view's width and height.
    static QRectF relativeRect(int atomicNumber);

    void setMultiSelection(bool multi);
    bool multiSelection() const { return multi; }
    // Selects these elements (in this order) and no others; numbers without a cell are
    // passed over. In single-selection mode only the first is kept.
    void setSelectedElements(const QVector<int>& atomicNumbers);
    QVector<int> selectedElements() const { return selection; }
    void selectAll();
    // Wide enough for every element name at a legible size.
    QSize sizeHint() const override;
    void clearSelection();
    PeriodicElement* element(int atomicNumber) const;
    // Clicks the cell of an element as the user would.
    void toggle(int atomicNumber);

signals:
    void selectedChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCells();
    void markSelection();

    QVector<PeriodicElement*> cells;
    QVector<int> selection;
    bool multi = false;
};

}  // namespace Charts
