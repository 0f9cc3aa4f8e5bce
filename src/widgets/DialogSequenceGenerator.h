#pragma once

#include <QDialog>
#include <QModelIndexList>

#include "widgets/SequenceGenerator.h"

class QAbstractItemModel;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;

// "Generate values": a numeric range (start, step, end) or a user-written list
// ("a, b, c"), repeated member by member and as a whole. The result is the list with its
// two repeat counts.
class DialogSequenceGenerator : public QDialog {
    Q_OBJECT
public:
    // Numeric ranges are refused from this many values on.
    static constexpr quint64 numericLimit = 90001;

    explicit DialogSequenceGenerator(QWidget* parent = nullptr);

    // The current list and repeat counts.
    SequenceGeneratorRepeater<QString> generator() const { return repeater; }
    const SequenceGeneratorNumericStep<double>& numeric() const { return range; }

    QRadioButton* numericMode() const { return numericButton; }
    QRadioButton* userMode() const { return userButton; }
    QDoubleSpinBox* startField() const { return startBox; }
    QDoubleSpinBox* stepField() const { return stepBox; }
    QDoubleSpinBox* endField() const { return endBox; }
    QPlainTextEdit* textField() const { return text; }
    QSpinBox* sequenceRepeatField() const { return sequenceBox; }
    QSpinBox* memberRepeatField() const { return eachBox; }
    QLabel* information() const { return info; }
    QDialogButtonBox* buttons() const { return buttonBox; }

private:
    void modeChanged();
    void numericChanged();
    void readList();
    void updateInformation();

    SequenceGeneratorNumericStep<double> range;
    SequenceGeneratorRepeater<QString> repeater;
    bool tooMany = false;
    QRadioButton* numericButton = nullptr;
    QRadioButton* userButton = nullptr;
    QDoubleSpinBox* startBox = nullptr;
    QDoubleSpinBox* stepBox = nullptr;
    QDoubleSpinBox* endBox = nullptr;
    QLabel* textLabel = nullptr;
    QPlainTextEdit* text = nullptr;
    QSpinBox* sequenceBox = nullptr;
    QSpinBox* eachBox = nullptr;
    QLabel* info = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};

// Writes at(i) into the i-th of `selected` (edit role) for i below the smaller of the
// two counts: further selected cells keep their values, further values are dropped.
// Returns the number of cells written.
int applySequence(QAbstractItemModel* model, const QModelIndexList& selected,
                  const IIterateableConst<QString>& values);
