#include "widgets/DialogSequenceGenerator.h"

#include <QAbstractItemModel>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
QDoubleSpinBox* realField(QWidget* parent, double min, double max, double value) {
    auto* box = new QDoubleSpinBox(parent);
    box->setDecimals(6);
    box->setRange(min, max);
    box->setValue(value);
    return box;
}

QSpinBox* countField(QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(1, 100000);
    box->setValue(1);
    return box;
}
}  // namespace

DialogSequenceGenerator::DialogSequenceGenerator(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Generate values"));
    setFixedSize(450, 420);

    auto* sequence = new QGroupBox(QStringLiteral("Sequence"), this);
    numericButton = new QRadioButton(QStringLiteral("Numeric"), sequence);
    userButton = new QRadioButton(QStringLiteral("User-defined"), sequence);
    startBox = realField(sequence, -100000, 100000, 1.0);
    stepBox = realField(sequence, 0.000001, 100000, 1.0);
    endBox = realField(sequence, -100000, 100000, 10.0);
    textLabel = new QLabel(QStringLiteral("Preview"), sequence);
    text = new QPlainTextEdit(sequence);
    auto* modes = new QHBoxLayout;
    modes->addWidget(numericButton);
    modes->addWidget(userButton);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Start"), startBox);
    fields->addRow(QStringLiteral("Step"), stepBox);
    fields->addRow(QStringLiteral("End"), endBox);
    auto* sequenceLayout = new QVBoxLayout(sequence);
    sequenceLayout->addLayout(modes);
    sequenceLayout->addLayout(fields);
    sequenceLayout->addWidget(textLabel);
    sequenceLayout->addWidget(text);

    auto* repeat = new QGroupBox(QStringLiteral("Repeat"), this);
    sequenceBox = countField(repeat);
    eachBox = countField(repeat);
    auto* repeatLayout = new QFormLayout(repeat);
    repeatLayout->addRow(QStringLiteral("Sequence"), sequenceBox);
    repeatLayout->addRow(QStringLiteral("Each member"), eachBox);

    info = new QLabel(this);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sequence);
    layout->addWidget(repeat);
    layout->addWidget(info);
    layout->addWidget(buttonBox);

    connect(numericButton, &QRadioButton::toggled, this, [this] { modeChanged(); });
    for (QDoubleSpinBox* box : {startBox, stepBox, endBox})
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                [this] { numericChanged(); });
    connect(text, &QPlainTextEdit::textChanged, this, [this] { readList(); });
    for (QSpinBox* box : {sequenceBox, eachBox})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
            repeater.setSequenceRepeats(quint64(sequenceBox->value()));
            repeater.setMemberRepeats(quint64(eachBox->value()));
            updateInformation();
        });

    numericButton->setChecked(true);  // runs modeChanged, which fills the preview
}

void DialogSequenceGenerator::modeChanged() {
    const bool numeric = numericButton->isChecked();
    text->setEnabled(!numeric);
    text->setReadOnly(numeric);
    for (QDoubleSpinBox* box : {startBox, stepBox, endBox})
        box->setEnabled(numeric);
    textLabel->setText(numeric ? QStringLiteral("Preview") : QStringLiteral("Sequence"));
    if (numeric)
        numericChanged();
    else {
        tooMany = false;
        readList();
    }
}

void DialogSequenceGenerator::numericChanged() {
    range.setStart(startBox->value());
    range.setStep(stepBox->value());
    range.setEnd(endBox->value());
    if (!numericButton->isChecked())
        return;
    const quint64 count = range.count();
    tooMany = count >= numericLimit;
    if (tooMany) {
        // OK stays off until the range is lowered: the preview still shows the last
        // accepted range, which is not what the fields say.
        updateInformation();
        QMessageBox::critical(this, QStringLiteral("Too many values to generate!"),
                              QStringLiteral("Please lower one of the generator parameters!"));
        return;
    }
    QStringList values;
    for (quint64 i = 0; i < count; ++i)
        values.append(QString::number(range.at(i), 'g', 6));
    text->setPlainText(values.join(QStringLiteral(" , ")));  // re-read by readList
}

void DialogSequenceGenerator::readList() {
    QStringList pieces = text->toPlainText().split(QLatin1Char(','));
    for (QString& piece : pieces)
        piece = piece.trimmed();
    repeater.setList(pieces);
    updateInformation();
}

void DialogSequenceGenerator::updateInformation() {
    info->setText(QStringLiteral("This will generate %1 values.").arg(repeater.count()));
    if (QPushButton* ok = buttonBox ? buttonBox->button(QDialogButtonBox::Ok) : nullptr)
        ok->setEnabled(!tooMany);
}

int applySequence(QAbstractItemModel* model, const QModelIndexList& selected,
                  const IIterateableConst<QString>& values) {
    if (!model)
        return 0;
    const quint64 n = qMin(quint64(selected.size()), quint64(values.count()));
    for (quint64 i = 0; i < n; ++i)
        model->setData(selected[int(i)], values.at(i), Qt::EditRole);
    return int(n);
}

int generateValues(QAbstractItemModel* model, const QModelIndexList& cells, QWidget* parent) {
    DialogSequenceGenerator dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    return applySequence(model, cells, dialog.generator());
}
