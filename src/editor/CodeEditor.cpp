#include "editor/CodeEditor.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>
#include <memory>

#include "data/DataFile.h"
#include "data/TextQuoting.h"

namespace {

QStringList columnsOf(const MatrixHeader& header, const Matrix& dataset) {
    if (!dataset.isNull())
        return dataset->table()->columns();
    if (!header.isNull())
        return header->table.columns();
    return {};
}

QString cheatSheet() {
    QFile file(QStringLiteral(":/Asset/CodeEditor/CheatSheet.html"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace

CodeEditor::CodeEditor(const MatrixHeader& header, const Matrix& dataset, const QString& formula,
                       QWidget* parent)
    : QDialog(parent), columnNames(columnsOf(header, dataset)), formula(formula) {
    setWindowTitle(QStringLiteral("Dialog"));

    webView = new QWebEngineView(this);
    auto* tabs = new QTabWidget(this);
    auto* sheet = new QTextBrowser(tabs);
    sheet->setOpenLinks(false);
    sheet->setHtml(cheatSheet());
    tabs->addTab(sheet, QStringLiteral("Cheat sheet"));
    columnList = new QListWidget(tabs);
    columnList->addItems(columnNames);
    columnList->setToolTip(QStringLiteral("Double-click a column to insert it."));
    tabs->addTab(columnList, QStringLiteral("Columns"));

    auto* splitter = new QSplitter(this);
    splitter->addWidget(webView);
    splitter->addWidget(tabs);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    // The sheet starts as wide as its longest example line: the ends of the lines were
    // hidden behind a scroll bar. Its prose wraps; its code lines do not.
    std::unique_ptr<QTextDocument> measure(sheet->document()->clone());
    measure->setTextWidth(1);  // every paragraph as narrow as it goes
    const int sheetWidth = int(std::ceil(measure->idealWidth())) +
                           int(std::ceil(2 * sheet->document()->documentMargin())) +
                           2 * sheet->frameWidth() +
                           sheet->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                           16;                                // the tab pane's frame and margins
    const int dialogWidth = std::max(960, 660 + sheetWidth);  // the editor keeps its room
    resize(dialogWidth, 560);
    splitter->setSizes({dialogWidth - sheetWidth, sheetWidth});

    errorLabel = new QLabel(this);
    errorLabel->setStyleSheet(QStringLiteral("color: #b00020"));
    errorLabel->setTextFormat(Qt::PlainText);
    errorLabel->setWordWrap(true);
    errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CodeEditor::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CodeEditor::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(errorLabel);
    layout->addWidget(buttons);

    connect(columnList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { insertColumn(item->text()); });
    connect(webView, &QWebEngineView::loadFinished, this, &CodeEditor::onLoadFinished);
    webView->load(QUrl(QString::fromLatin1(pageUrl)));
}

void CodeEditor::setErrorText(const QString& text) {
    errorLabel->setText(text);
}

QString CodeEditor::errorText() const {
    return errorLabel->text();
}

QString CodeEditor::completionDefinition(const QStringList& columns) {
    QString text =
        QStringLiteral("{ \"!name\" : \"QV\" , \"iterator\" : \"number\", \"spectra\" : { ");
    for (const QString& column : columns)
        text += scriptString(column) + QStringLiteral(" : \"string\", ");
    text += QStringLiteral(" } }");
    return text;
}

QString CodeEditor::columnAccessor(const QString& column) {
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    if (identifier.match(column).hasMatch())
        return QStringLiteral("spectra.") + column;
    return QStringLiteral("spectra[") + scriptString(column) + QStringLiteral("]");
}

void CodeEditor::onLoadFinished(bool ok) {
    if (!ok) {
        // Without the page the given formula stays; say why editing is not possible.
        pageReady = false;
        setErrorText(QStringLiteral("The editor page could not be loaded (%1).")
                         .arg(QString::fromLatin1(pageUrl)));
        emit pageLoaded(false);
        return;
    }
    QWebEnginePage* page = webView->page();
    page->runJavaScript(QStringLiteral("editor.setValue(") + scriptString(formula) +
                        QStringLiteral(");"));
    page->runJavaScript(
        QStringLiteral("attachServer(") + completionDefinition(columnNames) + QStringLiteral(");"),
        [this](const QVariant&) {
            pageReady = true;
            emit pageLoaded(true);
        });
}

void CodeEditor::insertColumn(const QString& column) {
    if (!pageReady)
        return;
    webView->page()->runJavaScript(QStringLiteral("editor.replaceSelection(") +
                                   scriptString(columnAccessor(column)) +
                                   QStringLiteral("); editor.focus();"));
}

void CodeEditor::accept() {
    if (!pageReady) {
        QDialog::accept();
        return;
    }
    if (accepting)
        return;
    accepting = true;
    QPointer<CodeEditor> self(this);
    webView->page()->runJavaScript(QStringLiteral("editor.getValue()"),
                                   [self](const QVariant& value) {
                                       if (!self)
                                           return;
                                       if (value.isValid())
                                           self->formula = value.toString();
                                       self->accepting = false;
                                       self->QDialog::accept();
                                   });
}
