// sgraph-linedb: builds the "NIST" and "Quorlin optimized" line databases from a NIST
// ASD CSV export. Run by the build; see src/database/data/README.md.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <stdexcept>

#include "database/tools/LineListBuilder.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Builds the emission-line databases from a NIST ASD CSV export."));
    parser.addHelpOption();
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("NIST line export."),
                                 QStringLiteral("file"));
    const QCommandLineOption nist(QStringLiteral("nist"),
                                  QStringLiteral("Database with every line."),
                                  QStringLiteral("file"));
    const QCommandLineOption quorlin(QStringLiteral("quorlin"),
                                     QStringLiteral("Database with the strongest lines."),
                                     QStringLiteral("file"));
    const QCommandLineOption perSpecies(QStringLiteral("per-species"),
                                        QStringLiteral("Lines per element and stage (30)."),
                                        QStringLiteral("count"), QStringLiteral("30"));
    const QCommandLineOption temperature(QStringLiteral("kt"),
                                         QStringLiteral("Plasma temperature kT in eV (1.0)."),
                                         QStringLiteral("eV"), QStringLiteral("1.0"));
    parser.addOptions({csv, nist, quorlin, perSpecies, temperature});
    parser.process(app);

    QTextStream err(stderr);
    bool countOk = false;
    bool temperatureOk = false;
    const int count = parser.value(perSpecies).toInt(&countOk);
    const double kT = parser.value(temperature).toDouble(&temperatureOk);
    if (!parser.isSet(csv) || (!parser.isSet(nist) && !parser.isSet(quorlin)) || !countOk ||
        count < 1 || !temperatureOk || !(kT > 0.0)) {
        err << "usage: sgraph-linedb --csv FILE [--nist FILE] [--quorlin FILE] "
               "[--per-species N] [--kt EV]\n";
        return 2;
    }
    try {
        const QVector<linedb::NistLine> lines = linedb::readNistCsv(parser.value(csv));
        if (parser.isSet(nist))
            linedb::writeDatabase(parser.value(nist), lines, {});
        if (parser.isSet(quorlin))
            linedb::writeDatabase(parser.value(quorlin), lines,
                                  linedb::rankStrongLines(lines, count, kT));
    } catch (const std::runtime_error& error) {
        err << "sgraph-linedb: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
