#pragma once

#include <QStringList>

#include "data/Matrix.h"

class QComboBox;

// Fills `combo` with the metadata columns of `data` followed by `extra` and sets its text
// back to what it was; no signal is sent while it fills.
void fillColumnCombo(QComboBox* combo, const Matrix& data, const QStringList& extra = {});
