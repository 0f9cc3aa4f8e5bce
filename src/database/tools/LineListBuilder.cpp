#include "database/tools/LineListBuilder.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "database/LineTable.h"

namespace linedb {

const char* const nistCitation =
    "NIST ASD (Kramida, Ralchenko, Reader and NIST ASD Team, doi:10.18434/T4W30F)";

namespace {

std::runtime_error failure(const QString& message) {
    return std::runtime_error(message.toStdString());
}

std::optional<double> optionalNumber(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> optionalInteger(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// "1000", "500h", "(30)", "-": the leading number when there is one.
std::optional<double> leadingNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^\\D*?(\\d+(\\.\\d*)?|\\.\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

}  // namespace

QVector<NistLine> readNistCsv(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw failure(QStringLiteral("%1: can not be read: %2").arg(path, file.errorString()));
    QTextStream in(&file);
    in.setCodec("UTF-8");
    const QStringList header = in.readLine().split(',');
    const auto column = [&](const char* name) {
        const int index = header.indexOf(QString::fromLatin1(name));
        if (index < 0)
            throw failure(QStringLiteral("%1: no column \"%2\"").arg(path, QLatin1String(name)));
        return index;
    };
    const int atomicNumber = column("atomic_number");
    const int ionization = column("ionization");
    const int wavelength = column("wavelength_air_nm");
    const int relativeIntensity = column("rel_int");
    const int aki = column("aki_per_s");
    const int ei = column("ei_eV");
    const int ek = column("ek_eV");
    const int gi = column("gi");
    const int gk = column("gk");
    const int sourceFile = column("source_file");

    QVector<NistLine> lines;
    int lineNumber = 1;
    while (!in.atEnd()) {
        const QString text = in.readLine();
        ++lineNumber;
        if (text.trimmed().isEmpty())
            continue;
        // The export has no quoted fields: configurations and terms contain no commas.
        const QStringList fields = text.split(',');
        if (fields.size() != header.size())
            throw failure(QStringLiteral("%1:%2: %3 fields, expected %4")
                              .arg(path)
                              .arg(lineNumber)
                              .arg(fields.size())
                              .arg(header.size()));
        if (fields.at(sourceFile).endsWith(QLatin1String("_comp.txt")))
            continue;
        NistLine line;
        const std::optional<int> number = optionalInteger(fields.at(atomicNumber));
        const std::optional<int> stage = optionalInteger(fields.at(ionization));
        const std::optional<double> lambda = optionalNumber(fields.at(wavelength));
        if (!number || !stage || !lambda)
            throw failure(QStringLiteral("%1:%2: no atomic number, ionization or wavelength")
                              .arg(path)
                              .arg(lineNumber));
        line.atomicNumber = *number;
        line.ionization = *stage;
        line.wavelength = *lambda;
        line.relativeIntensity = leadingNumber(fields.at(relativeIntensity));
        line.aki = optionalNumber(fields.at(aki));
        line.ei = optionalNumber(fields.at(ei));
        line.ek = optionalNumber(fields.at(ek));
        line.gi = optionalInteger(fields.at(gi));
        line.gk = optionalInteger(fields.at(gk));
        lines.append(line);
    }
    std::stable_sort(lines.begin(), lines.end(), [](const NistLine& a, const NistLine& b) {
        return std::tie(a.atomicNumber, a.ionization, a.wavelength) <
               std::tie(b.atomicNumber, b.ionization, b.wavelength);
    });
    return lines;
}

std::optional<double> emissionScore(const NistLine& line, double kT) {
    if (!line.gk || !line.aki || !line.ek || *line.gk <= 0 || *line.aki <= 0.0)
        return std::nullopt;
    return *line.gk * *line.aki * std::exp(-*line.ek / kT);
}

QVector<int> rankStrongLines(const QVector<NistLine>& lines, int perSpecies, double kT) {
    std::map<std::pair<int, int>, QVector<int>> species;
    for (int i = 0; i < lines.size(); ++i)
        species[{lines[i].atomicNumber, lines[i].ionization}].append(i);

    QVector<int> ranks(lines.size(), 0);
    for (auto& entry : species) {
        QVector<int>& members = entry.second;
        QVector<std::optional<double>> scores(lines.size());
        for (int i : members)
            scores[i] = emissionScore(lines[i], kT);
        // Scored lines first (by score), then by relative intensity, missing values last.
        const auto stronger = [&](int a, int b) {
            const NistLine& la = lines[a];
            const NistLine& lb = lines[b];
            if (scores[a].has_value() != scores[b].has_value())
                return scores[a].has_value();
            if (scores[a] && *scores[a] != *scores[b])
                return *scores[a] > *scores[b];
            if (!scores[a]) {
                if (la.relativeIntensity.has_value() != lb.relativeIntensity.has_value())
                    return la.relativeIntensity.has_value();
                if (la.relativeIntensity && *la.relativeIntensity != *lb.relativeIntensity)
                    return *la.relativeIntensity > *lb.relativeIntensity;
            }
            return la.wavelength < lb.wavelength;
        };
        std::stable_sort(members.begin(), members.end(), stronger);
        for (int rank = 0; rank < members.size() && rank < perSpecies; ++rank)
            ranks[members[rank]] = rank + 1;
    }
    return ranks;
}

void writeDatabase(const QString& path, const QVector<NistLine>& lines, const QVector<int>& ranks) {
    if (!ranks.isEmpty() && ranks.size() != lines.size())
        throw failure(QStringLiteral("%1: %2 ranks for %3 lines")
                          .arg(path)
                          .arg(ranks.size())
                          .arg(lines.size()));
    // Written beside the target and renamed at the end, so that a failed build never
    // leaves a half-filled database behind.
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    const QString connectionName = QStringLiteral("linedb-") + QUuid::createUuid().toString();
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(partial);
        QSqlQuery query(db);
        const auto run = [&](const QString& sql) {
            if (error.isEmpty() && !query.exec(sql))
                error = sql + QStringLiteral(": ") + query.lastError().text();
        };
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            run(QString::fromLatin1(linetable::createTable));
            run(QString::fromLatin1(linetable::createWavelengthIndex));
            run(QStringLiteral("BEGIN;"));
            if (error.isEmpty() &&
                !query.prepare(QStringLiteral(
                    "INSERT INTO lines (id, wavelength, element, ionization, importance, "
                    "intensity, author, aki, ei, ek, gi, gk) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);")))
                error = query.lastError().text();
            const QString author = QString::fromLatin1(nistCitation);
            const auto optional = [](const auto& value, QVariant::Type type) {
                return value ? QVariant(*value) : QVariant(type);
            };
            for (int i = 0; error.isEmpty() && i < lines.size(); ++i) {
                if (!ranks.isEmpty() && ranks[i] == 0)
                    continue;
                const NistLine& line = lines[i];
                query.bindValue(0, i + 1);
                query.bindValue(1, line.wavelength);
                query.bindValue(2, line.atomicNumber);
                query.bindValue(3, line.ionization);
                query.bindValue(4, ranks.isEmpty() ? QVariant(QVariant::Int) : QVariant(ranks[i]));
                query.bindValue(5, optional(line.relativeIntensity, QVariant::Double));
                query.bindValue(6, author);
                query.bindValue(7, optional(line.aki, QVariant::Double));
                query.bindValue(8, optional(line.ei, QVariant::Double));
                query.bindValue(9, optional(line.ek, QVariant::Double));
                query.bindValue(10, optional(line.gi, QVariant::Int));
                query.bindValue(11, optional(line.gk, QVariant::Int));
                if (!query.exec())
                    error = QStringLiteral("line %1: %2").arg(i + 1).arg(query.lastError().text());
            }
            run(QStringLiteral("COMMIT;"));
            query.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    if (error.isEmpty() && QFile::exists(path) && !QFile::remove(path))
        error = QStringLiteral("the old file can not be replaced");
    if (error.isEmpty() && !QFile::rename(partial, path))
        error = QStringLiteral("the new file can not be renamed");
    if (!error.isEmpty()) {
        QFile::remove(partial);
        throw failure(path + QStringLiteral(": ") + error);
    }
}

}  // namespace linedb
