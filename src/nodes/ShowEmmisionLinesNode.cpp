/*
 * Looks up emission lines for each search in the chosen line database and places each line at the
 * first input sample above its wavelength. The output has one row per placed line and input
 * spectrum; the row holds only that sample's value and carries the line's data as metadata. The
 * searches and draw flags are hidden values, written through valueChanged when the search editor
 * is accepted. input snapshots the searches and the database name for runCached, keyed by the
 * searches as JSON plus that name. Rows are laid out search by search; within a search, all
 * spectra of one line come before the next line.
 */
#include "nodes/ShowEmmisionLinesNode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/ValueChecks.h"
#include "data/DataFile.h"
#include "data/RowView.h"
#include "data/WavelengthMedium.h"
#include "database/Database.h"
#include "kernels/LineIdentification.h"
#include "widgets/IdentifyEditor.h"

namespace {
const QString settingsKey = QStringLiteral("settings");

// The hidden values of this node carry "visibility", not the common "visible".
QVariantMap hiddenValue(const QString& name, const QVariant& value) {
    return {{"name", name}, {"visibility", false}, {"value", value}};
}

// Any non-zero flag becomes true.
QVariantList drawList(const QVector<quint8>& draws) {
    QVariantList list;
    for (quint8 flag : draws)
        list.append(flag != 0);
    return list;
}
}  // namespace

ShowEmmisionLinesNode::ShowEmmisionLinesNode(QObject* parent) : TransformNode(parent) {
    params.choice("db", "Database", &db, Database::databases())
        .describe(
            "The emission-line database searched; one must be chosen. \"Quorlin optimized\" "
            "holds the strongest lines of each species, \"NIST\" every line. Both are on "
            "NIST's scale (air from 200 to 2000 nm, vacuum outside); for a dataset whose "
            "\"wavelengthMedium\" is \"vacuum\" the lines are converted to vacuum.");
    params
        .custom(
            "searches", [this] { return hiddenValue("searches", searchMaps()); },
            [this] { return QVariant(searchMaps()); },
            [this](const QVariant& value) {
                // An item that is not a map hands toMap's empty map to fromMap.
                QVector<Search> list;
                for (const QVariant& item : value.toList()) {
                    Search search;
                    search.fromMap(item.toMap());
                    list.append(search);
                }
                searches = list;
            })
        .describe(
            "The line searches, each {\"customName\": text, \"atomicNumber\": Z, \"clauses\": "
            "[{\"column\": index, \"comparator\": \"<\", \">\" or \"=\", \"value\": number}]}; "
            "column indexes: 2 ionization, 3 wavelength [nm], 4 Aki, 5 Ei [eV], 6 Ek [eV], "
            "7 gi, 8 gk. Edited in the search editor.");
    params
        .custom(
            "draws", [this] { return hiddenValue("draws", drawList(draws)); },
            [this] { return QVariant(drawList(draws)); },
            [this](const QVariant& value) {
                // A Bool keeps its value, anything convertible to bool is converted, and anything
                // else becomes false. The list length follows the value, not the number of
                // searches.
                QVector<quint8> flags;
                for (const QVariant& item : value.toList())
                    flags.append(item.type() == QVariant::Bool ? item.toBool()
                                 : item.canConvert<bool>()     ? item.toBool()
                                                               : false);
                draws = flags;
            })
        .describe("Per search, whether the search editor draws its lines; not used by the run.");
    params.button(settingsKey, "Search editor", [this] { openEditor(); })
        .describe(
            "Opens the search editor: the input spectra with the lines of the searches drawn "
            "over them (needs the application window).");
}

// The order must match the order of the cells in Placed, built in fill.
const QStringList& ShowEmmisionLinesNode::outputColumns() {
    static const QStringList columns{"Element",  "Ionization", "Ei [eV]", "Ek [eV]",
                                     "gi",       "gk",         "Aki",     "Central wavelength [nm]",
                                     "elements", "ionizations"};
    return columns;
}

QVector<libsgraph::NodeBlock> ShowEmmisionLinesNode::configuration() {
    libsgraph::NodeBlock block = parameterBlock();
    addInput(block, "1input(Matrix)", "Input dataset",
             "A single spectrum representing elemental composition under study.");
    addOutput(block, "2output(Matrix)", "Output dataset",
              "Dataset containing a single non-zero value per spectral line selected per input "
              "spectrum. Metadata contains spectroscopic information for selected line.");
    return {block};
}

void ShowEmmisionLinesNode::openEditor() {
    // Nothing changes without a main window or when the dialog is cancelled; on accept the
    // searches are written first, then the draw flags.
    QWidget* parent = mainWindow();
    if (!parent)
        return;  // no window to show a dialog in
    IdentifyEditor editor(lastInput, db, searches, draws, dependencyInjector, parent);
    if (editor.exec() != QDialog::Accepted)
        return;
    QVariantList maps;
    for (const Search& search : editor.searches())
        maps.append(search.toMap());
    valueChanged("searches", maps);
    valueChanged("draws", drawList(editor.draws()));
}

QVariantList ShowEmmisionLinesNode::searchMaps() const {
    QVariantList maps;
    for (const Search& search : searches)
        maps.append(search.toMap());
    return maps;
}

MatrixHeader ShowEmmisionLinesNode::outputHeader(const MatrixHeader&) const {
    // The line table's columns, whatever the input's.
    MatrixHeader header = makeHeader();
    for (const QString& column : outputColumns())
        header->table.addColumn(column);
    return header;
}

// The draw flags are left out because the run does not use them.
QString ShowEmmisionLinesNode::cacheKey(const QVector<Search>& searches, const QString& db) {
    QVariantList maps;
    for (const Search& search : searches)
        maps.append(search.toMap());
    return QString::fromUtf8(
               QJsonDocument(QJsonArray::fromVariantList(maps)).toJson(QJsonDocument::Indented)) +
           db;
}

void ShowEmmisionLinesNode::input(Matrix matrix) {
    // Kept before the run so the editor shows this dataset even if the run fails.
    lastInput = matrix;
    const QVector<Search> list = searches;
    const QString database = db;
    runCached(
        {matrix}, cacheKey(list, database),
        [this, list, database, matrix](Matrix out) { fill(list, database, matrix, out); },
        [this](Matrix result) { emit output(result); }, QStringLiteral("Unknown error."));
}

void ShowEmmisionLinesNode::fill(const QVector<Search>& list, const QString& database,
                                 const Matrix& in, const Matrix& out) {
    setComputationProgress(0.0);
    QVariantList maps;
    for (const Search& search : list)
        maps.append(search.toMap());
    out->metadataValue("lastOperation") =
        QVariantMap{{"node", "ShowEmmisionLinesNode"}, {"db", database}, {"searches", maps}};
    mergeMetadata(out->metadata(), in->metadata());
    const quint64 width = in->wavelengths();
    const quint64 spectra = in->samples();
    valuechecks::requireAscendingAxis(in, QStringLiteral("Show emission lines"));
    // The output keeps the input's wavelength count and calibration. A local copy of the
    // calibration serves line placement.
    out->setWavelengths(width);
    std::vector<float> calibration;
    // With zero wavelengths no calibration is mapped, and the j >= width test then skips every
    // line.
    if (width > 0) {
        const float* from = in->calibration();
        float* to = out->calibration();
        if (!from || !to)
            throw std::runtime_error("Can not map the calibration of " +
                                     in->metaFileName().toStdString());
        std::copy(from, from + width, to);
        calibration.assign(from, from + width);
    }
    const bool ascending = kernels::isStrictlyAscending(calibration.data(), width);
    // Lines are placed on the dataset's scale; their metadata keeps the list's values.
    const bool vacuum = wavelengthMedium::ofDataset(in->metadata(), in->metaFileName()) ==
                        kernels::WavelengthMedium::Vacuum;
    Database& lines = Database::chosen(database);
    for (const QString& column : outputColumns())
        out->table()->addColumn(column);

    // Output rows already used by earlier searches.
    quint64 k = 0;
    for (int s = 0; s < list.size(); ++s) {
        processEvents(false);
        struct Placed {
            quint64 index;
            QVector<QVariant> cells;  // in the order of outputColumns()
        };
        QVector<Placed> placed;
        for (const EmissionLine& line : lines.find(list[s], 0)) {
            const double position =
                vacuum ? kernels::listLineToVacuum(line.wavelength) : line.wavelength;
            const std::size_t j =
                kernels::firstIndexAbove(calibration.data(), width, float(position), ascending);
            // Lines above the last sample are dropped.
            if (j >= width)
                continue;
            placed.append(
                Placed{quint64(j),
                       {line.element->name, line.ionization, line.ei, line.ek, line.gi, line.gk,
                        line.aki, line.wavelength, QStringList{line.element->symbol},
                        QStringList{ionizationLabel(*line.element, line.ionization)}}});
        }
        // A search with no placed lines or no input spectra adds no rows.
        if (placed.isEmpty() || spectra == 0)
            continue;
        // Row numbers must fit in int because cell takes an int row. 1000 lines times 3,000,000
        // spectra is 3,000,000,000, which exceeds 2,147,483,647 and throws.
        if (quint64(placed.size()) * spectra > quint64(std::numeric_limits<int>::max()) - k)
            throw std::runtime_error(
                QStringLiteral("Search \"%1\" makes too many output spectra (%2 lines x %3 "
                               "spectra) for one dataset.")
                    .arg(list[s].customName())
                    .arg(placed.size())
                    .arg(spectra)
                    .toStdString());
        // Output row of line i and input spectrum r: k + i * spectra + r. New rows read as
        // zeros, so only the line values are written.
        out->growSparse(k + quint64(placed.size()) * spectra);
        for (quint64 r = 0; r < spectra; ++r) {
            processEvents(false);
            const RowView row(in, r);
            for (int i = 0; i < placed.size(); ++i) {
                const quint64 target = k + quint64(i) * spectra + r;
                const float value = row.values[placed[i].index];
                // Writes non-zero values, NaN included, and negative zero, since a new row already
                // reads as +0.
                if (value != 0.0f || std::signbit(value))
                    out->writeValues(target, placed[i].index, &value, 1);
                // Each row gets all ten metadata cells of its line.
                for (int c = 0; c < outputColumns().size(); ++c)
                    out->cell(int(target), outputColumns()[c]) = placed[i].cells[c];
            }
            // With 2 searches and 4 spectra, after spectrum 1 of search 0 this gives (0 + 2/4) / 2
            // = 0.25.
            setComputationProgress((double(s) + double(r + 1) / double(spectra)) /
                                   double(list.size()));
        }
        // The next search's block starts after this search's lines times spectra rows.
        k += quint64(placed.size()) * spectra;
    }
}
