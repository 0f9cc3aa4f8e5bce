// Storing a peak table of 2000 spectra (289,000 lines of 15 columns: the spectrum, its file
// name, nine measures and two flags, as the peak table node writes them): the binary form
// that tables of a million cells or more take, written (flush) and read back (open),
// against the indented JSON text of the same rows written and read back as before.
//   bench_peak_table_storage [google benchmark options]
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>

#include "data/DataFile.h"
#include "data/JsonStreamWriter.h"

namespace {

constexpr int kRows = 289000;
const QStringList kMeasures = {"centre", "centre_channel", "height", "fwhm", "fwhm_channels",
                               "area",   "baseline",       "noise",  "snr"};

Matrix makeTable(const QString& path) {
    Matrix file = DataFile::open(path, DataFile::Update);
    file->setSamples(kRows);
    MetadataTable* table = file->table();
    const int spectrum = table->addColumn("spectrum");
    const int name = table->addColumn("file");
    std::vector<int> measures;
    for (const QString& column : kMeasures)
        measures.push_back(table->addColumn(column));
    const int saturated = table->addColumn("saturated");
    const int overlap = table->addColumn("overlap");
    for (int r = 0; r < kRows; ++r) {
        QVector<QVariant> cells(table->columns().size());
        cells[spectrum] = qint64(r / 145 + 1);
        cells[name] = QString("steel_%1.txt").arg(r / 145, 4, 10, QChar('0'));
        for (std::size_t m = 0; m < measures.size(); ++m)
            cells[measures[m]] = 200.0 + 0.001 * double(r) + std::sqrt(double(m + r % 997));
        cells[saturated] = r % 50 == 0;
        cells[overlap] = r % 7 == 0;
        table->setRow(r, cells);
    }
    return file;
}

// The indented JSON text of the same table, as it was written before the binary form.
QByteArray jsonText(DataFile& file) {
    QJsonObject object;
    object.insert("samples", double(file.samples()));
    object.insert("wavelengths", 0.0);
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    text.chop(2);  // "}\n"
    text += ",\n    \"data\": [\n";
    const JsonRowWriter rows(file.table()->columns(), 2);
    for (quint64 row = 0; row < file.samples(); ++row) {
        if (row > 0)
            text += ",\n";
        text += "        ";
        rows.append(text, file.table()->rowCells(int(row)));
    }
    text += "\n    ]\n}\n";
    return text;
}

void BM_BinaryWrite(benchmark::State& state) {
    QTemporaryDir dir;
    Matrix file = makeTable(dir.filePath("b.qvi"));
    for (auto _ : state)
        file->flush(true);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BinaryWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_BinaryOpen(benchmark::State& state) {
    QTemporaryDir dir;
    makeTable(dir.filePath("b.qvi"))->flush(true);
    for (auto _ : state) {
        Matrix file = DataFile::open(dir.filePath("b.qvi"), DataFile::Read);
        benchmark::DoNotOptimize(file->table());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BinaryOpen)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_JsonWrite(benchmark::State& state) {
    QTemporaryDir dir;
    Matrix file = makeTable(dir.filePath("j.qvi"));
    for (auto _ : state) {
        QFile out(dir.filePath("text.qvi"));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(jsonText(*file));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    file->discard();
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_JsonOpen(benchmark::State& state) {
    QTemporaryDir dir;
    {
        Matrix file = makeTable(dir.filePath("j.qvi"));
        QFile out(dir.filePath("text.qvi"));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(jsonText(*file));
        file->discard();
    }
    QFile(dir.filePath("text.qvd")).open(QIODevice::WriteOnly);
    for (auto _ : state) {
        Matrix file = DataFile::open(dir.filePath("text.qvi"), DataFile::Read);
        benchmark::DoNotOptimize(file->table());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_JsonOpen)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
