#pragma once

#include "common/CommonNode.h"
#include "data/FilterRules.h"

// Sends every spectrum of the input either to the conforming output (it fulfils at
// least one filter rule, data/FilterRules.h) or to the rest output ("Remove spectra"),
// or the whole input to the conforming output and nothing to the rest ("Keep all
// spectra"). Both outputs keep the input's calibration and global metadata; an output
// that receives no spectrum has no metadata columns.
class SplitNode : public CommonNode {
    Q_OBJECT
public:
    static const QString keepAll;        // "Keep all spectra"
    static const QString removeSpectra;  // "Remove spectra"

    explicit SplitNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    // "op", "transformation" and "transformationWizard" (which also asks for a new
    // panel) as stored values; "btn" opens the rule editor.
    void updateGuessedOutput() override;

    struct Parameters {
        QString mode = removeSpectra;
        QString rules = QLatin1String("");
    };
    Parameters parameters() const { return current; }
    // Cache keys of the two outputs in "Remove spectra" mode.
    static QVariantList splitKeys(const Parameters& p);

    // Fills `passed` and `rest` (new, empty datasets) from `in` by the rules of `p`:
    // the rule results are known before copying, so each output is sized once.
    void split(const Parameters& p, const Matrix& in, const Matrix& passed, const Matrix& rest);
    // Grows `target` by one spectrum and copies spectrum `i` of `source` into it with its
    // metadata cells (by column name, creating the columns).
    static void appendSpectrum(const Matrix& source, const Matrix& target, quint64 i);
    // Copies spectrum `i` of `source` and its metadata cells into row `row` of `target`,
    // which already has room for it.
    static void copySpectrum(const Matrix& source, const Matrix& target, quint64 i, quint64 row);

    const Matrix& lastInput() const { return lastDataset; }
    // Percentile rules rank a spectrum among all others: such a split needs the whole
    // dataset (sgraph run --shard). Names the first such rule, else empty.
    Q_INVOKABLE QString wholeDatasetUse() const;

public slots:
    void input(Matrix matrix);
    void guessedInputHeader(MatrixHeader header);

signals:
    void outputPassed(Matrix);
    void outputFilteredOut(Matrix);
    void guessedOutputHeader(MatrixHeader);

private:
    void openEditor();
    // Warnings about rules that are dropped or read differently than they look.
    void checkRules(const Parameters& p, const Matrix& in);
    QList<Matrix> compute(const Parameters& p, const Matrix& in);

    Parameters current;
    QString ruleTextProblem;  // set when "transformation" was given something else than text
    MatrixHeader guessedHeader;
    Matrix lastDataset;
};
