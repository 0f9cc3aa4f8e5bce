#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

#include "common/WorkTracker.h"
#include "core/DIContainer.h"
#include "data/DataFile.h"
#include "data/MatrixCache.h"
#include "nodes/FormulaMemoryGuard.h"
#include "nodes/MathMetadata.h"
#include "support/NodeHarness.h"
#include "support/TestSupport.h"

QT_BEGIN_NAMESPACE
// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

constexpr qlonglong bigInteger = (qlonglong(1) << 60) + 1;  // not exact as a double

struct Host {
    QTemporaryDir dir;
    MatrixCache cache;
    DIContainer container;
    Host() {
        cache.setDirectory(dir.path() + "/cache");
        container.registerService(&cache);
    }
    int cachedDatasets() const {
        return QDir(dir.path() + "/cache").entryList({"*.qvi"}, QDir::Files).size();
    }
    // `rows` spectra of 3 samples with the columns file (text), Fe (real), Cu (integer),
    // id (an integer beyond 2^53) and tags (a list).
    Matrix dataset(const QString& name = "in", int rows = 5, const QStringList& extra = {}) {
        Matrix m = testsupport::makeDataset(dir.path() + "/" + name, {400, 401, 402}, rows,
                                            [](int r, int c) { return float(r * 10 + c); });
        for (int r = 0; r < rows; ++r) {
            m->cell(r, "file") = QString("shot%1.txt").arg(r);
            m->cell(r, "Fe") = 1.5 * (r + 1);
            m->cell(r, "Cu") = qlonglong(r + 2);
            m->cell(r, "id") = bigInteger + r;
            m->cell(r, "tags") = QVariantList{1, "a"};
            for (const QString& column : extra)
                m->cell(r, column) = QString("%1/%2").arg(column).arg(r);
        }
        m->flush(true);
        return m;
    }
};

struct NodeRun {
    QList<Matrix> outputs;
    QStringList errors;
    QList<double> progress;
};

NodeRun run(MathMetadata& node, const Matrix& input, bool start = true) {
    const testsupport::NodeRun r = testsupport::runNode(
        node, [&] { node.input(input); }, start);
    return {r.matrices(), r.errors, r.progress};
}

QVariant cell(const Matrix& m, int row, const QString& column) {
    const int c = m->table()->columns().indexOf(column);
    return c < 0 ? QVariant() : m->table()->value(row, c);
}

// The table as compact JSON rows, types included as far as JSON tells them.
QByteArray tableText(const Matrix& m) {
    QVariantList rows;
    const QStringList columns = m->table()->columns();
    for (int r = 0; r < m->table()->rowCount(); ++r) {
        QVariantMap row;
        for (int c = 0; c < columns.size(); ++c)
            row[columns[c]] = m->table()->value(r, c);
        rows.append(row);
    }
    return QJsonDocument::fromVariant(QVariantMap{{"columns", columns}, {"rows", rows}})
        .toJson(QJsonDocument::Compact);
}

void setFormula(MathMetadata& node, const QString& formula) {
    node.valueChanged("formula", formula);
}

}  // namespace

TEST(MathMetadata, PortsAndParameters) {
    MathMetadata node;
    const libsgraph::NodeBlock block = node.configuration().value(0);
    EXPECT_EQ(block.inputs, QVector<QString>{"1input(Matrix)"});
    EXPECT_EQ(block.outputs, QVector<QString>{"2output(Matrix)"});
    EXPECT_EQ(block.inputInfo.value("input").toMap().value("name"), "Input dataset");
    EXPECT_EQ(block.outputInfo.value("output").toMap().value("description"),
              "Dataset with new columns according to equations and expressions set in node.");
    ASSERT_EQ(block.parameters.size(), 2);
    EXPECT_EQ(block.parameters[0].value("name"), "formula");
    EXPECT_EQ(block.parameters[0].value("visible"), false);
    EXPECT_EQ(block.parameters[1].value("name"), "editor");
    EXPECT_EQ(block.parameters[1].value("title"), "Open editor");
    EXPECT_EQ(block.parameters[1].value("button"), true);

    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    setFormula(node, "spectra.a = 1");
    setFormula(node, "spectra.b = 2");
    EXPECT_EQ(node.formula(), "spectra.b = 2");
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[1][1].toString(), "spectra.a = 1");
    EXPECT_EQ(MathMetadata::cacheKey("x = 1"), "MathMetadata:x = 1");
}

// Formulas that succeed, each against the same five spectra.
TEST(MathMetadata, FormulasWriteWhatTheyChange) {
    Host host;
    const Matrix input = host.dataset();
    const QByteArray inputTable = tableText(input);
    struct Case {
        const char* formula;
        std::function<void(const Matrix&)> check;
    } cases[] = {
        {"spectra.idx = iterator",
         [](const Matrix& out) {
             EXPECT_EQ(cell(out, 0, "idx").toInt(), 1);
             EXPECT_EQ(cell(out, 4, "idx").toInt(), 5);
             EXPECT_EQ(cell(out, 4, "idx").userType(), QMetaType::Int);  // not 5.0
         }},
        // Empty: every cell, the 2^60 + 1 integer and the list included, unchanged.
        {"", [&](const Matrix& out) { EXPECT_EQ(tableText(out), inputTable); }},
        {"return 5", [&](const Matrix& out) { EXPECT_EQ(tableText(out), inputTable); }},
        {"spectra.ratio = spectra.Fe / spectra.Cu // Fe over Cu",
         [&](const Matrix& out) {
             EXPECT_DOUBLE_EQ(cell(out, 0, "ratio").toDouble(), 1.5 / 2);
             EXPECT_DOUBLE_EQ(cell(out, 4, "ratio").toDouble(), 7.5 / 6);
             EXPECT_EQ(cell(out, 3, "id").toLongLong(), bigInteger + 3);
         }},
        {"return {only: iterator * 2}",
         [&](const Matrix& out) {
             EXPECT_EQ(cell(out, 2, "only").toInt(), 6);
             EXPECT_EQ(cell(out, 2, "file"), "shot2.txt");
         }},
        {"spectra.kind = typeof spectra.nothing; spectra.name = spectra.file + '!'",
         [](const Matrix& out) {
             EXPECT_EQ(cell(out, 1, "kind"), "undefined");
             EXPECT_EQ(cell(out, 1, "name"), "shot1.txt!");
         }},
        {"spectra.tags.push(iterator); spectra.total = matrix.rows; spectra.width = "
         "matrix.wavelengths",
         [](const Matrix& out) {
             EXPECT_EQ(cell(out, 1, "tags"), (QVariantList{1, "a", 2}));
             EXPECT_EQ(cell(out, 1, "total").toInt(), 5);
             EXPECT_EQ(cell(out, 1, "width").toInt(), 3);
         }},
        {"spectra.n = null", [](const Matrix& out) { EXPECT_TRUE(cell(out, 0, "n").isNull()); }},
        {"if (iterator % 2)\n    spectra.odd = true;\n// a comment at the end",
         [](const Matrix& out) {
             EXPECT_EQ(cell(out, 0, "odd"), true);
             EXPECT_FALSE(cell(out, 1, "odd").isValid());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        MathMetadata node;
        node.setDependencyInjector(&host.container);
        setFormula(node, c.formula);
        const NodeRun result = run(node, input);
        ASSERT_EQ(result.errors, QStringList());
        ASSERT_EQ(result.outputs.size(), 1);
        const Matrix out = result.outputs[0];
        EXPECT_EQ(out->samples(), 5u);
        EXPECT_EQ(testsupport::readRow(out, 4), testsupport::readRow(input, 4));
        EXPECT_EQ(out->metadata().value("lastOperation").toMap().value("formula"), c.formula);
        EXPECT_EQ(result.progress.last(), 1.0);
        c.check(out);
    }
    EXPECT_EQ(tableText(input), inputTable);  // the input is never written
}

// Every kind of value a formula can store: what a cell can hold is kept (NaN and the
// infinities as the metadata's texts, also inside lists and maps); what it can not hold is
// an error naming the column and the spectrum, never a crash or a silent null.
TEST(MathMetadata, EveryScriptTypeStoredOrRefused) {
    Host host;
    const Matrix input = host.dataset();
    struct Case {
        const char* value;  // stored at spectrum 3 as column "v"; spectra 1, 2 get 7
        QVariant stored;    // invalid: refused with `refusal`
        const char* refusal;
    } cases[] = {
        {"1.25", 1.25, nullptr},
        {"-0", -0.0, nullptr},
        {"NaN", "NaN", nullptr},
        {"Infinity", "inf", nullptr},
        {"-1e400", "-inf", nullptr},
        {"0 / 0", "NaN", nullptr},
        {"'text'", "text", nullptr},
        {"''", "", nullptr},
        {"true", true, nullptr},
        {"null", QVariant::fromValue(nullptr), nullptr},
        {"[1, 'a', null, NaN, [Infinity]]",
         QVariantList{1, "a", QVariant::fromValue(nullptr), "NaN", QVariantList{"inf"}}, nullptr},
        {"{a: -Infinity, b: {c: 2.5}}", QVariantMap{{"a", "-inf"}, {"b", QVariantMap{{"c", 2.5}}}},
         nullptr},
        {"new Date(Date.UTC(2020, 0, 2, 3, 4, 5, 6))", "2020-01-02T03:04:05.006Z", nullptr},
        {"new Number(3)", 3, nullptr},
        {"new String('boxed')", "boxed", nullptr},
        {"/re/g", QVariantMap{}, nullptr},
        {"new Map([[1, 2]])", QVariantMap{}, nullptr},
        {"new Float32Array([1.5])", QVariantMap{{"0", 1.5}}, nullptr},
        {"Symbol('s')", {}, "the formula gives it a symbol, which a metadata cell can not hold"},
        {"[1, Symbol('s')]",
         {},
         "the formula gives it a symbol, which a metadata cell can not hold"},
        {"{k: Symbol.iterator}",
         {},
         "the formula gives it a symbol, which a metadata cell can not hold"},
        {"function () {}",
         {},
         "the formula gives it a function, which a metadata cell can not hold"},
        {"{f: Math.max}",
         {},
         "the formula gives it a function, which a metadata cell can not hold"},
        {"undefined", {}, "the formula gives it undefined, which a metadata cell can not hold"},
        {"[undefined]", {}, "the formula gives it undefined, which a metadata cell can not hold"},
        {"new Array(2)", {}, "the formula gives it undefined, which a metadata cell can not hold"},
        {"matrix",
         {},
         "the formula gives it the dataset object, which a metadata cell can not hold"},
        {"[matrix]",
         {},
         "the formula gives it the dataset object, which a metadata cell can not hold"},
        {"(function () { var o = {}; o.self = o; return o; })()",
         {},
         "the formula gives it a list or map that contains itself, which a metadata cell can "
         "not hold"},
        {"{toJSON: function () { throw new Error('no'); }}", {}, "Error: no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        MathMetadata node;
        node.setDependencyInjector(&host.container);
        setFormula(node, QString("spectra.v = iterator == 3 ? (%1) : 7").arg(c.value));
        const NodeRun result = run(node, input);
        if (c.refusal) {
            EXPECT_TRUE(result.outputs.isEmpty());
            const QString expected =
                QString("Column \"v\" of spectrum 3 can not be stored: ") + c.refusal;
            EXPECT_EQ(result.errors, QStringList{expected});
            EXPECT_EQ(node.lastError(), expected);
            continue;
        }
        ASSERT_EQ(result.errors, QStringList());
        ASSERT_EQ(result.outputs.size(), 1);
        EXPECT_EQ(cell(result.outputs[0], 1, "v"), 7);
        const QVariant stored = cell(result.outputs[0], 2, "v");
        EXPECT_EQ(stored, c.stored) << stored.typeName();
        if (c.stored.userType() == QMetaType::Double) {
            EXPECT_EQ(std::signbit(stored.toDouble()), std::signbit(c.stored.toDouble()));
        }
        // What is kept survives the metadata file: written, read back the same.
        result.outputs[0]->flush(true);
        const Matrix reread = DataFile::open(result.outputs[0]->metaFileName(), DataFile::Read);
        EXPECT_EQ(QJsonValue::fromVariant(cell(reread, 2, "v")), QJsonValue::fromVariant(stored));
    }
}

// A formula that grows without bound fails with a clear error instead of taking all
// memory (where the system refuses it, the engine crashes).
TEST(MathMetadata, UnboundedGrowthIsEnded) {
    Host host;
    const Matrix input = host.dataset();
    FormulaMemoryGuard::setDefaultLimit(quint64(64) << 20);
    for (const char* formula : {"var a = []; while (true) a.push(iterator, 'x' + iterator);",
                                "var a = []; for (;;) a.push(new Float64Array(4096));"}) {
        SCOPED_TRACE(formula);
        MathMetadata node;
        node.setDependencyInjector(&host.container);
        setFormula(node, formula);
        const NodeRun result = run(node, input);
        EXPECT_TRUE(result.outputs.isEmpty());
        EXPECT_EQ(result.errors, QStringList{"The formula used more than 64 MiB of memory on "
                                             "spectra 1 to 5; the run was ended."});
    }
    FormulaMemoryGuard::setDefaultLimit(0);
    // Lawful use of memory is not ended.
    MathMetadata node;
    node.setDependencyInjector(&host.container);
    setFormula(node,
               "var a = []; for (var k = 0; k < 100000; ++k) a.push(k); spectra.n = a.length;");
    const NodeRun result = run(node, input);
    ASSERT_EQ(result.errors, QStringList());
    EXPECT_EQ(cell(result.outputs.value(0), 4, "n"), 100000);
}

TEST(MathMetadata, ManySpectraCrossBlocks) {
    Host host;
    const int rows = 3 * MathMetadata::blockSize + 7;
    Matrix input = host.dataset("many", rows);
    input->cell(rows - 1, "late") = 1;  // a column that most spectra lack
    MathMetadata node;
    node.setDependencyInjector(&host.container);
    setFormula(node, "spectra.idx = iterator; if (spectra.late !== undefined) spectra.last = 1;");
    const NodeRun result = run(node, input);
    ASSERT_EQ(result.outputs.size(), 1) << result.errors.join("\n").toStdString();
    for (int r : {0, MathMetadata::blockSize - 1, MathMetadata::blockSize, rows - 1})
        EXPECT_EQ(cell(result.outputs[0], r, "idx").toInt(), r + 1) << r;
    EXPECT_FALSE(cell(result.outputs[0], rows - 2, "last").isValid());
    EXPECT_EQ(cell(result.outputs[0], rows - 1, "last").toInt(), 1);
}

TEST(MathMetadata, SyntaxErrorFailsBeforeAnySpectrum) {
    Host host;
    const Matrix input = host.dataset();
    MathMetadata node;
    node.setDependencyInjector(&host.container);
    setFormula(node, "if (iterator == 2) throw new Error('two')");
    run(node, input);
    const QString earlier = node.lastError();
    ASSERT_FALSE(earlier.isEmpty());

    setFormula(node, "spectra.a = 1;\nspectra.b = ;");
    const NodeRun result = run(node, input);
    EXPECT_TRUE(result.outputs.isEmpty());
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].startsWith("SyntaxError at line 2: "))
        << result.errors[0].toStdString();
    EXPECT_EQ(node.lastError(), earlier);  // only a run that compiles clears it
    for (double p : result.progress)
        EXPECT_LE(p, 0.3);  // the copy only
    EXPECT_EQ(host.cachedDatasets(), 0);
}

TEST(MathMetadata, ThrowAtThirdSpectrumEmitsNothing) {
    Host host;
    const Matrix input = host.dataset();
    struct Case {
        const char* formula;
        const char* error;
        const char* lastError;
    } cases[] = {
        {"spectra.x = 1;\nif (iterator == 3) throw new RangeError('bad three');",
         "RangeError: bad three", "RangeError at line 2: bad three"},
        {"if (iterator == 3) null.y;", "TypeError: Cannot read property 'y' of null",
         "TypeError at line 1: Cannot read property 'y' of null"},
        // A thrown value that is not an error is a failure too.
        {"if (iterator == 3) throw 'plain';", "plain", "Uncaught exception at spectrum 3: plain"},
    };
    int fine = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        MathMetadata node;
        node.setDependencyInjector(&host.container);
        setFormula(node, c.formula);
        const int cached = host.cachedDatasets();
        const NodeRun result = run(node, input);
        EXPECT_TRUE(result.outputs.isEmpty());
        EXPECT_EQ(result.errors, QStringList{c.error});
        EXPECT_EQ(node.lastError(), c.lastError);
        EXPECT_EQ(host.cachedDatasets(), cached);  // the failed result is not kept

        setFormula(node, QString("spectra.fine = %1").arg(++fine));  // not in the cache yet
        EXPECT_EQ(run(node, input).outputs.size(), 1);
        EXPECT_EQ(node.lastError(), "");
    }
}

// Column names come from data files: none of them may change what the script does.
TEST(MathMetadata, HostileColumnNamesStayNames) {
    Host host;
    const QStringList names = {"a\"b",
                               "</script>",
                               "__proto__",
                               QString("x") + QChar(0x2028) + "y",
                               "\"]:1}); throw 1; //",
                               "back\\slash"};
    const Matrix input = host.dataset("hostile", 3, names);
    const QByteArray inputTable = tableText(input);
    MathMetadata node;
    node.setDependencyInjector(&host.container);
    NodeRun result = run(node, input);
    ASSERT_EQ(result.outputs.size(), 1) << result.errors.join("\n").toStdString();
    EXPECT_EQ(tableText(result.outputs[0]), inputTable);

    setFormula(node,
               "spectra['a\"b'] = spectra['</script>'] + spectra['__proto__'];"
               "spectra.proto = Object.getPrototypeOf(spectra) === Object.prototype");
    result = run(node, input);
    ASSERT_EQ(result.outputs.size(), 1) << result.errors.join("\n").toStdString();
    EXPECT_EQ(cell(result.outputs[0], 1, "a\"b"), "</script>/1__proto__/1");
    EXPECT_EQ(cell(result.outputs[0], 1, "proto"), true);
}

TEST(MathMetadata, SecondRunComesFromTheCache) {
    Host host;
    const Matrix input = host.dataset();
    MathMetadata node;
    node.setDependencyInjector(&host.container);
    setFormula(node, "spectra.twice = spectra.Fe * 2");
    const NodeRun first = run(node, input);
    ASSERT_EQ(first.outputs.size(), 1);
    EXPECT_FALSE(MatrixCache::lastWasHit());
    const NodeRun second = run(node, input);
    ASSERT_EQ(second.outputs.size(), 1);
    EXPECT_EQ(second.outputs[0]->metaFileName(), first.outputs[0]->metaFileName());
    EXPECT_EQ(host.cache.origin(second.outputs[0]->metaFileName()), MatrixCache::Origin::Cached);
    setFormula(node, "spectra.twice = spectra.Fe * 3");
    const NodeRun third = run(node, input);
    ASSERT_EQ(third.outputs.size(), 1);
    EXPECT_NE(third.outputs[0]->metaFileName(), first.outputs[0]->metaFileName());
    EXPECT_DOUBLE_EQ(cell(third.outputs[0], 0, "twice").toDouble(), 4.5);
}

// An endless formula is ended by the node's stop, silently and without a result.
TEST(MathMetadata, StopEndsAnEndlessFormula) {
    Host host;
    const Matrix input = host.dataset();
    for (const char* formula :
         {"while (true) {}", "while (true) { try { for (;;) {} } catch (e) {} }"}) {
        SCOPED_TRACE(formula);
        MathMetadata node;
        node.setDependencyInjector(&host.container);
        setFormula(node, formula);
        QSignalSpy outputs(&node, &MathMetadata::output);
        QSignalSpy errors(&node, &libsgraph::Node::error);
        node.computationStarted();
        node.input(input);
        // The copy is done and the formula has started once progress passes 0.3... or
        // the copy of five spectra is too quick to report it; give the loop a moment.
        QThread::msleep(300);
        ASSERT_EQ(WorkTracker::instance().pending(), 1);
        node.stopComputation();
        EXPECT_TRUE(
            testsupport::waitUntil([] { return WorkTracker::instance().pending() == 0; }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(outputs.size(), 0);
        EXPECT_EQ(errors.size(), 0);
        EXPECT_EQ(host.cachedDatasets(), 0);
    }
}

// Runs of one node overlap when a second input arrives while the first still runs. A
// run that finishes ends the node's running state, so later ones may stop early
// (silently); none may fail or crash, and every result must be whole.
TEST(MathMetadata, OverlappingRunsOfOneNode) {
    Host host;
    QList<Matrix> inputs;
    for (int i = 0; i < 4; ++i)
        inputs.append(host.dataset(QString("in%1").arg(i), 600 + i));
    MathMetadata node;
    node.setDependencyInjector(&host.container);
    setFormula(node,
               "var s = 0; for (var k = 0; k < 200; ++k) s += Math.sqrt(k * iterator);"
               "spectra.s = s; spectra.idx = iterator;");
    // The runs emit from their worker threads, several at once: QSignalSpy is not safe
    // for that, so the results are collected under a lock.
    QMutex collected;
    QList<Matrix> outputs;
    QStringList errors;
    QObject::connect(&node, &MathMetadata::output, [&](Matrix out) {
        QMutexLocker lock(&collected);
        outputs.append(out);
    });
    QObject::connect(&node, &libsgraph::Node::error, [&](QString text) {
        QMutexLocker lock(&collected);
        errors.append(text);
    });
    for (int round = 0; round < 3; ++round)
        for (const Matrix& input : inputs) {
            node.computationStarted();
            node.input(input);
        }
    ASSERT_TRUE(
        testsupport::waitUntil([] { return WorkTracker::instance().pending() == 0; }, 60000));
    QCoreApplication::processEvents();
    QMutexLocker lock(&collected);
    EXPECT_EQ(errors.size(), 0) << errors.value(0).toStdString();
    ASSERT_GE(outputs.size(), 1);
    for (const Matrix& out : outputs) {
        const int rows = int(out->samples());
        EXPECT_EQ(cell(out, rows - 1, "idx").toInt(), rows);
        EXPECT_EQ(cell(out, rows - 1, "file"), QString("shot%1.txt").arg(rows - 1));
    }
}

TEST(MathMetadata, GuessedHeaderIsPassedOnAsACopy) {
    MathMetadata node;
    QSignalSpy guessed(&node, &MathMetadata::guessedOutputHeader);
    MatrixHeader header = makeHeader();
    header->table.addColumn("Fe");
    header->metadata["instrument"] = "x";
    node.guessedInputHeader(header);
    node.guessedInputHeader(header);  // the same header again is not passed on
    ASSERT_EQ(guessed.size(), 1);
    const MatrixHeader out = guessed[0][0].value<MatrixHeader>();
    ASSERT_FALSE(out.isNull());
    EXPECT_NE(out.data(), header.data());
    EXPECT_EQ(out->table.columns(), QStringList{"Fe"});
    EXPECT_EQ(out->metadata.value("instrument"), "x");
}
