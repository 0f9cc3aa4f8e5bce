// Writes a synthetic LIBS-like dataset (see SyntheticSpectra.h) as a .qvi/.qvd pair.
//   bench_generate_spectra OUT.qvi [--rows 2000] [--channels 20000] [--seed 20240611]
// Each spectrum gets the metadata columns "shot" (its index), "file" and "sample" (20
// samples taken in turn, so groups interleave).
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <exception>

#include "SyntheticSpectra.h"
#include "data/DataFile.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString path;
    qulonglong rows = 2000, channels = 20000, seed = 20240611;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        bool ok = true;
        if (a == "--rows" && i + 1 < args.size())
            rows = args[++i].toULongLong(&ok);
        else if (a == "--channels" && i + 1 < args.size())
            channels = args[++i].toULongLong(&ok);
        else if (a == "--seed" && i + 1 < args.size())
            seed = args[++i].toULongLong(&ok);
        else if (!a.startsWith("--") && path.isEmpty())
            path = a;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "unexpected argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (path.isEmpty()) {
        std::fprintf(stderr,
                     "usage: bench_generate_spectra OUT.qvi [--rows N] [--channels N] "
                     "[--seed S]\n");
        return 2;
    }
    try {
        Matrix out = DataFile::open(path, DataFile::Update);
        out->setWavelengths(channels);
        out->setSamples(rows);
        synthetic::SpectrumGenerator generator(channels, seed);
        float* calibration = out->calibration();
        for (qulonglong c = 0; c < channels; ++c)
            calibration[c] = float(generator.wavelengths()[c]);
        for (qulonglong r = 0; r < rows; ++r) {
            float* row = out->mapRow(0, r);
            generator.next(row);
            out->unmap(row);
            out->cell(int(r), "shot") = int(r);
            out->cell(int(r), "file") = QString("synthetic_%1.txt").arg(r, 5, 10, QChar('0'));
            out->cell(int(r), "sample") = QString("sample_%1").arg(r % 20, 2, 10, QChar('0'));
        }
        out->metadataValue("description") = QString("Synthetic LIBS spectra, seed %1").arg(seed);
        out->flush(true);
        std::printf("%s: %llu spectra x %llu channels\n", qPrintable(out->metaFileName()), rows,
                    channels);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_generate_spectra: %s\n", e.what());
        return 1;
    }
    return 0;
}
