// Graph files with mistakes, through the sgraph binary as a user runs it: each case has
// the exit status and the messages the user must see, and a refused graph runs nothing.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "data/DataFile.h"
#include "support/TestSupport.h"

namespace {

using Result = testsupport::ProgramRun;

class HostileGraphs : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString project() const { return dir.path() + "/project"; }
    // Cleared before every case, so a cached result can only come from the current run.
    QString cache() const { return dir.path() + "/cache"; }

    // Two datasets in raw/: steel.qvi has 3 spectra on 60 channels from 250.0 nm in 0.1 nm steps,
    // with cell 10 + r + (c mod 7), for example r 2, c 9 gives 14; empty.qvi has no spectra.
    void SetUp() override {
        QDir().mkpath(project() + "/raw");
        std::vector<float> axis(60);
        for (int i = 0; i < 60; ++i)
            axis[i] = 250.0f + 0.1f * float(i);
        testsupport::makeDataset(project() + "/raw/steel.qvi", axis, 3,
                                 [](int r, int c) { return float(10 + r + (c % 7)); });
        testsupport::makeDataset(project() + "/raw/empty.qvi", axis, 0,
                                 [](int, int) { return 0.0f; });
    }

    Result sgraph(const QStringList& args) {
        return testsupport::runProgram("sgraph", args, dir.path());
    }
};

// Input node used by most cases. save writes results/out.qvi, whose absence proves that a refused
// graph wrote nothing.
const char* steel =
    R"({"id": "steel", "class": "InputMatrixNode", "config": {"filename": "raw/steel.qvi"}})";
const char* save =
    R"({"id": "save", "class": "OutputDatasetNode", "config": {"data": "results/out.qvi"}})";

// Builds one connection object. The multi-argument QString::arg fills %1 to %4 in one pass, so a
// value containing "%" is not substituted again.
QByteArray connection(const char* source, const char* signal, const char* sink, const char* slot) {
    return QString(R"({"source": "%1", "signal": "%2", "sink": "%3", "slot": "%4"})")
        .arg(source, signal, sink, slot)
        .toUtf8();
}

// steel -> node -> save, with `node` a JSON object whose id is "node".
QByteArray chain(const QByteArray& node) {
    return "{\"nodes\": [" + QByteArray(steel) + ", " + node + ", " + save +
           "], \"connections\": [" +
           connection("steel", "2output(Matrix)", "node", "1input(Matrix)") + ", " +
           connection("node", "2output(Matrix)", "save", "1input(Matrix)") + "]}";
}

// config is pasted as raw JSON text, so cases can pass wrong types, unknown keys or empty objects.
QByteArray background(const char* config) {
    return QByteArray(R"({"id": "node", "class": "SubtractBackgroundNode", "config": )") + config +
           "}";
}

QByteArray peaks(const char* config) {
    return QByteArray(R"({"id": "node", "class": "PeakSearchNode", "config": )") + config + "}";
}

// One hostile graph with its expected outcome.
struct Case {
    const char* label;
    QByteArray graph;
    int status;
    QStringList expected;  // each must appear in the messages
    bool runs;             // whether any node may run
};

// Messages about the graph start with its path and ": ", hence g. File paths in messages are
// absolute, hence p.
TEST_F(HostileGraphs, EachMistakeIsNamedWithItsStatus) {
    const QString file = project() + "/graph.json";
    const QString g = file + ": ";
    const QString p = QDir(project()).absolutePath();
    const QByteArray merge = R"({"id": "merge", "class": "MergeNode"})";
    // Status 2 means the check refused the graph and nothing ran. Status 1 means a node failed
    // while running (an empty dataset, a save onto a folder, a merge input never fed). Status 0
    // cases either run with only warnings, or, like the case downstream of a disabled node, have
    // nothing that runs.
    const Case cases[] = {
        {"choice differing in case",
         chain(background(R"({"op": "moving minimum"})")),
         2,
         {g + R"(node 'node' (SubtractBackgroundNode): "op" = "moving minimum" is not one of )"
              R"("Minimum", "Moving minimum" ("Moving minimum" differs only in case))"},
         false},
        {"choice not among the options",
         chain(peaks(R"({"op": "Gauss"})")),
         2,
         {R"("op" = "Gauss" is not one of "Moving average", "Alder", "Birch")"},
         false},
        {"choice of the wrong type",
         chain(peaks(R"({"op": 2})")),
         2,
         {R"("op" = 2 is a number; allowed: one of "Moving average", "Alder", "Birch")"},
         false},
        {"unknown key",
         chain(background(R"({"op": "Moving minimum", "windowSize": 40})")),
         2,
         {g + R"(node 'node' (SubtractBackgroundNode): unknown key "windowSize" (given 40); )"
              R"(the keys of this node: "op", "window", "smooth")"},
         false},
        {"key differing in case",
         chain(background(R"({"Window": 40})")),
         2,
         {R"(unknown key "Window")", R"(("window" differs only in case))"},
         false},
        {"number below the minimum",
         chain(peaks(R"({"op": "Alder", "slope": 0.001})")),
         2,
         {g + R"(node 'node' (PeakSearchNode): "slope" = 0.001 is below the minimum; allowed: )"
              "a number from 1 to 10000"},
         false},
        {"number above the maximum",
         chain(peaks(R"({"op": "Moving average", "window": 101})")),
         2,
         {R"("window" = 101 is above the maximum; allowed: a whole number from 2 to 100)"},
         false},
        {"integer given as text",
         chain(background(R"({"window": "40"})")),
         2,
         {R"("window" = "40" is text; allowed: a whole number from 2 to 100000)"},
         false},
        {"integer with a fraction",
         chain(background(R"({"window": 40.5})")),
         2,
         {R"("window" = 40.5 is not a whole number; allowed: a whole number from 2 to 100000)"},
         false},
        {"null for a file",
         chain(R"({"id": "node", "class": "OutputDatasetNode",
            "config": {"data": null}})"),
         2,
         {R"(node 'node' (OutputDatasetNode): "data" = null is null; allowed: a file name)"},
         false},
        {"several mistakes at once",
         chain(background(R"({"op": "Minimum", "window": 1, "smooth": "x", "extra": true})")),
         2,
         {R"("window" = 1 is below the minimum)", R"(unknown key "extra")",
          R"("smooth" = "x" is text)"},
         false},
        {"dataset missing from the project",
         R"({"nodes": [{"id": "steel", "class": "InputMatrixNode",
                        "config": {"filename": "raw/missing.qvi"}}]})",
         2,
         {g +
          R"(node 'steel' (InputMatrixNode): "filename" = "raw/missing.qvi" is not a )"
          "dataset of the project " +
          p + " (there is no file " + p + "/raw/missing.qvi)"},
         false},
        {"dataset name differing in case",
         R"({"nodes": [{"id": "steel", "class": "InputMatrixNode",
                        "config": {"filename": "raw/Steel.qvi"}}]})",
         2,
         {R"(did you mean "raw/steel.qvi"?)"},
         false},
        {"dataset outside the project",
         R"({"nodes": [{"id": "steel", "class": "InputMatrixNode",
                        "config": {"filename": "../steel.qvi"}}]})",
         2,
         {"(it points outside the project folder)"},
         false},
        {"dataset that does not parse",
         R"({"nodes": [{"id": "steel", "class": "InputMatrixNode",
                        "config": {"filename": "raw/broken.qvi"}}]})",
         2,
         {R"(node 'steel' (InputMatrixNode): "filename" = "raw/broken.qvi" ()" + p +
          "/raw/broken.qvi): Document is not valid"},
         false},
        {"empty dataset",
         R"({"nodes": [{"id": "steel", "class": "InputMatrixNode",
                        "config": {"filename": "raw/empty.qvi"}}]})",
         1,
         {R"(steel: error: Dataset is empty. Check if file exists or Datalink is valid. )"
          R"([")"
          "filename\" = \"raw/empty.qvi\": " +
          p + "/raw/empty.qvi]"},
         true},
        {"save where a folder is",
         "{\"nodes\": [" + QByteArray(steel) +
             R"(, {"id": "save", "class": "OutputDatasetNode", "config": {"data": "blocked"}}],)"
             "\"connections\": [" +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)") + "]}",
         1,
         {"save: error: Can not save to " + p + "/blocked.qvi: it is not a regular file"},
         true},
        {"key given twice (the first connections would be lost)",
         "{\"nodes\": [" + QByteArray(steel) + ", " + save + "],\n\"connections\": [" +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)") +
             "],\n\"connections\": []}",
         2,
         {g + "line 3, column 1: key \"connections\" given twice in one object"},
         false},
        {"invalid JSON",
         "{\"nodes\": [\n  {\"id\": \"steel\", \"class\": \"InputMatrixNode\"},\n  ]}\n",
         2,
         {g + "not valid JSON at line 3, column 3: "},
         false},
        {"signal without its direction",
         "{\"nodes\": [" + QByteArray(steel) + ", " + save + "], \"connections\": [" +
             connection("steel", "output(Matrix)", "save", "1input(Matrix)") + "]}",
         2,
         {g + "connection 0 (steel -> save): node 'steel' has no port output(Matrix); the outputs "
              "of node 'steel' (InputMatrixNode): 2output(Matrix) (write 2output(Matrix))"},
         false},
        {"misspelt slot",
         "{\"nodes\": [" + QByteArray(steel) + ", " + merge + "], \"connections\": [" +
             connection("steel", "2output(Matrix)", "merge", "1input(Matrix)") + "]}",
         2,
         {"connection 0 (steel -> merge): node 'merge' has no port 1input(Matrix); the inputs "
          "of node 'merge' (MergeNode): 1input1(Matrix), 1input2(Matrix)"},
         false},
        {"input fed twice",
         "{\"nodes\": [" + QByteArray(steel) + ", " + save + "], \"connections\": [" +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)") + ", " +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)") + "]}",
         2,
         {"connection 1 (steel -> save): node 'save' refused the connection to port "
          "1input(Matrix): it is already fed by 'steel' (connection 0)"},
         false},
        {"unknown node in a connection",
         "{\"nodes\": [" + QByteArray(steel) + "], \"connections\": [" +
             connection("steel", "2output(Matrix)", "sav", "1input(Matrix)") + "]}",
         2,
         {"connection 0: unknown sink node 'sav'; the nodes: 'steel'"},
         false},
        {"cycle through a merge",
         "{\"nodes\": [" + QByteArray(steel) + ", " + merge + ", " +
             background(R"({"op": "Moving minimum"})").replace("\"node\"", "\"background\"") +
             "], \"connections\": [" +
             connection("steel", "2output(Matrix)", "merge", "1input1(Matrix)") + ", " +
             connection("merge", "2output(Matrix)", "background", "1input(Matrix)") + ", " +
             connection("background", "2output(Matrix)", "merge", "1input2(Matrix)") + "]}",
         2,
         {g + "the connections form a cycle: merge -> background -> merge"},
         false},
        {"cycle without a source",
         "{\"nodes\": [" + background(R"({})").replace("\"node\"", "\"a\"") + ", " +
             peaks(R"({})").replace("\"node\"", "\"b\"") + "], \"connections\": [" +
             connection("a", "2output(Matrix)", "b", "1input(Matrix)") + ", " +
             connection("b", "2output(Matrix)", "a", "1input(Matrix)") + "]}",
         2,
         {"the connections form a cycle: a -> b -> a"},
         false},
        {"node connected to itself",
         "{\"nodes\": [" + background(R"({})") + "], \"connections\": [" +
             connection("node", "2output(Matrix)", "node", "1input(Matrix)") + "]}",
         2,
         {"connection 0 (node -> node): a node can not be connected to itself"},
         false},
        {"merge missing an input",
         "{\"nodes\": [" + QByteArray(steel) + ", " + merge + ", " + save +
             "], \"connections\": [" +
             connection("steel", "2output(Matrix)", "merge", "1input1(Matrix)") + ", " +
             connection("merge", "2output(Matrix)", "save", "1input(Matrix)") + "]}",
         1,
         {g + "node 'merge' (MergeNode) can never run: its input 1input2(Matrix) is not "
              "connected",
          g + "node 'save' (OutputDatasetNode) can never run: its input 1input(Matrix) is fed "
              "only by 'merge', which can never run"},
         true},
        {"value for another method",
         chain(peaks(R"({"op": "Alder", "threshold": 5})")),
         0,
         {g + R"(warning: node 'node' (PeakSearchNode): "threshold" = 5 is ignored: it is )"
              "used only with op = Moving average"},
         true},
        {"export separators that can not be read back",
         "{\"nodes\": [" + QByteArray(steel) +
             R"(, {"id": "export", "class": "OutputNode", "config": {"data": "o.asc",
                   "meta": "o.csv", "dec": ",", "col": ",", "mdec": "\\t", "mcol": "\t"}}],)"
             "\"connections\": [" +
             connection("steel", "2output(Matrix)", "export", "1input(Matrix)") + "]}",
         0,
         {g +
              R"(warning: node 'export' (OutputNode): "col" and "dec" are both ",": the )"
              "numbers written to " +
              p + "/o.asc can not be told apart when read back",
          R"(warning: node 'export' (OutputNode): "mcol" and "mdec" are both "\t": the )"
          "numbers written to " +
              p + "/o.csv can not be told apart"},
         true},
        {"downstream of a disabled node",
         "{\"nodes\": [" + QByteArray(steel).replace("}}", "}, \"disabled\": true}") + ", " + save +
             "], \"connections\": [" +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)") + "]}",
         0,
         {"warning: node 'save' (OutputDatasetNode) will not run: a node it needs is disabled"},
         false},
        {"hidden value of the wrong type",
         chain(R"({"id": "node", "class": "SelectNode", "config": {"lengths": null}})"),
         2,
         {g + R"(node 'node' (SelectNode): "lengths" = null is null; allowed: text)"},
         false},
        {"output name naming a folder",
         chain(R"({"id": "node", "class": "OutputDatasetNode", "config": {"data": "results/"}})"),
         2,
         {g + R"(node 'node' (OutputDatasetNode): "data": The output file name ")" + p +
          R"(/results/" names a folder, not a file)"},
         false},
        // The system would stop reading the name at the NUL and write "o".
        {"export name with a NUL",
         chain(R"({"id": "node", "class": "OutputNode", "config": {"data": "o\u0000ut"}})"),
         2,
         {g + R"(node 'node' (OutputNode): "data": The output file name ")" + p +
          R"(/o\u0000ut" contains a NUL character)"},
         false},
        {"save name with a NUL",
         chain(
             R"({"id": "node", "class": "OutputDatasetNode", "config": {"data": "o\u0000.qvi"}})"),
         2,
         {g + R"(node 'node' (OutputDatasetNode): "data": The output file name ")" + p +
          R"(/o\u0000.qvi" contains a NUL character)"},
         false},
        {"empty export name",
         chain(R"({"id": "node", "class": "OutputNode", "config": {"data": "", "meta": "m"}})"),
         2,
         {g + R"(node 'node' (OutputNode): "data": The output file name is empty)"},
         false},
        {"save without a file",
         "{\"nodes\": [" + QByteArray(steel) +
             R"(, {"id": "save", "class": "OutputDatasetNode"}], "connections": [)" +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)") + "]}",
         0,
         {g + R"(warning: node 'save' (OutputDatasetNode): no "data" file is given: nothing )"
              "will be saved"},
         true},
        {"misspelt node key (the node would run)",
         "{\"nodes\": [" + QByteArray(steel).replace("}}", "}, \"disable\": true}") + ", " + save +
             "], \"connections\": [" +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)") + "]}",
         2,
         {g + R"(node 'steel': unknown key "disable" (given true); the keys of a node: "id", )"
              R"("class", "config", "disabled", "export", "position")"},
         false},
        {"misspelt graph key (no connection would be made)",
         "{\"nodes\": [" + QByteArray(steel) + ", " + save + "], \"conections\": [" +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)") + "]}",
         2,
         {g + R"x(unknown key "conections" (given [{"signal":"2output(Matrix)","sink":"save",)x",
          R"(the keys of a graph file: "version", "nodes", "connections")"},
         false},
        {"connection key differing in case",
         "{\"nodes\": [" + QByteArray(steel) + ", " + save + "], \"connections\": [" +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)")
                 .replace("\"slot\"", "\"Slot\"") +
             "]}",
         2,
         {g + R"x(connection 0: unknown key "Slot" (given "1input(Matrix)"); the keys of a )x"
              R"(connection: "source", "signal", "sink", "slot" ("slot" differs only in case))"},
         false},
        {"other editors' drawing state",
         "{\"nodes\": [" + QByteArray(steel) + ", " + save + "], \"connections\": [" +
             connection("steel", "2output(Matrix)", "save", "1input(Matrix)") +
             R"(], "graphicsNodes": [{"x": 1}], "annotationNodes": []})",
         0,
         {},
         true},
        {"disabled not true or false",
         R"({"nodes": [{"id": "n", "class": "MergeNode", "disabled": "yes"}]})",
         2,
         {R"(node 'n': "disabled" must be true or false, not "yes")"},
         false},
    };
    // Invalid JSON for the "dataset that does not parse" case.
    testsupport::writeFile(project() + "/raw/broken.qvi", "{oops");
    // A folder named blocked.qvi, so saving to "blocked" finds something that is not a regular
    // file.
    QDir().mkpath(project() + "/blocked.qvi");
    // Each case rewrites graph.json and clears the cache and results, so leftovers from an earlier
    // case can neither satisfy nor break the checks.
    for (const Case& c : cases) {
        testsupport::writeFile(file, c.graph);
        QDir(cache()).removeRecursively();
        QDir(project() + "/results").removeRecursively();
        const Result result = sgraph({"run", file, "--cache", cache()});
        const std::string messages = result.err.toStdString();
        EXPECT_EQ(result.status, c.status) << c.label << "\n" << messages;
        for (const QString& expected : c.expected)
            EXPECT_TRUE(result.err.contains(expected))
                << c.label << ": missing\n  " << expected.toStdString() << "\nin\n"
                << messages;
        // runs is false both for refused graphs and for graphs whose nodes are all skipped; either
        // way no progress words may appear and nothing may be cached or saved.
        if (!c.runs) {
            // Refused before running: no summary, nothing cached or written.
            EXPECT_FALSE(result.err.contains(QRegExp("\\s(done|computed|cached)\\s")))
                << c.label << "\n"
                << messages;
            EXPECT_TRUE(QDir(cache()).entryList({"*.qvi"}, QDir::Files).isEmpty()) << c.label;
            EXPECT_FALSE(QFile::exists(project() + "/results/out.qvi")) << c.label;
        }
    }
}

// A graph that the check passes runs as before; --check stops after the check.
TEST_F(HostileGraphs, CheckOnlyThenRun) {
    const QString file = project() + "/graph.json";
    // A slope of 10 lies in the allowed 1 to 10000, so the check passes.
    testsupport::writeFile(file, chain(peaks(R"({"op": "Alder", "slope": 10})")));
    // --check reports node and connection counts on stdout and stops before running, so no output
    // file exists yet.
    const Result check = sgraph({"run", file, "--check", "--cache", cache()});
    EXPECT_EQ(check.status, 0) << check.err.toStdString();
    EXPECT_TRUE(check.out.contains(file + ": 3 nodes, 2 connections: ready to run"));
    EXPECT_FALSE(QFile::exists(project() + "/results/out.qvi"));
    // The same graph then runs in full with three worker threads and writes its output.
    const Result run = sgraph({"run", file, "--cache", cache(), "--quiet", "--threads", "3"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(project() + "/results/out.qvi"));
}

TEST_F(HostileGraphs, CommandLine) {
    // out and err are substrings expected in each stream; an empty string is contained in any
    // text, so "" leaves that stream unchecked.
    struct Line {
        QStringList args;
        int status;
        QString out, err;  // expected parts of each stream
    } lines[] = {
        {{"--help"}, 0, "Usage: sgraph COMMAND [options]", ""},
        {{"help", "import"}, 0, "Usage: sgraph import FILE... -o OUT.qvi [options]", ""},
        {{"run", "--help"}, 0, "--project <DIR>", ""},
        {{"nodes", "--help"}, 0, "Usage: sgraph nodes", ""},
        {{"describe", "-h"}, 0, "--format <FORMAT>", ""},
        {{"info", "--help"}, 0, "Usage: sgraph info DATASET", ""},
        {{"import", "--help"}, 0, "--skip <N>", ""},
        {{"--version"}, 0, "sgraph 0.", ""},
        {{}, 2, "", "Usage: sgraph COMMAND"},
        {{"frobnicate"}, 2, "", "sgraph: unknown command 'frobnicate'"},
        {{"--frobnicate"}, 2, "", "sgraph: unknown option '--frobnicate'"},
        {{"run", "g.json", "--bogus"}, 2, "", "sgraph run: Unknown option 'bogus'."},
        {{"run", "g.json", "--cache"}, 2, "", "Missing value after '--cache'."},
        {{"run"}, 2, "", "sgraph run: which graph file?"},
        {{"run", "a.json", "b.json"}, 2, "", "give one graph file only"},
        {{"describe"}, 2, "", "give one node class, or --all"},
        {{"describe", "--all", "--format", "html"}, 2, "", "--format is json or markdown"},
        {{"info", "--project", "x", "a.qvi"}, 2, "", "Unknown option 'project'"},
        {{"import", "a.txt"}, 2, "", "Give the dataset to write with -o OUT.qvi"},
        {{"import", "a.txt", "-o", "b.qvi", "--skip", "-1"}, 2, "", "--skip takes a number"},
        {{"run", "g.json", "--threads", "0"},
         2,
         "",
         "--threads takes a number of threads from 1 to 256, not '0'"},
        {{"run", "g.json", "--threads", "two"}, 2, "", "--threads takes a number"},
        {{"run", "--help"}, 0, "--threads <N>", ""},
        {{"run", "/no/such/graph.json"},
         2,
         "",
         "sgraph: /no/such/graph.json: not a graph file (no such file"},
        {{"describe", "NoSuchNode"}, 1, "", "unknown node class 'NoSuchNode'"},
    };
    // Each line runs sgraph once; usage errors give status 2, help and version give 0, and an
    // unknown node class gives 1.
    for (const Line& line : lines) {
        const Result result = sgraph(line.args);
        const std::string label = line.args.join(' ').toStdString();
        EXPECT_EQ(result.status, line.status) << label << "\n" << result.err.toStdString();
        EXPECT_TRUE(result.out.contains(line.out)) << label << "\n" << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(line.err)) << label << "\n" << result.err.toStdString();
    }
}

}  // namespace
