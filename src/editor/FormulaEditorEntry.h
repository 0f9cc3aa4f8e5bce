#pragma once

#include <QString>

#include "data/Matrix.h"

// The entry point of the editor library, which is loaded on demand (widgets/OnDemand.h):
// the library links the web engine, which headless runs never load. Shows the formula
// editor modally over `parent` for a formula over `dataset`'s columns (`header`'s when
// there is no dataset) with `errorText` under it; returns the formula given, or the
// edited text when the editor was accepted.
extern "C" {
using EditFormulaFunction = QString (*)(const MatrixHeader& header, const Matrix& dataset,
                                        const QString& formula, const QString& errorText);
}
constexpr const char* editFormulaSymbol = "sgraph_edit_formula";
