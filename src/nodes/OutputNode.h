#pragma once

#include <QString>

#include "common/CommonNode.h"

namespace filesafety {
class AtomicFile;
}

// Exports a dataset to two text files: the spectra as a transposed table (".asc": one
// line per wavelength, the wavelength first, then one column per spectrum) and the
// per-spectrum metadata as a separated-values table (".csv", columns sorted by name).
// Numbers are fixed-point with six decimals, from the float widened to double (so
// 123.4f is 123.400002); non-finite values read nan, -nan, inf, -inf. Six decimals make
// small values ties; ExportTableNode (analysis plug-in) writes tables at full precision. Separators
// may use backslash-t and backslash-n. A failed write is an error, never a finished run; both files
// are written beside their targets and moved into place (data first) only when both are complete,
// so a failure or a stop leaves the previous files untouched.
class OutputNode : public CommonNode {
    Q_OBJECT
public:
    // Everything a run reads, copied when the dataset arrives.
    struct Settings {
        QString dataPath;
        QString metaPath;
        QString decimal = QStringLiteral(".");
        QString column = QStringLiteral("\\t");
        QString metaDecimal = QStringLiteral(".");
        QString metaColumn = QStringLiteral(";");
        QString dataPathError;  // why a value given for "data" names no file
        QString metaPathError;
    };

    explicit OutputNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    const Settings& settings() const { return current; }

    // Settings that would write files that can not be read back (a column separator equal
    // to the decimal separator); the host shows them before running.
    Q_INVOKABLE QStringList parameterWarnings() const;
    // "data" or "meta" values that name no file, found before running.
    Q_INVOKABLE QStringList parameterErrors() const;

    // The export itself, on the calling thread; throws on failure. Public for the
    // benchmark, which times it without the thread pool.
    void exportDataset(const Matrix& dataset, const Settings& settings);

public slots:
    void input(Matrix dataset);

private:
    void writeMetadata(const Matrix& dataset, filesafety::AtomicFile& file, const QString& decimal,
                       const QString& column);
    void writeData(const Matrix& dataset, filesafety::AtomicFile& file, const QString& decimal,
                   const QString& column);

    Settings current;
};
