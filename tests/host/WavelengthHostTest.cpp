// End-to-end: the Mars example graph (vacuum import, scale node, background, peaks,
// identification) through the sgraph binary, against the same spectra read as air.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>

#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {

// Runs sgraph with the temporary directory as its working directory and returns the exit status.
// When err is given, it also receives the program's error output, so a failed assert can print it.
int runSgraph(const QTemporaryDir& dir, const QStringList& args, QString* err = nullptr) {
    const testsupport::ProgramRun run = testsupport::runProgram("sgraph", args, dir.path());
    if (err)
        *err = run.err;
    return run.status;
}

// Elements by their occurrence score summed over every peak of the identified dataset,
// highest first (the ranking of examples/project/element-ranking.py).
QStringList ranking(const QString& path) {
    const Matrix m = DataFile::open(path, DataFile::Read);
    // Each sample row is one peak. Its "occurance" cell is read as a map from element name to
    // score, and the scores are summed per element across every row.
    const int column = m->table()->columns().indexOf("occurance");
    QMap<QString, double> sum;
    for (quint64 r = 0; r < m->samples(); ++r) {
        const QVariantMap scores = m->table()->value(int(r), column).toMap();
        for (auto it = scores.cbegin(); it != scores.cend(); ++it)
            sum[it.key()] += it.value().toDouble();
    }
    QStringList elements = sum.keys();
    // The sort is stable, so elements with equal sums keep QMap's alphabetical key order. For
    // example, Ca 3, Fe 3 and Si 5 rank as Si, Ca, Fe.
    std::stable_sort(elements.begin(), elements.end(),
                     [&](const QString& a, const QString& b) { return sum[a] > sum[b]; });
    return elements;
}

}  // namespace

TEST(WavelengthHost, MarsExampleRanksCaSiNaOnlyOnItsVacuumScale) {
    QTemporaryDir dir;
    const QString project = dir.path() + "/project";
    QDir().mkpath(project + "/raw");
    const QString mars = SGRAPH_SOURCE_DIR
        "/examples/data/chemcam-mars-ccs/CL5_398645626CCS_F0030004CCAM02013P3.csv";
    // The vacuum import is marked with --medium vacuum, and the copied graph runs on this file.
    ASSERT_EQ(runSgraph(dir, {"import", mars, "-o", project + "/raw/chemcam_ccs_vacuum.qvi",
                              "--medium", "vacuum"}),
              0);
    ASSERT_TRUE(QFile::copy(SGRAPH_SOURCE_DIR "/examples/project/chemcam-identify.json",
                            project + "/vacuum.json"));
    QString err;
    ASSERT_EQ(
        runSgraph(dir,
                  {"run", project + "/vacuum.json", "--cache", dir.path() + "/cache", "--quiet"},
                  &err),
        0)
        << err.toStdString();
    // Both runs share one cache directory, and each writes its own result file.
    const QStringList after = ranking(project + "/results/chemcam_identified.qvi");

    // As before the key existed: imported without a medium, no scale node.
    ASSERT_EQ(runSgraph(dir, {"import", mars, "-o", project + "/raw/chemcam_ccs_air.qvi"}), 0);
    QFile graph(SGRAPH_SOURCE_DIR "/examples/project/chemcam-identify.json");
    ASSERT_TRUE(graph.open(QIODevice::ReadOnly));
    QByteArray text = graph.readAll();
    // The graph text is changed by plain string replacement, so these patterns must match the JSON
    // byte for byte; a pattern that is not found leaves the text unchanged. The edits point the
    // graph at the air import, set the medium to "as input" and write a separate result, so the
    // vacuum result survives for comparison.
    text.replace("chemcam_ccs_vacuum.qvi", "chemcam_ccs_air.qvi");
    text.replace("\"medium\": \"air\"", "\"medium\": \"as input\"");
    text.replace("chemcam_identified.qvi", "chemcam_identified_air.qvi");
    testsupport::writeFile(project + "/air.json", text);
    ASSERT_EQ(
        runSgraph(dir, {"run", project + "/air.json", "--cache", dir.path() + "/cache", "--quiet"},
                  &err),
        0)
        << err.toStdString();
    const QStringList before = ranking(project + "/results/chemcam_identified_air.qvi");

    // Each element must rank in the top 12 on the vacuum scale and at position 15 or lower on the
    // air scale; the messages print the top 15 names. An element missing from the air ranking has
    // index -1 and fails the last check.
    for (const QString element : {"Ca", "Si", "Na"}) {
        SCOPED_TRACE(element.toStdString());
        EXPECT_GE(after.indexOf(element), 0);
        EXPECT_LT(after.indexOf(element), 12) << after.mid(0, 15).join(" ").toStdString();
        EXPECT_GE(before.indexOf(element), 15) << before.mid(0, 15).join(" ").toStdString();
    }
}
