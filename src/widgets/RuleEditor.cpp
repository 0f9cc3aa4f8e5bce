#include "widgets/RuleEditor.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "data/DataFile.h"
#include "widgets/ComboBoxDelegate.h"
#include "widgets/TableView.h"

namespace {
const QString geometryKey = QStringLiteral("RuleEditor/Geometry");

// Column names to offer: the dataset's, else the header's; empty when neither exists.
QStringList columnChoices(const Matrix& data, const MatrixHeader& header, bool* known) {
    *known = true;
    if (!data.isNull())
        return data->table()->columns();
    if (!header.isNull())
        return header->table.columns();
    *known = false;
    return {};
}
}  // namespace

RuleEditor::RuleEditor(const QString& text, const Matrix& data, const MatrixHeader& header,
                       DIContainer* container, QWidget* parent)
    : QDialog(parent), container(container) {
    setWindowTitle(QStringLiteral("Rule editor"));
    rules.setEditable(true);
    parseRules(rules, text);

    tableView = new TableView(this);
    tableView->setObjectName(QStringLiteral("rules"));
    tableView->setModel(&rules);
    tableView->horizontalHeader()->setStretchLastSection(true);
    tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    tableView->setItemDelegateForColumn(1, new ComboBoxDelegate(ruleConditions(), false, this));
    bool known = false;
    const QStringList columns = columnChoices(data, header, &known);
    if (known)
        tableView->setItemDelegateForColumn(0, new ComboBoxDelegate(columns, true, this));

    auto* add = new QPushButton(QStringLiteral("Add rule"), this);
    removeButton = new QPushButton(QStringLiteral("Remove rule"), this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    add->setObjectName(QStringLiteral("addRule"));
    removeButton->setObjectName(QStringLiteral("removeRule"));
    save->setObjectName(QStringLiteral("save"));
    cancel->setObjectName(QStringLiteral("cancel"));
    save->setDefault(true);
    connect(add, &QPushButton::clicked, this, &RuleEditor::addRule);
    connect(removeButton, &QPushButton::clicked, this, &RuleEditor::removeRule);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tableView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &RuleEditor::updateButtons);
    connect(tableView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (QMenu* menu = contextMenu(p)) {
            menu->exec(tableView->viewport()->mapToGlobal(p));
            menu->deleteLater();
        }
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(removeButton);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tableView);
    layout->addLayout(buttons);
    updateButtons();
}

QMenu* RuleEditor::contextMenu(const QPoint& position) {
    const QModelIndex index = tableView->indexAt(position);
    if (!index.isValid())
        return nullptr;
    auto* menu = new QMenu(QStringLiteral("Rule context menu"), this);
    const QPersistentModelIndex row(index);
    menu->addAction(QStringLiteral("Remove rule"), this, [this, row] {
        if (row.isValid())
            rules.removeRows(row.row(), 1);
        updateButtons();
    });
    return menu;
}

void RuleEditor::addRule() {
    rules.insertRows(rules.rowCount(), 1);
}

void RuleEditor::removeRule() {
    const QModelIndex current = tableView->currentIndex();
    if (current.isValid())
        rules.removeRows(current.row(), 1);
    updateButtons();
}

void RuleEditor::updateButtons() {
    removeButton->setEnabled(tableView->currentIndex().isValid());
}

void RuleEditor::showEvent(QShowEvent* event) {
    const QByteArray geometry = QSettings().value(geometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    QDialog::showEvent(event);
}

void RuleEditor::done(int result) {
    QSettings().setValue(geometryKey, saveGeometry());
    QDialog::done(result);
}
