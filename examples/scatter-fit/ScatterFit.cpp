// Scatter plot of two metadata columns of a dataset with a least-squares calibration
// curve, written headless:
//
//   example_scatter_fit DATASET.qvi OUTPUT.svg --x COLUMN --y COLUMN [--degree N]
//                       [--color COLUMN|PALETTE] [--title TEXT]
//
// The package itself holds no model producer (models arrive on the scatter plot's model
// input from outside); this program is such a producer: it fits PolynomialModel2D to the
// chosen columns, hands the model to a ScatterPlotNode through its port, and writes the
// window the node shows with the export sgraph uses (png, pdf or svg by suffix).
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "data/MetadataTable.h"
#include "data/PolynomialModel2D.h"
#include "host/WidgetExport.h"
#include "libsgraph/Node.h"
#include "libsgraph/Wiring.h"
#include "nodes/ScatterPlotNode.h"

namespace {

// A model producer as a graph sees one: a node with a MathModel2D output port.
class ModelSource : public libsgraph::Node {
    Q_OBJECT
public:
    using libsgraph::Node::Node;

signals:
    void output(MathModel2D model);
};

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

// The column's values as numbers; an absent column or a cell that is not a number is an
// error naming the dataset, the row and the column.
std::vector<double> column(const Matrix& data, const QString& path, const QString& name) {
    const MetadataTable* table = data->table();
    const QStringList columns = table->columns();
    const int index = columns.indexOf(name);
    if (index < 0)
        throw CommonException(path + " has no metadata column '" + name +
                              "' (columns: " + columns.join(", ") + ")");
    std::vector<double> values;
    const int rows = int(data->samples());
    for (int row = 0; row < rows; ++row) {
        const QVariant cell = table->value(row, index);
        bool ok = false;
        const double value = cell.toDouble(&ok);
        if (!ok)
            throw CommonException(path + ", spectrum " + QString::number(row) + ", column '" +
                                  name + "': '" + MetadataTable::displayText(cell) +
                                  "' is not a number");
        values.push_back(value);
    }
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Scatter plot of two metadata columns with a least-squares calibration curve.");
    parser.addHelpOption();
    parser.addPositionalArgument("dataset", "The dataset (.qvi).");
    parser.addPositionalArgument("output", "The picture: .svg, .pdf or a bitmap suffix.");
    const QCommandLineOption xOption("x", "Column of the independent quantity.", "column");
    const QCommandLineOption yOption("y", "Column of the dependent quantity.", "column");
    const QCommandLineOption degreeOption("degree", "Polynomial degree (1: straight line).", "n",
                                          "1");
    const QCommandLineOption colorOption("color", "Point colour: a palette name or a column.",
                                         "name", "blue");
    const QCommandLineOption titleOption("title", "Chart title.", "text");
    parser.addOptions({xOption, yOption, degreeOption, colorOption, titleOption});
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2 || !parser.isSet(xOption) || !parser.isSet(yOption)) {
        err() << "example_scatter_fit: give DATASET.qvi, OUTPUT, --x and --y (see --help)\n";
        return 2;
    }
    bool degreeOk = false;
    const int degree = parser.value(degreeOption).toInt(&degreeOk);
    if (!degreeOk || degree < 1 || degree > 5) {
        err() << "example_scatter_fit: --degree '" << parser.value(degreeOption)
              << "' is not a whole number from 1 to 5\n";
        return 2;
    }
    const QString path = positional[0];
    const QString output = positional[1];
    const QString xName = parser.value(xOption);
    const QString yName = parser.value(yOption);

    Matrix data;
    MathModel2D model;
    QSharedPointer<PolynomialModel2D> fitted;
    try {
        data = DataFile::open(path, DataFile::Read);
        fitted = PolynomialModel2D::fit(xName, yName, column(data, path, xName),
                                        column(data, path, yName), degree);
        model = fitted;
    } catch (const CommonException& e) {
        err() << "example_scatter_fit: " << e.text() << "\n";
        return 1;
    } catch (const std::exception& e) {
        err() << "example_scatter_fit: " << path << ": " << e.what() << "\n";
        return 1;
    }

    ScatterPlotNode plot;
    ModelSource source;
    const libsgraph::Wiring wiring =
        libsgraph::connectPorts(&source, "2output(MathModel2D)", &plot, "1inputModel(MathModel2D)");
    if (!wiring.edge) {
        err() << "example_scatter_fit: can not wire the model into the scatter plot\n";
        return 1;
    }
    const std::unique_ptr<libsgraph::Edge> edge(wiring.edge);
    plot.computationStarted();
    const QString title =
        parser.isSet(titleOption) ? parser.value(titleOption) : yName + " against " + xName;
    plot.valueChanged("title", title);
    plot.valueChanged("xaxis", xName);
    plot.valueChanged("yaxis", yName);
    plot.valueChanged("color", parser.value(colorOption));
    plot.valueChanged("shape", "FilledCircle");
    plot.valueChanged("symbolSize", 4);

    QString problem = QStringLiteral("the scatter plot did not show its window");
    QObject::connect(&plot, &libsgraph::Node::show, &plot,
                     [&](QWidget* window) { problem = host::exportWidget(window, output); });
    emit source.output(model);
    plot.input(data);  // the plot runs once it has both inputs
    if (!problem.isEmpty()) {
        err() << "example_scatter_fit: " << problem << "\n";
        return 1;
    }

    QTextStream out(stdout);
    out << "fitted " << fitted->pointCount() << " spectra of " << QFileInfo(path).fileName() << ": "
        << fitted->equation() << " (x: " << xName << ", y: " << yName << ")\n"
        << "R2 = " << QString::number(fitted->rSquared(), 'g', 6) << ", residual standard error = "
        << QString::number(fitted->residualStandardError(), 'g', 6) << "\n"
        << "wrote " << output << "\n";
    return 0;
}

#include "ScatterFit.moc"
