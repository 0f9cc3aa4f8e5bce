// Writes the pictures of the line dialogs in docs/: the search editor with the Fe and Cr
// lines of the "Quorlin optimized" database over the steel UV spectra, the element
// selection and the element search dialog. Off screen (QT_QPA_PLATFORM=offscreen).
//   lines_screenshot STEEL_UV.qvi OUT_DIR
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <exception>

#include "charts/PeriodicTable.h"
#include "data/DataFile.h"
#include "database/Search.h"
#include "widgets/ElementSearchClause.h"
#include "widgets/ElementSelectionDialog.h"
#include "widgets/IdentifyEditor.h"

namespace {
bool save(QWidget& widget, const QString& path) {
    widget.show();
    QCoreApplication::processEvents();
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

Search lines(int z, const QString& name, double from, double to) {
    Search search;
    search.setAtomicNumber(z);
    search.setCustomName(name);
    search.setClauses({SearchClause(3, ">", from), SearchClause(3, "<", to)});
    return search;
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: lines_screenshot STEEL_UV.qvi OUT_DIR\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    try {
        const Matrix steel = DataFile::open(QString::fromLocal8Bit(argv[1]), DataFile::Read);
        // The databases are found at "../Quorlin.sqlite" from the working directory.
        const QString work = QStringLiteral(SGRAPH_BUILD_DIR) + "/share/sgraph/work";
        QDir().mkpath(work);
        QDir::setCurrent(work);
        const double first = steel->calibration()[0];
        const double last = steel->calibration()[steel->wavelengths() - 1];
        IdentifyEditor editor(steel, "Quorlin optimized",
                              {lines(26, "Iron", first, last), lines(24, "Chromium", first, last),
                               lines(28, "Nickel", first, last)},
                              {1, 1, 0}, nullptr);
        editor.resize(1400, 700);
        bool ok = save(editor, out + "/identify-editor.png");

        ElementSelectionDialog selection({&ElementTable::byNumber(26), &ElementTable::byNumber(24),
                                          &ElementTable::byNumber(28),
                                          &ElementTable::byNumber(25)});
        ok = save(selection, out + "/periodic-table.png") && ok;

        ElementSearchClause search("Quorlin optimized", lines(26, "Iron", 250.0, 300.0));
        search.resize(1300, 620);
        ok = save(search, out + "/element-search.png") && ok;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lines_screenshot: %s\n", e.what());
        return 1;
    }
}
