/*
 * Turns every peak of every input spectrum into its own output spectrum labelled with candidate
 * elements. The constructor registers the database, search range and element list, the list kept
 * as hidden text and edited through a periodic-table button. input() copies the parameters and
 * hands identify() to runCached under a key built from them. identify() copies the calibration,
 * moves the line catalogue to vacuum when the dataset asks for it, then for each spectrum finds
 * its peak indices and writes one sparse output row per peak with the input row's cells and three
 * label columns. Metadata is rewritten on a FlushSchedule.
 */
#include "nodes/IdentifyPeaks.h"

#include <QElapsedTimer>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "data/DataFile.h"
#include "data/RowView.h"
#include "data/WavelengthMedium.h"
#include "database/Database.h"
#include "kernels/LineIdentification.h"
#include "widgets/ElementSelectionDialog.h"

namespace {
const QString listKey = QStringLiteral("wl");
const QString buttonKey = QStringLiteral("wlbtn");

// Atomic numbers 1 to 112 in order, so the default list round-trips through listText and
// parseList.
QVector<const Element*> defaultElements() {
    QVector<const Element*> elements;
    for (int z = 1; z <= 112; ++z)
        elements.append(&ElementTable::byNumber(z));
    return elements;
}

// The metadata file is rewritten whole, so a rewrite after every input spectrum would
// make a run quadratic in its output. Rewrites come at most once a second and only while
// they have taken under a tenth of the run; the final state is written by the cache when
// it records the result (a rewrite here as well would write the same rows twice).
class FlushSchedule {
public:
    FlushSchedule() { clock.start(); }
    bool due() const {
        const qint64 now = clock.elapsed();
        // Example: at 5000 ms, with the last rewrite ending at 3500 ms and 400 ms spent in all,
        // 1500 >= 1000 and 4000 <= 5000, so one is due; with 600 ms spent, 6000 > 5000 and it
        // waits.
        return now - lastEnd >= 1000 && spent * 10 <= now;
    }
    void flush(const Matrix& out) {
        const qint64 start = clock.elapsed();
        // Only the rewrite is timed, so spent counts flushing alone and the one-second gap runs
        // from its end.
        out->flush(true);
        lastEnd = clock.elapsed();
        spent += lastEnd - start;
    }

private:
    QElapsedTimer clock;
    qint64 lastEnd = 0;
    qint64 spent = 0;
};
}  // namespace

IdentifyPeaks::IdentifyPeaks(QObject* parent) : TransformNode(parent) {
    // value(0) instead of indexing, so an empty database list gives an empty name rather than
    // reading out of range.
    current.db = Database::databases().value(0);
    current.elements = defaultElements();
    params.choice("db", "Database", &current.db, Database::databases())
        .describe(
            "The emission-line database: \"Quorlin optimized\" holds the strongest lines of "
            "each species, \"NIST\" every line. Both are on "
            "NIST's scale (air from 200 to 2000 nm, vacuum outside); for a dataset whose "
            "\"wavelengthMedium\" is \"vacuum\" the lines are converted to vacuum.");
    params.real("range", "Search range", &current.range, 3, 0.001, 10.0)
        .describe("Lines closer than this to a peak's wavelength are candidates [nm].");
    // The getter and the hidden field show listText and the setter parses it back, so Fl and Lv do
    // not survive this path; setElements keeps them.
    params
        .custom(
            listKey, [this] { return makeHidden(listKey, listText(current.elements)); },
            [this] { return QVariant(listText(current.elements)); },
            [this](const QVariant& value) { current.elements = parseList(value.toString()); })
        .describe(
            "The selected elements as symbols, each after \";\" (\";Fe;Cr;Ni\"); case does "
            "not matter, unknown symbols are dropped. Only hydrogen to copernicium (1 to 112) "
            "are found from the text: flerovium (Fl) and livermorium (Lv) can be selected in "
            "the periodic table, but a text naming them drops them. Default: hydrogen to "
            "copernicium.");
    params.button(buttonKey, "Select elements", [this] { openSelection(); })
        .describe(
            "Opens the periodic table to select the elements (needs the application window).");
}

QVector<libsgraph::NodeBlock> IdentifyPeaks::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "Dataset containing one non-zero value per spectrum. Ideally the output of the "
             "Search peaks node.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "Dataset with metadata describing list of elements associated to each non-zero "
              "value per spectrum.");
    return {block};
}

void IdentifyPeaks::setElements(const QVector<const Element*>& elements) {
    // The list is taken as chosen, flerovium and livermorium included, which the list
    // text does not bring back; the change is reported with the text of exactly the list
    // the node now holds, so that the host stores that.
    const QString old = listText(current.elements);
    current.elements = elements;
    reportValueChange(listKey, old, listText(current.elements));
}

void IdentifyPeaks::openSelection() {
    QWidget* parent = mainWindow();
    if (!parent)
        return;  // no window to show a dialog in
    ElementSelectionDialog dialog(current.elements, parent);
    // The list changes only on acceptance; a cancelled dialog leaves it and reports nothing.
    if (dialog.exec() == QDialog::Accepted)
        setElements(dialog.selectedElements());
}

QString IdentifyPeaks::listText(const QVector<const Element*>& elements) {
    QString text;
    for (const Element* element : elements)
        text += QLatin1Char(';') + element->symbol;
    return text;
}

QString IdentifyPeaks::keyText(const QVector<const Element*>& elements) {
    QString text;
    for (const Element* element : elements)
        text += QLatin1Char(':') + element->symbol;
    return text;
}

QVector<const Element*> IdentifyPeaks::parseList(const QString& text) {
    QVector<const Element*> elements;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const Element& element = ElementTable::bySymbol(part);
        // An entry with atomic number 0 marks no match and is dropped; duplicates are kept, so
        // ";Fe;Fe" yields Fe twice.
        if (element.atomicNumber != 0)
            elements.append(&element);
    }
    return elements;
}

QString IdentifyPeaks::cacheKey(const Parameters& p) {
    // Example: db "NIST", range 3, Fe then Cr gives "IdentifyPeaks:NIST:3:Fe:Cr"; the same
    // elements in another order give another key.
    return QStringLiteral("IdentifyPeaks:") + p.db + QLatin1Char(':') +
           QString::number(p.range, 'g', 6) + keyText(p.elements);
}

MatrixHeader IdentifyPeaks::outputHeader(const MatrixHeader& input) const {
    // Without an input header the guess starts empty; either way the three label columns follow
    // the input's, in the order identify() adds them.
    MatrixHeader header = input.isNull() ? makeHeader() : cloneHeader(input);
    for (const char* column : {"elements", "ionizations", "occurance"})
        header->table.addColumn(QString::fromLatin1(column));
    return header;
}

void IdentifyPeaks::input(Matrix matrix) {
    lastInput = matrix;
    // The parameters are copied into the job, so changing them during a run does not affect it.
    const Parameters p = current;
    runCached(
        {matrix}, cacheKey(p), [this, p, matrix](Matrix out) { identify(p, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error."));
}

void IdentifyPeaks::identify(const Parameters& p, const Matrix& in, const Matrix& out) {
    out->metadataValue("lastOperation") = QVariantMap{{"node", "IdentifyPeaks"},
                                                      {"db", p.db},
                                                      {"range", p.range},
                                                      {"elements", keyText(p.elements)}};
    const quint64 width = in->wavelengths();
    const quint64 spectra = in->samples();
    out->setWavelengths(width);
    mergeMetadata(out->metadata(), in->metadata());
    std::vector<float> calibration;
    if (width > 0) {
        const float* from = in->calibration();
        float* to = out->calibration();
        // A null pointer on either side means the calibration could not be mapped, and the run
        // fails before labelling any peak.
        if (!from || !to)
            throw std::runtime_error("Can not map the calibration of " +
                                     in->metaFileName().toStdString());
        std::copy(from, from + width, to);
        // The local copy is indexed by sample below: calibration[j] is the wavelength of sample j.
        calibration.assign(from, from + width);
    }

    const kernels::WavelengthMedium medium =
        wavelengthMedium::ofDataset(in->metadata(), in->metaFileName());
    Database& database = Database::chosen(p.db);
    // One copy of the line table per run serves every peak's lookup, on the scale of the
    // dataset's wavelengths.
    kernels::LineCatalogue catalogue = database.catalogue();
    if (medium == kernels::WavelengthMedium::Vacuum)
        catalogue = kernels::onVacuumScale(catalogue);
    // Indexed by atomic number; 256 slots hold every number the selection can contain, Fl (114)
    // and Lv (116) included.
    std::vector<bool> selected(256, false);
    for (const Element* element : p.elements)
        selected[element->atomicNumber] = true;
    // Supplies each element's count of database lines, the divisor of the occurrence fractions.
    kernels::PeakIdentifier identifier(catalogue, selected, p.range, [&database](int z) {
        return std::int64_t(database.countLines(ElementTable::byNumber(z)));
    });

    const QStringList inputColumns = in->table()->columns();
    // Input columns first, then the labels, in the same order outputHeader gives.
    for (const QString& column : inputColumns)
        out->table()->addColumn(column);
    for (const char* column : {"elements", "ionizations", "occurance"})
        out->table()->addColumn(QString::fromLatin1(column));

    std::vector<std::size_t> peaks;
    kernels::PeakIdentity identity;
    FlushSchedule schedule;
    bool warned = false;
    // k numbers the output spectra across all input spectra; each peak takes the next one.
    quint64 k = 0;
    for (quint64 r = 0; r < spectra; ++r) {
        processEvents(false);
        std::vector<float> values;
        {
            const RowView row(in, r);
            // The peak values are copied out inside this block, so they remain usable after the
            // view ends.
            kernels::peakIndices(row.values, width, peaks);
            // A full spectrum would give every sample a line list of its own.
            if (!warned && peaks.size() > peakListLimit && peaks.size() * 4 > width) {
                warned = true;
                emit warning(QStringLiteral("Spectrum %1 of %2 has %3 non-zero samples of %4: "
                                            "it is not a peak list (run Search peaks first), "
                                            "and every sample is taken for a peak.")
                                 .arg(r)
                                 .arg(in->metaFileName())
                                 .arg(peaks.size())
                                 .arg(width));
            }
            values.reserve(peaks.size());
            for (std::size_t j : peaks)
                values.push_back(row.values[j]);
        }
        // Output rows are addressed as int, so k plus this spectrum's peaks must stay within its
        // maximum; subtracting keeps the test itself from overflowing.
        if (quint64(peaks.size()) > quint64(std::numeric_limits<int>::max()) - k)
            throw std::runtime_error("Too many peaks for one dataset in " +
                                     in->metaFileName().toStdString());
        // The output grows once per spectrum, to hold all of its peaks before any is written.
        out->growSparse(k + peaks.size());
        // The input row's cells are read once and repeated on every peak row of the spectrum.
        QVector<QVariant> inputCells(inputColumns.size());
        for (int c = 0; c < inputColumns.size(); ++c)
            inputCells[c] = in->table()->value(int(r), c);
        // Restarts the per-spectrum state, so occurrence counts only lines first seen within this
        // spectrum.
        identifier.startSpectrum();
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            const std::size_t j = peaks[i];
            identifier.identify(double(calibration[j]), identity);
            QStringList elements;
            for (int z : identity.elements)
                elements.append(ElementTable::byNumber(z).symbol);
            QStringList labels;
            for (const auto& label : identity.labels)
                labels.append(ionizationLabel(ElementTable::byNumber(label.first), label.second));
            QVariantMap occurrence;
            for (const auto& score : identity.occurrence)
                occurrence.insert(ElementTable::byNumber(score.first).symbol, score.second);
            const int row = int(k);
            for (int c = 0; c < inputColumns.size(); ++c)
                out->cell(row, inputColumns[c]) = inputCells[c];
            out->cell(row, QStringLiteral("elements")) = elements;
            out->cell(row, QStringLiteral("ionizations")) = labels;
            out->cell(row, QStringLiteral("occurance")) = occurrence;
            // New spectra read as zeros: only the peak's own value is written.
            if (values[i] != 0.0f || std::signbit(values[i]))
                out->writeValues(k, j, &values[i], 1);
            ++k;
        }
        setComputationProgress(double(r + 1) / double(spectra));
        // No rewrite after the last spectrum: the cache writes the final state when it records the
        // result.
        if (r + 1 < spectra && schedule.due())
            schedule.flush(out);
    }
}
