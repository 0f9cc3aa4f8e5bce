#include "editor/FormulaEditorEntry.h"

#include <unistd.h>

#include "editor/CodeEditor.h"

extern "C" Q_DECL_EXPORT QString sgraph_edit_formula(const MatrixHeader& header,
                                                     const Matrix& dataset, const QString& formula,
                                                     const QString& errorText) {
    // As root the web engine refuses to start with its sandbox and ends the process; hosts
    // that know turn it off before their application object, this covers the others.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") &&
        !qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    CodeEditor editor(header, dataset, formula);
    editor.setErrorText(errorText);
    editor.exec();
    return editor.text();
}
