/*
 * Reduces the spectra of a dataset into one spectrum, or into one spectrum per group of rows, or
 * copies the dataset unchanged for "Null operation". The node takes the operation and group column
 * from its parameters, snapshots them in `input`, and hands `compute` to the cached runner.
 * `compute` sends the work to `reduceAll` or `reduceGroups`. Both size the output, merge global
 * metadata, copy the calibration, and drive a `kernels::RowReduction` over the rows, then rebuild
 * each output row's metadata with `recalculateMetadata`. `Grouping` assigns group indices from the
 * group column's values. `copy` and `copyMutex` are shared by runs and serve only the null
 * operation.
 */
#include "nodes/SpectraOperationNode.h"

#include <QHash>
#include <stdexcept>
#include <vector>

#include "common/Runnable.h"
#include "common/ValueChecks.h"
#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/RowView.h"

namespace {

const QString nullOperation = QStringLiteral("Null operation");
const QString sum = QStringLiteral("Sum");
const QString mean = QStringLiteral("Mean");
const QString standardDeviation = QStringLiteral("Standard deviation");
const QString maximum = QStringLiteral("Maximum");

// Share of the progress taken by the spectra of a grouped reduction; the metadata of
// the groups take the rest.
constexpr double spectraShare = 0.8;

// Emitted through `warnNonFinite` only for output samples that are not finite although the spectra
// they came from were all finite.
QString reductionWarning() {
    return QStringLiteral(
        "sample(s) of the result are NaN or infinite although every spectrum reduced is "
        "finite (the sums are single precision and overflow beyond 3.4e38; the standard "
        "deviation of one spectrum is undefined; kept as computed)");
}

// Maps an operation name to its kernel reduction. It returns false, leaving `*reduction`
// untouched, for any other text, including "Null operation", which `compute` handles before
// calling this.
bool reductionOf(const QString& operation, kernels::Reduction* reduction) {
    if (operation == sum)
        *reduction = kernels::Reduction::Sum;
    else if (operation == mean)
        *reduction = kernels::Reduction::Mean;
    else if (operation == standardDeviation)
        *reduction = kernels::Reduction::StandardDeviation;
    else if (operation == maximum)
        *reduction = kernels::Reduction::Maximum;
    else
        return false;
    return true;
}

// Copies one calibration value per wavelength. It must run after `out` has been sized to the same
// width. A width of 0 returns before anything is mapped.
void copyCalibration(const Matrix& in, const Matrix& out) {
    const quint64 width = in->wavelengths();
    if (width == 0)
        return;
    const float* from = in->calibration();
    float* to = out->calibration();
    if (!from || !to)
        throw std::runtime_error("Can not map the calibration of " +
                                 in->metaFileName().toStdString());
    std::copy(from, from + width, to);
}

// Groups rows by equal values in order of first appearance. Values are bucketed by
// type and text and then compared as variants, so 1 and "1" stay apart and the lookup
// does not grow with the number of groups.
class Grouping {
public:
    // Returns the group index of `value`, appending a new group on first sight, so indices run
    // 0..count()-1 in order of first appearance. For example, the values A, B, A give 0, 1, 0.
    int groupOf(const QVariant& value) {
        // `operator[]` creates an empty bucket for a new key. An int 1 and a text "1" have
        // different type ids, so they land in different buckets.
        QVector<int>& bucket = buckets[QString::number(value.userType()) + QLatin1Char(':') +
                                       MetadataTable::displayText(value)];
        // Values that share a bucket but differ as variants still get separate groups.
        for (int g : bucket)
            if (values[g] == value)
                return g;
        values.append(value);
        bucket.append(values.size() - 1);
        return values.size() - 1;
    }
    int count() const { return values.size(); }

private:
    QVector<QVariant> values;
    QHash<QString, QVector<int>> buckets;
};

}  // namespace

// `forwardProgress(copy)` lets the null operation's copy report progress as this node's progress.
SpectraOperationNode::SpectraOperationNode(QObject* parent) : TransformNode(parent), copy(this) {
    forwardProgress(copy);

    params
        .choice("op", "Operation", &current.operation,
                {nullOperation, sum, mean, standardDeviation, maximum})
        .describe(
            "Wavelength by wavelength over the spectra of a group; \"Null operation\" "
            "copies the dataset.");
    // Shown only while there is neither a guessed header nor a stored input, which is also when
    // the group column is hidden.
    params.label("Please connect valid input").when([this] {
        return guessedHeader.isNull() && stored.isNull();
    });
    params
        .custom(
            "column",
            [this] {
                // Kept as a hidden parameter so the saved column survives until columns are known.
                if (guessedHeader.isNull() && stored.isNull())
                    return makeHidden("column", current.groupColumn);
                return makeColumnParameter("column", "Group by", current.groupColumn,
                                           columnChoices(), nullptr, {}, {noGroup});
            },
            [this] { return QVariant(current.groupColumn); },
            [this](const QVariant& value) { current.groupColumn = value.toString(); })
        .describe(
            "Metadata column whose values define the groups (in order of first "
            "appearance); \"- none -\" reduces all spectra into one.")
        .onChange([this] { updateGuessedOutput(); });
}

// Starts from the guessed header, or from an empty one. It then adds the columns of the last
// stored input, so a column appears even before the header guess reaches this node.
MatrixHeader SpectraOperationNode::columnChoices() const {
    MatrixHeader header = guessedHeader.isNull() ? makeHeader() : cloneHeader(guessedHeader);
    if (!stored.isNull())
        for (const QString& column : stored->table()->columns())
            header->table.addColumn(column);
    return header;
}

QVector<libsgraph::NodeBlock> SpectraOperationNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset containing metadata and spectra ready to be reduced.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "Reduced dataset containing either one spectra (no grouping) or one spectra per "
              "group selected. Metadata are also grouped, recalculated and additional "
              "information is accompanied.");
    return {block};
}

// Also stops `copy`, so a running null-operation copy ends along with the rest of the computation.
void SpectraOperationNode::stopComputation() {
    CommonNode::stopComputation();
    copy.stop();
}

// The predicted header adds _MEAN, _SD and _COUNT for every input column, whatever the operation.
// A null header stays null.
MatrixHeader SpectraOperationNode::outputHeader(const MatrixHeader& input) const {
    MatrixHeader header = cloneHeader(input);
    if (!header.isNull())
        for (const QString& column : input->table.columns()) {
            header->table.addColumn(column + "_MEAN");
            header->table.addColumn(column + "_SD");
            header->table.addColumn(column + "_COUNT");
        }
    return header;
}

// Depends only on the parameters, for example "SpectraOperationNode:Mean,Sample". The input matrix
// is passed to `runCached` separately.
QString SpectraOperationNode::cacheKey(const Parameters& p) {
    return QStringLiteral("SpectraOperationNode:") + p.operation + QLatin1Char(',') + p.groupColumn;
}

void SpectraOperationNode::input(Matrix matrix) {
    if (!processEvents(true))
        return;
    // Stored before `configurationChanged`, so the rebuilt column choices already include this
    // input's columns.
    stored = matrix;
    emit configurationChanged();
    // A copy, so the warning, cache key and computation below all use the same values even if the
    // parameters change during the run.
    const Parameters p = current;
    // The reduction then runs ungrouped, as the column list may come from another dataset;
    // the user is told, as the result has one spectrum instead of one per group.
    if (!matrix.isNull() && p.operation != nullOperation && p.groupColumn != noGroup &&
        !matrix->table()->hasColumn(p.groupColumn))
        emit warning(QStringLiteral("The dataset %1 has no column \"%2\"; all spectra are "
                                    "reduced into one.")
                         .arg(matrix->metaFileName(), p.groupColumn));
    // `runCached` supplies `out`, `compute` fills it, and the result is emitted on success.
    runCached(
        {matrix}, cacheKey(p), [this, p, matrix](Matrix out) { compute(p, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error in AvgNode"));
}

void SpectraOperationNode::compute(const Parameters& p, const Matrix& in, const Matrix& out) {
    // Written first, so null-operation copies carry the record as well.
    out->metadataValue("lastOperation") = QVariantMap{
        {"node", "SpectraOperationNode"}, {"operation", p.operation}, {"group", p.groupColumn}};
    if (p.operation == nullOperation) {
        // `copy` is a single member, so the lock keeps concurrent runs from reconfiguring it
        // mid-copy.
        std::lock_guard<std::mutex> lock(copyMutex);
        processEvents(false);
        copy.setSource(in);
        copy.setDestination(out);
        copy.setOptions(MatrixCopy::All);
        // Clears the source and destination when the scope ends, even on an exception, so `copy`
        // holds no matrices between runs.
        ScopeDestroyTrigger release([this] {
            copy.setSource(Matrix());
            copy.setDestination(Matrix());
        });
        copy.start();
        processEvents(false);  // a stop that came before the copy started
        return;
    }
    kernels::Reduction reduction;
    if (!reductionOf(p.operation, &reduction))
        throw std::runtime_error("SpectraOperationNode: Unknown operation");
    // Grouping needs a named column that `in` actually has; anything else reduces every row into
    // one.
    if (p.groupColumn != noGroup && in->table()->hasColumn(p.groupColumn))
        reduceGroups(reduction, p.groupColumn, in, out);
    else
        reduceAll(reduction, in, out);
}

void SpectraOperationNode::reduceAll(kernels::Reduction reduction, const Matrix& in,
                                     const Matrix& out) {
    const quint64 rows = in->samples();
    const quint64 width = in->wavelengths();
    // The output is sized before `flush` and before any row or the calibration is accessed.
    out->setWavelengths(width);
    out->setSamples(1);
    mergeMetadata(out->metadata(), in->metadata());
    out->flush(false);
    copyCalibration(in, out);
    if (width > 0) {
        kernels::RowReduction reducer(reduction, width);
        const RowView y(out, 0);
        reducer.start(y.values);
        const int passes = reducer.passes();
        // Checked only in pass 0, since later passes read the same rows again.
        bool finiteInput = true;
        for (int pass = 0; pass < passes; ++pass) {
            for (quint64 r = 0; r < rows; ++r) {
                processEvents(false);
                const RowView x(in, r);
                if (pass == 0)
                    finiteInput = finiteInput && valuechecks::allFinite(x.values, width);
                reducer.add(pass, x.values, y.values);
                // Overall progress across passes. With 2 passes and 4 rows, pass 1 at row 2 gives
                // (1 + 0.5) / 2 = 0.75. With 0 rows the loop body never runs, so there is no
                // division by zero.
                setComputationProgress((double(pass) + double(r) / double(rows)) / passes);
            }
            reducer.finishPass(pass, y.values, rows);
        }
        valuechecks::NonFiniteTally tally;
        // Left empty when any input spectrum is non-finite, so NaN inherited from the input is not
        // reported.
        if (finiteInput)
            tally.values(0, y.values, width);
        warnNonFinite(tally, out, reductionWarning());
    }
    // A null row list means every row, written into output row 0.
    recalculateMetadata(reduction, in, nullptr, 0, out);
}

void SpectraOperationNode::reduceGroups(kernels::Reduction reduction, const QString& column,
                                        const Matrix& in, const Matrix& out) {
    const quint64 rows = in->samples();
    const quint64 width = in->wavelengths();
    // First the group column is scanned once to build both directions of the row-to-group mapping.
    // For values A, B, A this gives groupOfRow [0, 1, 0] and rowsOfGroup [[0, 2], [1]].
    const int columnIndex = in->table()->columns().indexOf(column);
    Grouping grouping;
    QVector<int> groupOfRow(static_cast<int>(rows));
    QVector<QVector<int>> rowsOfGroup;
    for (quint64 r = 0; r < rows; ++r) {
        const int g = grouping.groupOf(in->table()->value(int(r), columnIndex));
        // A new group's index always equals the current number of groups, so one new member list
        // is appended for it.
        if (g == rowsOfGroup.size())
            rowsOfGroup.append(QVector<int>());
        rowsOfGroup[g].append(int(r));
        groupOfRow[int(r)] = g;
    }
    const int groups = grouping.count();

    out->setWavelengths(width);
    // One output row per group, in order of first appearance.
    out->setSamples(quint64(groups));
    mergeMetadata(out->metadata(), in->metadata());
    out->flush(false);
    copyCalibration(in, out);
    if (width > 0) {
        kernels::RowReduction reducer(reduction, width);
        // Every group's output row is initialised before any row is accumulated into it.
        for (int g = 0; g < groups; ++g) {
            const RowView y(out, quint64(g));
            reducer.start(y.values);
        }
        // Groups whose spectra are all finite: NaN or infinite results there are told.
        std::vector<char> finiteGroup(std::size_t(groups), 1);
        if (reducer.passes() == 1) {
            // One pass in input order: each row is read once, into its group's row.
            for (quint64 r = 0; r < rows; ++r) {
                processEvents(false);
                const RowView x(in, r);
                const RowView y(out, quint64(groupOfRow[int(r)]));
                if (!valuechecks::allFinite(x.values, width))
                    finiteGroup[std::size_t(groupOfRow[int(r)])] = 0;
                reducer.add(0, x.values, y.values);
                // The spectra take progress from 0 up to `spectraShare`.
                setComputationProgress(spectraShare * double(r) / double(rows));
            }
            for (int g = 0; g < groups; ++g) {
                const RowView y(out, quint64(g));
                // Each group is finished with its own member count, never the total row count.
                reducer.finishPass(0, y.values, std::size_t(rowsOfGroup[g].size()));
            }
        } else {
            // Group by group, so that one scratch row serves every group's deviations.
            quint64 visited = 0;
            for (int g = 0; g < groups; ++g) {
                const RowView y(out, quint64(g));
                const QVector<int>& members = rowsOfGroup[g];
                // The grouped path treats any reduction that is not single-pass as two-pass. Both
                // passes finish over one group's members before the next group starts.
                for (int pass = 0; pass < 2; ++pass) {
                    for (int r : members) {
                        processEvents(false);
                        const RowView x(in, quint64(r));
                        if (pass == 0 && !valuechecks::allFinite(x.values, width))
                            finiteGroup[std::size_t(g)] = 0;
                        reducer.add(pass, x.values, y.values);
                        // `visited` counts 2 × rows reads in total. With 5 rows, the 10th read
                        // reports 0.8 × 9 / 10 = 0.72.
                        setComputationProgress(spectraShare * double(visited++) / double(2 * rows));
                    }
                    reducer.finishPass(pass, y.values, std::size_t(members.size()));
                }
            }
        }
        valuechecks::NonFiniteTally tally;
        for (int g = 0; g < groups; ++g)
            if (finiteGroup[std::size_t(g)]) {
                const RowView y(out, quint64(g));
                // The group index serves as the row number in the tally.
                tally.values(quint64(g), y.values, width);
            }
        warnNonFinite(tally, out, reductionWarning());
    }
    for (int g = 0; g < groups; ++g) {
        // Each group's member list is non-empty, so every output row gets metadata. Progress runs
        // from `spectraShare` towards 1. With zero groups the loop never runs, so there is no
        // division by zero.
        recalculateMetadata(reduction, in, &rowsOfGroup[g], g, out);
        setComputationProgress(spectraShare + double(g) * (1.0 - spectraShare) / groups);
    }
}

void SpectraOperationNode::recalculateMetadata(kernels::Reduction reduction, const Matrix& in,
                                               const QVector<int>* rows, int target,
                                               const Matrix& out) {
    const MetadataTable& table = *in->table();
    QVector<int> everyRow;
    // A null row list is expanded to 0..samples-1.
    if (!rows) {
        everyRow.resize(int(in->samples()));
        for (int r = 0; r < everyRow.size(); ++r)
            everyRow[r] = r;
        rows = &everyRow;
    }
    // With no rows, for example an ungrouped input with no samples, no metadata cells are written.
    if (rows->isEmpty())
        return;
    const QStringList columns = table.columns();

    // Values common to every row of the group carry over.
    for (int c = 0; c < columns.size(); ++c) {
        const QVariant first = table.value(rows->first(), c);
        // An invalid first value is never carried over, even when every row is invalid.
        bool same = first.isValid();
        for (int r : *rows) {
            processEvents(false);
            if (!same || table.value(r, c) != first) {
                same = false;
                break;
            }
        }
        if (same)
            out->cell(target, columns[c]) = first;
    }

    // Numeric columns get their summary.
    for (int c = 0; c < columns.size(); ++c) {
        kernels::ValueSummary summary;
        bool numeric = true;
        for (int r : *rows) {
            processEvents(false);
            const QVariant value = table.value(r, c);
            bool ok = false;
            // A column is summarised only if every row converts to a number. Text such as "3.5"
            // converts; one invalid or non-numeric cell skips the column.
            const double number = value.isValid() ? value.toDouble(&ok) : 0.0;
            if (!ok) {
                numeric = false;
                break;
            }
            summary.add(number);
        }
        if (!numeric)
            continue;
        const QString& name = columns[c];
        // The suffixes depend on the reduction: Sum writes _SUM, Mean writes _MEAN and _SD,
        // Standard deviation writes _SD, and Maximum writes _MAX and _MIN.
        switch (reduction) {
            case kernels::Reduction::Sum:
                out->cell(target, name + "_SUM") = summary.sum;
                break;
            case kernels::Reduction::Mean:
                out->cell(target, name + "_MEAN") = summary.mean();
                out->cell(target, name + "_SD") = summary.standardDeviation();
                break;
            case kernels::Reduction::StandardDeviation:
                out->cell(target, name + "_SD") = summary.standardDeviation();
                break;
            case kernels::Reduction::Maximum:
                out->cell(target, name + "_MAX") = summary.largest;
                out->cell(target, name + "_MIN") = summary.smallest;
                break;
        }
        // Written for every numeric column, whatever the reduction.
        out->cell(target, name + "_COUNT") = quint64(summary.count);
    }
}
