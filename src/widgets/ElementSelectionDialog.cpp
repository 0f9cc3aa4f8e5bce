#include "widgets/ElementSelectionDialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

QVector<Charts::PeriodicCell> elementTableCells() {
    QVector<Charts::PeriodicCell> cells;
    for (const Element* element : ElementTable::all())
        cells.append({element->atomicNumber, element->symbol, element->name});
    return cells;
}

ElementSelectionDialog::ElementSelectionDialog(const QVector<const Element*>& selected,
                                               QWidget* parent)
    : QDialog(parent), periodicTable(new Charts::PeriodicTable(elementTableCells(), this)) {
    setWindowTitle(QStringLiteral("Select elements"));
    setWindowIcon(QIcon(QStringLiteral(":/Asset/Image/favicon.ico")));
    periodicTable->setMultiSelection(true);
    QVector<int> numbers;
    for (const Element* element : selected)
        numbers.append(element->atomicNumber);
    periodicTable->setSelectedElements(numbers);

    auto* selectAll = new QPushButton(QStringLiteral("Select all"), this);
    auto* clear = new QPushButton(QStringLiteral("Clear selection"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    connect(selectAll, &QPushButton::clicked, periodicTable, &Charts::PeriodicTable::selectAll);
    connect(clear, &QPushButton::clicked, periodicTable, &Charts::PeriodicTable::clearSelection);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(selectAll);
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(periodicTable, 1);
    layout->addLayout(buttons);
    // Room for the element names (the table's hint) rather than a fixed size.
    resize(sizeHint().expandedTo(QSize(900, 560)));
}

QVector<const Element*> ElementSelectionDialog::selectedElements() const {
    QVector<const Element*> elements;
    for (int z : periodicTable->selectedElements())
        elements.append(&ElementTable::byNumber(z));
    return elements;
}

QPushButton* ElementSelectionDialog::button(const QString& text) const {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}
