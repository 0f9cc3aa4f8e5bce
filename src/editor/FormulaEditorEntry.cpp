#include "editor/FormulaEditorEntry.h"

#include "editor/CodeEditor.h"

extern "C" Q_DECL_EXPORT QString sgraph_edit_formula(const MatrixHeader& header,
                                                     const Matrix& dataset, const QString& formula,
                                                     const QString& errorText) {
    CodeEditor editor(header, dataset, formula);
    editor.setErrorText(errorText);
    editor.exec();
    return editor.text();
}
