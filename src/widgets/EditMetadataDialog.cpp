#include "widgets/EditMetadataDialog.h"

#include <QHBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QIcon>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "data/DataFile.h"
#include "widgets/ComboBoxDelegate.h"
#include "widgets/TableView.h"

EditMetadataDialog::EditMetadataDialog(const QString& text, const Matrix& data,
                                       const MatrixHeader& header,
                                       std::function<void(const QString&)> store, QWidget* parent)
    : QDialog(parent), store(std::move(store)) {
    setWindowTitle(QStringLiteral("Edit metadata"));
    setWindowIcon(QIcon(QStringLiteral(":/Asset/Image/favicon.ico")));
    resize(800, 600);
    parseEditRules(rules, text);

    tableView = new TableView(this);
    tableView->setObjectName(QStringLiteral("rules"));
    tableView->setModel(&rules);
    tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    tableView->setItemDelegateForColumn(1, new ComboBoxDelegate(editOperations(), false, this));
    if (!data.isNull())
        tableView->setItemDelegateForColumn(
            0, new ComboBoxDelegate(data->table()->columns(), true, this));
    else if (!header.isNull())
        tableView->setItemDelegateForColumn(
            0, new ComboBoxDelegate(header->table.columns(), true, this));

    auto button = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    QPushButton* addRuleButton = button(QStringLiteral("Add rule"), "addRule");
    removeRuleButton = button(QStringLiteral("Remove rule"), "removeRule");
    QPushButton* addColumnButton = button(QStringLiteral("Add column"), "addColumn");
    renameColumnButton = button(QStringLiteral("Rename column"), "renameColumn");
    removeColumnButton = button(QStringLiteral("Remove column"), "removeColumn");
    QPushButton* cancel = button(QStringLiteral("Cancel"), "cancel");
    QPushButton* saveButton = button(QStringLiteral("Save"), "save");
    connect(addRuleButton, &QPushButton::clicked, this, &EditMetadataDialog::addRule);
    connect(removeRuleButton, &QPushButton::clicked, this, &EditMetadataDialog::removeRule);
    connect(addColumnButton, &QPushButton::clicked, this, &EditMetadataDialog::addColumn);
    connect(renameColumnButton, &QPushButton::clicked, this, &EditMetadataDialog::renameColumn);
    connect(removeColumnButton, &QPushButton::clicked, this, &EditMetadataDialog::removeColumn);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &EditMetadataDialog::save);
    connect(tableView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &EditMetadataDialog::updateButtons);
    connect(&rules, &QAbstractItemModel::columnsRemoved, this, &EditMetadataDialog::updateButtons);
    // Headers are whole words ("Condition column"): no column narrower than its title.
    const auto fitHeaders = [this] {
        QHeaderView* top = tableView->horizontalHeader();
        const QFontMetrics metrics(top->font());
        for (int column = 0; column < rules.columnCount(); ++column) {
            const QString title = rules.headerData(column, Qt::Horizontal).toString();
            const int wanted =
                metrics.horizontalAdvance(title) +
                2 * top->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, top) +
                top->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, top);
            if (top->sectionSize(column) < wanted)
                top->resizeSection(column, wanted);
        }
    };
    fitHeaders();
    connect(&rules, &QAbstractItemModel::columnsInserted, this, fitHeaders, Qt::QueuedConnection);
    connect(&rules, &QAbstractItemModel::headerDataChanged, this, fitHeaders, Qt::QueuedConnection);
    connect(&rules, &QAbstractItemModel::rowsRemoved, this, &EditMetadataDialog::updateButtons);
    connect(tableView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (QMenu* menu = contextMenu(p)) {
            menu->exec(tableView->viewport()->mapToGlobal(p));
            menu->deleteLater();
        }
    });

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b :
         {addRuleButton, removeRuleButton, addColumnButton, renameColumnButton, removeColumnButton})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tableView);
    layout->addLayout(buttons);
    updateButtons();
}

QMenu* EditMetadataDialog::contextMenu(const QPoint& position) {
    const QModelIndex index = tableView->indexAt(position);
    if (!index.isValid())
        return nullptr;
    auto* menu = new QMenu(QStringLiteral("Metadata context menu"), this);
    const QPersistentModelIndex row(index);
    menu->addAction(QStringLiteral("Remove rule"), this, [this, row] {
        if (row.isValid())
            rules.removeRows(row.row(), 1);
    });
    return menu;
}

void EditMetadataDialog::addRule() {
    rules.insertRows(rules.rowCount(), 1);
}

void EditMetadataDialog::removeRule() {
    const QModelIndex current = tableView->currentIndex();
    if (current.isValid())
        rules.removeRows(current.row(), 1);
}

int EditMetadataDialog::currentTargetColumn() const {
    const QModelIndex current = tableView->currentIndex();
    return current.isValid() && current.column() >= EditTable::conditionColumns ? current.column()
                                                                                : -1;
}

QString EditMetadataDialog::checkedName(const QString& raw, int renamed) {
    QString name = raw.trimmed();
    // As the dataset stores column names.
    name.remove(QLatin1Char(':'));
    name.remove(QLatin1Char(';'));
    const int existing = rules.columns().indexOf(name);
    if (name.isEmpty() || (existing >= 0 && existing != renamed)) {
        QMessageBox::warning(this, QStringLiteral("Column name"),
                             name.isEmpty()
                                 ? QStringLiteral("A column needs a name.")
                                 : QStringLiteral("There is already a column '%1'.").arg(name));
        return QString();
    }
    return name;
}

void EditMetadataDialog::addColumn() {
    const QString answer =
        QInputDialog::getText(this, QStringLiteral("name"), QStringLiteral("Enter name"));
    if (answer.isEmpty())
        return;
    const QString name = checkedName(answer, -1);
    if (!name.isEmpty())
        rules.addColumn(name);
}

void EditMetadataDialog::renameColumn() {
    const int column = currentTargetColumn();
    if (column < 0)
        return;
    const QString old = rules.headerData(column, Qt::Horizontal).toString();
    const QString answer =
        QInputDialog::getText(this, QStringLiteral("New column name"),
                              QStringLiteral("Enter new name"), QLineEdit::Normal, old);
    if (answer.isNull())
        return;
    const QString name = checkedName(answer, column);
    if (name.isEmpty())
        return;
    rules.setHeaderData(column, Qt::Horizontal, name, Qt::EditRole);
    emit rules.headerDataChanged(Qt::Horizontal, column, column);
}

void EditMetadataDialog::removeColumn() {
    const int column = currentTargetColumn();
    if (column < 0)
        return;
    const QString name = rules.headerData(column, Qt::Horizontal).toString();
    if (QMessageBox::question(this, QStringLiteral("Confirm remove"),
                              QStringLiteral("Do you really want to remove column '%1'").arg(name),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        rules.removeColumns(column, 1);
}

void EditMetadataDialog::save() {
    const QString text = editRulesToText(rules);
    const EditRules parsed = toEditRules(rules);
    // Checked on a scratch table: parsing into the shown one would leave copies of rules
    // in the rows below the rules it rewrote when the dialog stays open.
    EditTable check;
    if (!parseEditRules(check, text)) {
        QMessageBox::warning(
            this, QStringLiteral("Error when saving rules"),
            QStringLiteral("Please add at least one new column to the rules to edit metadata"),
            QMessageBox::Ok);
        return;
    }
    const bool allOffered = std::all_of(parsed.begin(), parsed.end(), [](const EditRule& rule) {
        return editOperations().contains(rule.operation);
    });
    if (!allOffered &&
        QMessageBox::question(this, QStringLiteral("Operation contains invalid values"),
                              QStringLiteral("Entered operation(s) contains invalid value(s). Do "
                                             "you want to continue?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (store)
        store(text);
    accept();
}

void EditMetadataDialog::updateButtons() {
    removeRuleButton->setEnabled(tableView->currentIndex().isValid());
    const bool target = currentTargetColumn() >= 0;
    renameColumnButton->setEnabled(target);
    removeColumnButton->setEnabled(target);
}
