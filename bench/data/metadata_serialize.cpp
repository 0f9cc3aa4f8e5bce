// Writing the metadata text of 200,000 spectra with 4 columns (a file name, a shot number,
// an element list and a score, as the identification writes them): the streamed writer of
// DataFile against building Qt's JSON document for the same table, and a flush that writes
// the file.
//   bench_metadata_serialize [google benchmark options]
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "data/DataFile.h"

namespace {

constexpr int kRows = 200000;

Matrix makeTable(const QString& path) {
    Matrix file = DataFile::open(path, DataFile::Update);
    file->setSamples(kRows);
    file->metadataValue("lastOperation") = QVariantMap{{"node", "Bench"}, {"range", 0.1}};
    for (int r = 0; r < kRows; ++r) {
        file->cell(r, "file") = QString("steel_%1.txt").arg(r / 100, 4, 10, QChar('0'));
        file->cell(r, "shot") = r % 100;
        file->cell(r, "elements") = QStringList{"Fe", "Cr"};
        file->cell(r, "occurance") = 0.001 * double(r % 997) + 0.015;
    }
    return file;
}

// The document as Qt builds it: an object per row, an array, the document.
QByteArray qtDocument(DataFile& file) {
    QJsonObject object = QJsonObject::fromVariantMap(file.metadata());
    object.insert("samples", double(file.samples()));
    object.insert("wavelengths", double(file.wavelengths()));
    const QStringList columns = file.table()->columns();
    QJsonArray rows;
    for (quint64 row = 0; row < file.samples(); ++row) {
        QJsonObject element;
        for (int column = 0; column < columns.size(); ++column)
            element.insert(columns[column],
                           QJsonValue::fromVariant(file.table()->value(int(row), column)));
        rows.append(element);
    }
    object.insert("data", rows);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void BM_SerializeStreamed(benchmark::State& state) {
    QTemporaryDir dir;
    Matrix file = makeTable(dir.filePath("s.qvi"));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray text = file->toJson();
        bytes += text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * kRows);
    file->discard();
}
BENCHMARK(BM_SerializeStreamed)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SerializeQtDocument(benchmark::State& state) {
    QTemporaryDir dir;
    Matrix file = makeTable(dir.filePath("q.qvi"));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray text = qtDocument(*file);
        bytes += text.size();
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * kRows);
    file->discard();
}
BENCHMARK(BM_SerializeQtDocument)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Serialising, comparing with the last text and replacing the file (atomic rename).
void BM_FlushWritesFile(benchmark::State& state) {
    QTemporaryDir dir;
    Matrix file = makeTable(dir.filePath("f.qvi"));
    for (auto _ : state)
        file->flush(true);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FlushWritesFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
