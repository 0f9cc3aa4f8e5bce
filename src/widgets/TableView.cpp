#include "widgets/TableView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <algorithm>

namespace {
const QString cellBreak = QStringLiteral("</td><td>");
const QString rowBreak = QStringLiteral("</td></tr><tr><td>");

// Cell text for the HTML form: markup characters escaped (a rule's "<" or a name with
// "&" stays text in the spreadsheet), line feeds as <br> so the cell stays one cell.
QString htmlCell(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

bool modelOrder(const QModelIndex& a, const QModelIndex& b) {
    return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
}
}  // namespace

TableView::TableView(QWidget* parent) : QTableView(parent) {}

QMimeData* TableView::selectionMimeData() const {
    if (!selectionModel())
        return nullptr;
    QModelIndexList indexes = selectionModel()->selectedIndexes();
    if (indexes.isEmpty())
        return nullptr;
    std::sort(indexes.begin(), indexes.end(), modelOrder);
    QAbstractItemModel* source = model();
    QString text;  // shared by the table form and the plain text
    QString header;
    QString html =
        QStringLiteral("<html><style>br{mso-data-placement:same-cell;}</style><table><tr><td>");
    if (indexes.size() > 1) {
        const int first = indexes.first().column();
        const int last = indexes.last().column();
        for (int column = first; column <= last; ++column) {
            const QString name =
                source->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            if (column > first) {
                header += QLatin1Char('\t');
                html += cellBreak;
            }
            header += name;
            html += htmlCell(name);
        }
        header += QLatin1Char('\n');
        html += rowBreak;
    }
    for (int i = 0; i < indexes.size(); ++i) {
        if (i > 0) {
            const bool newRow = indexes[i].row() != indexes[i - 1].row();
            text += newRow ? QLatin1Char('\n') : QLatin1Char('\t');
            html += newRow ? rowBreak : cellBreak;
        }
        const QString value = source->data(indexes[i], Qt::EditRole).toString();
        text += value;
        html += htmlCell(value);
    }
    text += QLatin1Char('\n');
    html += QLatin1String("</td></tr>");

    auto* mime = new QMimeData;
    mime->setData(QLatin1String(tableMimeType), text.toUtf8());
    mime->setText(header + text);
    mime->setHtml(html);
    return mime;
}

void TableView::copy() {
    if (QMimeData* mime = selectionMimeData())
        QApplication::clipboard()->setMimeData(mime);
}

void TableView::paste() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    QAbstractItemModel* target = model();
    if (!mime || !target || !selectionModel())
        return;
    QString text;
    if (mime->hasFormat(QLatin1String(tableMimeType)))
        text = QString::fromUtf8(mime->data(QLatin1String(tableMimeType)));
    else if (mime->hasText())
        text = mime->text();
    else
        return;
    if (text.isEmpty())
        return;

    // Lines end with a line feed (the last one may lack it); cells are separated by tabs.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QVector<QStringList> lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.append(line.split(QLatin1Char('\t')));
    const int rows = lines.size();
    const int columns = lines.first().size();
    for (const QStringList& line : qAsConst(lines))
        if (line.size() != columns) {
            QMessageBox::critical(
                this, QStringLiteral("Error"),
                QStringLiteral("Invalid clipboard data, unable to perform paste operation."));
            return;
        }

    QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    std::sort(selected.begin(), selected.end(), modelOrder);
    const QModelIndex first = selected.first();

    // A number written with a decimal comma is stored with a point.
    static const QRegularExpression decimalComma(QStringLiteral("^[+-]?[0-9]+(,[0-9]*)?$"));
    auto normalised = [](QString value) {
        if (decimalComma.match(value).hasMatch())
            value.replace(QLatin1Char(','), QLatin1Char('.'));
        return value;
    };

    if (rows == 1 && columns == 1) {
        // One value fills a whole selected row or column.
        const QString value = normalised(lines.first().first());
        const int modelRows = target->rowCount();
        const int modelColumns = target->columnCount();
        const bool oneRow =
            std::all_of(selected.begin(), selected.end(),
                        [&](const QModelIndex& i) { return i.row() == first.row(); });
        const bool oneColumn =
            std::all_of(selected.begin(), selected.end(),
                        [&](const QModelIndex& i) { return i.column() == first.column(); });
        if (oneRow && selected.size() == modelColumns && modelColumns > 1) {
            for (int column = 0; column < modelColumns; ++column)
                target->setData(target->index(first.row(), column), value, Qt::EditRole);
            return;
        }
        if (oneColumn && selected.size() == modelRows && modelRows > 1) {
            for (int row = 0; row < modelRows; ++row)
                target->setData(target->index(row, first.column()), value, Qt::EditRole);
            return;
        }
    }

    while (target->rowCount() < first.row() + rows)
        if (!target->insertRow(target->rowCount()))
            break;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const QModelIndex index = target->index(first.row() + r, first.column() + c);
            if (index.isValid())
                target->setData(index, normalised(lines[r][c]), Qt::EditRole);
        }
}

void TableView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
        event->accept();
    } else {
        QTableView::keyPressEvent(event);
    }
}
