// Writes the picture of the formula editor shown in the README: the editor with a ratio
// formula and the column completion open.
//   editor_screenshot OUT.png
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>

#include "editor/CodeEditor.h"

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: editor_screenshot OUT.png\n");
        return 2;
    }
    MatrixHeader header = makeHeader();
    for (const char* column :
         {"file", "column", "Fe II 259.94_INT", "Cr II 267.72_INT", "Mn II 257.61_INT", "shot"})
        header->table.addColumn(QString::fromLatin1(column));
    CodeEditor editor(header, Matrix(),
                      "// Cr to Fe line ratio of every spectrum\n"
                      "var fe = spectra[\"Fe II 259.94_INT\"];\n"
                      "spectra.ratio = spectra[\"Cr II 267.72_INT\"] / fe;\n"
                      "spectra.");
    editor.setErrorText("TypeError at line 3: Cannot read property 'x' of undefined");
    editor.show();
    if (!waitFor([&] { return editor.isPageReady(); }, 60000)) {
        std::fprintf(stderr, "editor_screenshot: the editor page did not load\n");
        return 1;
    }
    bool shown = false;
    editor.view()->page()->runJavaScript(
        "editor.focus(); editor.setCursor(3, 8); CodeMirror.commands.autocomplete(editor); "
        "document.querySelectorAll('.CodeMirror-hint').length",
        [&](const QVariant& count) { shown = count.toInt() > 0; });
    waitFor([&] { return shown; }, 10000);
    waitFor([] { return false; }, 800);  // let the page paint
    if (!editor.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "editor_screenshot: can not write %s\n", argv[1]);
        return 1;
    }
    return shown ? 0 : 1;
}
