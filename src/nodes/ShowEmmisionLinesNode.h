#pragma once

#include <QVector>

#include "common/TransformNode.h"
#include "database/Search.h"

// Marks the emission lines that line searches find in a database: for every search, for
// every line it finds inside the calibrated range, for every input spectrum, one output
// spectrum that is zero except at the line, where it keeps the input's intensity. The
// line's element, ionization, energies (eV), weights, Aki and wavelength (nm) are its
// metadata. The index of a line is that of the first calibration value above its
// wavelength. The search editor draws the lines over the input spectra.
class ShowEmmisionLinesNode : public TransformNode {
    Q_OBJECT
public:
    explicit ShowEmmisionLinesNode(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    // "settings" opens the search editor; the other keys go through the parameter table.

    // The metadata columns of every output spectrum, in order.
    static const QStringList& outputColumns();

    QString database() const { return db; }
    const QVector<Search>& searchList() const { return searches; }
    const QVector<quint8>& drawFlags() const { return draws; }
    // The searches as a list of search maps, as stored.
    QVariantList searchMaps() const;
    // The searches as indented JSON followed by the database name.
    static QString cacheKey(const QVector<Search>& searches, const QString& db);
    // Fills `out` (a new dataset) from `in`; throws when no known database is chosen or
    // it cannot be opened.
    void fill(const QVector<Search>& searches, const QString& db, const Matrix& in,
              const Matrix& out);

public slots:
    void input(Matrix matrix);

private:
    void openEditor();

    QString db;
    QVector<Search> searches;
    QVector<quint8> draws;
    Matrix lastInput;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
