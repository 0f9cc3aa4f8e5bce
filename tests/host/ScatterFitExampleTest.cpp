// example_scatter_fit end to end: a dataset with two numeric metadata columns in, the fitted
// line on the command line and in the exported chart out; the user's mistakes are errors
// that name what was wrong, and the dataset is never written.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ProgramRun;

struct Example {
    QTemporaryDir dir;
    QString data = dir.filePath("lines.qvi");

    Example() {
        // x 0..3, y 1 3 3 5: y = 1.2 x + 1.2, R² = 0.9.
        Matrix m = testsupport::makeDataset(data, {250, 251, 252}, 4,
                                            [](int r, int c) { return float(r + c); });
        const double y[] = {1, 3, 3, 5};
        for (int r = 0; r < 4; ++r) {
            m->cell(r, "Fe") = double(r);
            m->cell(r, "Cr") = y[r];
            m->cell(r, "note") = r == 2 ? QString("saturated") : QString("%1").arg(r);
        }
        m->flush(true);
    }

    ProgramRun run(const QStringList& args) {
        return testsupport::runProgram("example_scatter_fit", args, dir.path());
    }
};

}  // namespace

TEST(ScatterFitExample, FitsTheColumnsAndExportsTheChartWithTheModel) {
    Example e;
    const QByteArray before = testsupport::readFile(e.data);
    const QString svg = e.dir.filePath("out/fit.svg");
    const ProgramRun r = e.run({e.data, svg, "--x", "Fe", "--y", "Cr", "--title", "Cr against Fe"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("fitted 4 spectra of lines.qvi: y = 1.2 x + 1.2"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("R2 = 0.9,")) << r.out.toStdString();
    const QByteArray picture = testsupport::readFile(svg);
    EXPECT_TRUE(picture.contains("<title>Cr against Fe</title>"));
    EXPECT_TRUE(picture.contains(">y = 1.2 x + 1.2<"));
    EXPECT_TRUE(picture.contains(">R2 = 0.9<"));
    EXPECT_TRUE(picture.contains("polyline"));  // the curve and its band
    EXPECT_EQ(testsupport::readFile(e.data), before);
}

TEST(ScatterFitExample, MistakesAreNamedAndNothingIsWritten) {
    Example e;
    const QString svg = e.dir.filePath("fit.svg");
    struct Case {
        QStringList args;
        int status;
        QString message;
    } cases[] = {
        {{"--x", "Fe", "--y", "Ni"}, 1, "has no metadata column 'Ni' (columns: Cr, Fe, note)"},
        {{"--x", "note", "--y", "Cr"}, 1, "spectrum 2, column 'note': 'saturated' is not a number"},
        {{"--x", "Fe", "--y", "Cr", "--degree", "3"},
         1,
         "a polynomial of degree 3 needs at least 5 points, got 4"},
        {{"--x", "Fe", "--y", "Cr", "--degree", "one"},
         2,
         "--degree 'one' is not a whole number from 1 to 5"},
        {{"--x", "Fe"}, 2, "give DATASET.qvi, OUTPUT, --x and --y"},
    };
    for (const Case& c : cases) {
        const ProgramRun r = e.run(QStringList{e.data, svg} + c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(svg)) << c.args.join(' ').toStdString();
    }
    const ProgramRun missing = e.run({e.dir.filePath("none.qvi"), svg, "--x", "Fe", "--y", "Cr"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("none.qvi")) << missing.err.toStdString();
}
