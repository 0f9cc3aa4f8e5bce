#pragma once

#include <QVector>

#include "common/TransformNode.h"
#include "database/Elements.h"

// Labels the peaks of peak spectra (the output of the peak search: zero except at the
// peaks) with the chemical elements that may have produced them. Every value that differs
// from its spectrum's minimum becomes one output spectrum, zero except at that value,
// with the input spectrum's metadata and "elements" (symbols of the selected elements with
// a line closer than the search range, nearest first), "ionizations" (their line labels,
// "Fe II") and "occurance" (per element the fraction of its database lines first seen at
// this peak in the spectrum). Range in nm.
class IdentifyPeaks : public TransformNode {
    Q_OBJECT
public:
    explicit IdentifyPeaks(QObject* parent = nullptr);

    QVector<libsgraph::NodeBlock> configuration() override;
    // "wlbtn" opens the element selection; the other keys go through the parameter table.

    struct Parameters {
        double range = 1.0;
        QString db;
        QVector<const Element*> elements;
    };
    Parameters parameters() const { return current; }
    // ";H;He;Li": the "wl" value.
    static QString listText(const QVector<const Element*>& elements);
    // ":H:He:Li": the elements in the cache key and the provenance.
    static QString keyText(const QVector<const Element*>& elements);
    // The elements of a list text: parts between ";" matched to symbols ignoring case
    // (elements 1 to 112 only); empty parts and unknown symbols are dropped.
    static QVector<const Element*> parseList(const QString& text);
    static QString cacheKey(const Parameters& p);
    // A spectrum with more non-zero samples than this (and over a quarter of its samples)
    // is taken for a full spectrum, not a peak list, and warned about.
    static constexpr quint64 peakListLimit = 1000;
    // Fills `out` (a new dataset) from `in`; throws when no known database is chosen or
    // it cannot be opened.
    void identify(const Parameters& p, const Matrix& in, const Matrix& out);
    // Replaces the element list with `elements` as they are (also Fl and Lv, which the
    // list text does not find) and reports it as a change of "wl" whose new value is the
    // list text of the list now held.
    void setElements(const QVector<const Element*>& elements);

public slots:
    void input(Matrix matrix);

private:
    void openSelection();

    Parameters current;
    Matrix lastInput;

protected:
    MatrixHeader outputHeader(const MatrixHeader& input) const override;
};
