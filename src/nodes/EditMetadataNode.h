#pragma once

#include "common/TransformNode.h"
#include "data/EditRules.h"

// Copies its input and, for every spectrum, applies the edit rules in order
// (data/EditRules.h): a rule whose condition holds writes its values into the spectrum's
// target columns, created when missing. Rules see what earlier rules wrote; a rule whose
// condition column does not exist (yet) is skipped for that spectrum.
class EditMetadataNode : public TransformNode {
    Q_OBJECT
public:
    explicit EditMetadataNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    // "transformation" and "transformationWizard" (which also asks for a new panel)
    // set the rule text; "btn" opens the editor.

    QString rules() const { return ruleText; }
    static QString cacheKey(const QString& rules) {
        return QStringLiteral("EditMetadataNode:") + rules;
    }
    // Fills `out` from `in` with the rules of `text` applied.
    void compute(const QString& text, const Matrix& in, const Matrix& out);

public slots:
    void input(Matrix matrix);

private:
    void openEditor();
    // Warnings about rules that are dropped or can never apply.
    void checkRules(const QString& text, const Matrix& in);

    QString ruleText = QLatin1String("");
    QString ruleTextProblem;  // set when "transformation" was given something else than text
    Matrix lastDataset;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
