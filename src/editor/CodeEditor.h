#pragma once

#include <QDialog>
#include <QStringList>

#include "data/Matrix.h"

class QLabel;
class QListWidget;
class QWebEngineView;

// The formula editor: a code editor page ("qrc:/Asset/CodeEditor/CodeEditor.html",
// CodeMirror with JavaScript highlighting) with completion of the metadata columns,
// the tabs "Cheat sheet" and "Columns", and a label for the last error. Accepting
// reads the page's text; rejecting keeps the formula it was given. The page has no
// file or network access of its own; every text given to it is passed as an encoded
// script string, so column names from data files stay data.
class CodeEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* pageUrl = "qrc:/Asset/CodeEditor/CodeEditor.html";

    // Columns are those of `dataset`, or of `header` when there is no dataset.
    CodeEditor(const MatrixHeader& header, const Matrix& dataset, const QString& formula,
               QWidget* parent = nullptr);

    void setErrorText(const QString& text);
    QString errorText() const;
    // The formula given, or the page's text once the dialog was accepted.
    QString text() const { return formula; }
    QStringList columns() const { return columnNames; }
    bool isPageReady() const { return pageReady; }
    QWebEngineView* view() const { return webView; }

    // The completion definition handed to the page's attachServer().
    static QString completionDefinition(const QStringList& columns);
    // How a formula reads a column: spectra.name, or spectra["name"] when the name is
    // not an identifier.
    static QString columnAccessor(const QString& column);

public slots:
    // Reads editor.getValue() from the page and closes once it has arrived.
    void accept() override;

signals:
    // The page has loaded and received the formula and the columns (or failed to load).
    void pageLoaded(bool ok);

private:
    void onLoadFinished(bool ok);
    void insertColumn(const QString& column);

    QWebEngineView* webView;
    QLabel* errorLabel;
    QListWidget* columnList;
    QStringList columnNames;
    QString formula;
    bool pageReady = false;
    bool accepting = false;
};
