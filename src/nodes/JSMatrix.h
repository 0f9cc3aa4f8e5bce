#pragma once

#include <QJSValue>
#include <QObject>
#include <QStringList>

#include "data/Matrix.h"

class QJSEngine;

// One dataset as a metadata formula sees it, for one run in one engine. Scripts read
// `matrix.rows` (spectra) and `matrix.wavelengths`. The node hands the metadata to the
// engine a block of spectra at a time and writes back what the formula changed:
// crossing between C++ and the engine once per cell costs ten times more than the
// formula itself.
class JSMatrix : public QObject {
    Q_OBJECT
    Q_PROPERTY(quint64 rows READ rows CONSTANT)
    Q_PROPERTY(quint64 wavelengths READ wavelengths CONSTANT)
public:
    // `engine` must outlive this object and be used on the calling thread only.
    JSMatrix(QJSEngine* engine, const Matrix& dataset, QObject* parent = nullptr);

    quint64 rows() const;
    quint64 wavelengths() const;
    // Metadata column names in header order, as the spectrum objects carry them.
    QStringList columnNames() const { return names; }

    // The cells of spectra [first, first + count), one entry per column: kinds[c] is 1
    // when data[c] is an ArrayBuffer of doubles (every cell a number), 0 when data[c]
    // is an array of the converted cells (strings, lists, maps; a missing cell is
    // undefined).
    struct Block {
        QJSValue kinds;
        QJSValue data;
    };
    Block block(int first, int count) const;

    // Applies the changes collected for spectra [first, ...): an array of
    // {key, at (ArrayBuffer of int32 offsets), numeric, values (ArrayBuffer of doubles
    // when numeric, else an array of texts, numbers, booleans, null and {json: text}
    // for lists and maps)}. Creates columns as needed; NaN and infinities are stored as
    // the texts "NaN", "inf" and "-inf". Throws when a list or map is nested too deep.
    void writeBack(int first, const QJSValue& changes);

    // A value converted from the engine as metadata can keep it: numbers, texts,
    // booleans, null, lists and maps of those; a date becomes its ISO text, and what
    // only lives in the engine (functions, objects of the host) becomes empty.
    static QVariant storable(const QVariant& value);

private:
    // A non-numeric value the driver handed over as the cell of column `key`.
    static QVariant cellOf(const QVariant& value, const QString& key);

    QJSEngine* engine;
    Matrix dataset;
    QStringList names;
};
