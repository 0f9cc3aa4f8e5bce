/*
 * Tests MathBinaryNode, which applies one of twelve named operations to a left dataset, optionally
 * with a number or a right dataset. Binary points a node at an arithmetics Host's dependency
 * container and sets "op" and "numberInput"; its run method feeds the left input, plus the right
 * one when given, inside arithmetics::run, which collects outputs and errors. In the operation
 * table, kind 0 uses the left dataset alone, kind 1 adds the number, and kind 2 adds a right
 * dataset. The tests check results, cyclic reuse of right rows, validation of the right operand,
 * cache keys, and how ports and parameters follow the kind.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ArithmeticsNodeSupport.h"
#include "libsgraph/Node.h"
#include "nodes/MathBinaryNode.h"

using namespace arithmetics;

namespace {

// The shared calibration; each output must carry it unchanged.
const std::vector<float> axis = {500, 501, 502};

// Two spectra with a negative, a fraction and a zero, so the absolute, root and division cases
// show their sign handling. Each spectrum has a "shot" cell, and the dataset has "instrument"
// metadata to check copying.
Matrix leftSpectra(Host& host) {
    Matrix m = rowsDataset(host, "left", axis, {{-4, 2.5f, 9}, {16, -1, 0}});
    m->cell(0, "shot") = 1;
    m->cell(1, "shot") = 2;
    m->metadataValue("instrument") = "lab";
    m->flush(true);
    return m;
}

struct Binary {
    MathBinaryNode node;
    explicit Binary(Host& host, const QString& operation, double value = 0.0) {
        node.setDependencyInjector(&host.container);
        node.valueChanged("op", operation);
        node.valueChanged("numberInput", value);
    }
    // The right input is fed only when a right dataset is given, so left-only operations run with
    // a single input.
    NodeRun run(const Matrix& left, const Matrix& right = Matrix()) {
        return arithmetics::run(node, [&] {
            node.inputLeft(left);
            if (!right.isNull())
                node.inputRight(right);
        });
    }
};

// Adding one to the IEEE-754 bit pattern of a positive finite float gives the next larger
// representable float. This lets a test make two calibrations differ by a single step.
float nextAfter(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, 4);
    ++bits;
    std::memcpy(&x, &bits, 4);
    return x;
}

}  // namespace

TEST(MathBinaryNode, OperationTable) {
    const auto& table = MathBinaryNode::operations();
    // The table has twelve entries in fixed order; each entry's id equals its index, and the kinds
    // come in blocks of four.
    ASSERT_EQ(table.size(), 12);
    EXPECT_EQ(table[2].name, QString::fromUtf8("Square root \u221A(left)"));
    EXPECT_EQ(table[3].name, QString::fromUtf8("Square (left)\u00B2"));
    const int kinds[] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};
    for (int id = 0; id < 12; ++id) {
        EXPECT_EQ(table[id].id, id);
        EXPECT_EQ(table[id].kind, kinds[id]) << id;
    }
    // The key is "MathBinaryNode:", the operation name and the value. The short number form is
    // used unless it would round the value, in which case 17 significant digits are written. A
    // kind 0 operation (id 1) leaves the value out.
    EXPECT_EQ(MathBinaryNode::cacheKey({table[4], 5.0}), "MathBinaryNode:Add value (to left)5");
    EXPECT_EQ(MathBinaryNode::cacheKey({table[7], 0.125}),
              "MathBinaryNode:Divide by value (left)0.125");
    // A value the short form rounds is written in full.
    EXPECT_EQ(MathBinaryNode::cacheKey({table[7], 0.1234567}),
              "MathBinaryNode:Divide by value (left)" + QString::number(0.1234567, 'g', 17));
    EXPECT_EQ(MathBinaryNode::cacheKey({table[4], 1.0000001}),
              "MathBinaryNode:Add value (to left)" + QString::number(1.0000001, 'g', 17));
    EXPECT_EQ(MathBinaryNode::cacheKey({table[1], 5.0}), "MathBinaryNode:Absolute value (left)");
}

TEST(MathBinaryNode, LeftAndValueOperations) {
    const auto& table = MathBinaryNode::operations();
    struct Case {
        int id;
        double value;
        std::vector<float> row0, row1;
    } cases[] = {
        {0, 0, {-4, 2.5f, 9}, {16, -1, 0}},
        {1, 0, {4, 2.5f, 9}, {16, 1, 0}},
        {2, 0, {2, std::sqrt(2.5f), 3}, {4, 1, 0}},  // the root of -4 is 2
        {3, 0, {16, 6.25f, 81}, {256, 1, 0}},
        {4, 5, {1, 7.5f, 14}, {21, 4, 5}},
        {5, 1.5, {-5.5f, 1, 7.5f}, {14.5f, -2.5f, -1.5f}},
        {6, 2, {-8, 5, 18}, {32, -2, 0}},
        {7, 4, {-1, 0.625f, 2.25f}, {4, -0.25f, 0}},  // x * 0.25
    };
    Host host;
    const Matrix left = leftSpectra(host);
    for (const Case& c : cases) {
        Binary binary(host, table[c.id].name, c.value);
        const NodeRun result = binary.run(left);
        ASSERT_EQ(result.outputs.size(), 1) << c.id << " " << result.errors.join(";").toStdString();
        const Matrix out = result.outputs.first();
        // A tolerance of 0.0 requires exact results. Division by 4 must equal multiplication by
        // 0.25, and square roots must match std::sqrt.
        EXPECT_TRUE(rowNear(row(out, 0), c.row0, 0.0)) << c.id;
        EXPECT_TRUE(rowNear(row(out, 1), c.row1, 0.0)) << c.id;
        EXPECT_EQ(calibration(out), axis);
        // Column 0 of the table is "shot"; row 1 keeps 2 from the input.
        EXPECT_EQ(out->table()->value(1, 0).toInt(), 2);
        EXPECT_EQ(out->metadata().value("instrument"), "lab");
        // Only kind 1 operations record the value used.
        QVariantMap record{{"node", "MathBinaryNode"}, {"operation", table[c.id].name}};
        if (table[c.id].kind == 1)
            record.insert("value", c.value);
        EXPECT_EQ(out->metadata().value("lastOperation").toMap(), record) << c.id;
    }
}

TEST(MathBinaryNode, OneRightSpectrumForTenLeft) {
    Host host;
    const Matrix left =
        host.dataset("ten", axis, 10, [](int r, int c) { return float(100 * r + c); });
    const Matrix right = rowsDataset(host, "one", axis, {{1, 2, 3}});
    Binary binary(host, "Subtraction");
    const NodeRun result = binary.run(left, right);
    ASSERT_EQ(result.outputs.size(), 1) << result.errors.join(";").toStdString();
    const Matrix out = result.outputs.first();
    ASSERT_EQ(out->samples(), 10u);
    // Each of the ten left spectra loses the single right spectrum: (100r + c) − (c + 1) = 100r −
    // 1.
    for (int r = 0; r < 10; ++r)
        EXPECT_TRUE(rowNear(row(out, r), {100.f * r - 1, 100.f * r - 1, 100.f * r - 1}, 0.0)) << r;
}

TEST(MathBinaryNode, TwoDatasetOperationsReuseRightRowsCyclically) {
    Host host;
    const Matrix left = rowsDataset(host, "l", axis, {{6, -3, 0}, {8, 1, 2}, {10, 4, -6}});
    // Left row i pairs with right row i mod 2. For division, row 2 is {10, 4, −6} / {2, 3, 4} =
    // {5, 4/3, −1.5}.
    const Matrix right = rowsDataset(host, "r", axis, {{2, 3, 4}, {-1, 0.5f, 2}});
    struct Case {
        QString operation;
        std::vector<float> row0, row1, row2;  // row 2 uses right row 0 again
    } cases[] = {
        {"Addition", {8, 0, 4}, {7, 1.5f, 4}, {12, 7, -2}},
        {"Subtraction", {4, -6, -4}, {9, 0.5f, 0}, {8, 1, -10}},
        {"Multiplication", {12, -9, 0}, {-8, 0.5f, 4}, {20, 12, -24}},
        {"Division", {3, -1, 0}, {-8, 2, 1}, {5, 4.f / 3, -1.5f}},
    };
    for (const Case& c : cases) {
        Binary binary(host, c.operation);
        const NodeRun result = binary.run(left, right);
        ASSERT_EQ(result.outputs.size(), 1) << c.operation.toStdString();
        const Matrix out = result.outputs.first();
        EXPECT_TRUE(rowNear(row(out, 0), c.row0, 0.0)) << c.operation.toStdString();
        EXPECT_TRUE(rowNear(row(out, 1), c.row1, 0.0)) << c.operation.toStdString();
        EXPECT_TRUE(rowNear(row(out, 2), c.row2, 0.0)) << c.operation.toStdString();
    }
}

TEST(MathBinaryNode, RightDatasetMustMatchAndHoldSpectra) {
    Host host;
    const Matrix left = host.dataset("l", {500, 501, 502, 503, 504, 505, 506, 507, 508}, 2,
                                     [](int r, int c) { return float(r + c); });
    // Only index 7 differs, and only by one float step; the first case checks that the
    // calibrations are compared exactly and the first differing index is reported.
    std::vector<float> shifted = {500, 501, 502, 503, 504, 505, 506, nextAfter(507), 508};
    struct Case {
        const char* label;
        Matrix right;
        QString error;
    } cases[] = {
        {"one float step at index 7",
         host.dataset("shifted", shifted, 1, [](int, int) { return 1.f; }),
         "Calibration point (wavelength) 7 is not the same."},
        {"other width", host.dataset("narrow", {500, 501}, 1, [](int, int) { return 1.f; }),
         "Subtrahend and minuend has different number of wavelengths."},
        {"no spectra",
         host.dataset("empty", {500, 501, 502, 503, 504, 505, 506, 507, 508}, 0,
                      [](int, int) { return 1.f; }),
         "The second operand " + host.dir.path() + "/empty.qvi has no spectra"},
    };
    for (const Case& c : cases) {
        Binary binary(host, "Division");
        const NodeRun result = binary.run(left, c.right);
        EXPECT_TRUE(result.outputs.isEmpty()) << c.label;
        ASSERT_EQ(result.errors.size(), 1) << c.label;
        EXPECT_TRUE(result.errors.first().startsWith(c.error))
            << c.label << ": " << result.errors.first().toStdString();
    }
    // None of the refused runs leaves a cached dataset.
    EXPECT_EQ(host.cachedDatasets(), 0);
}

TEST(MathBinaryNode, WaitsForTheRightOperand) {
    Host host;
    const Matrix left = leftSpectra(host);
    const Matrix right = rowsDataset(host, "r", axis, {{1, 1, 1}});
    Binary binary(host, "Addition");
    // With only the left operand, a two-dataset operation produces neither output nor error.
    const NodeRun leftOnly = run(binary.node, [&] { binary.node.inputLeft(left); });
    EXPECT_TRUE(leftOnly.outputs.isEmpty());
    EXPECT_TRUE(leftOnly.errors.isEmpty());
    // The false argument lets the right operand join the left one already held in the same run, so
    // the sum appears: {−4+1, 2.5+1, 9+1}.
    const NodeRun both = run(
        binary.node, [&] { binary.node.inputRight(right); }, false);
    ASSERT_EQ(both.outputs.size(), 1);
    EXPECT_TRUE(rowNear(row(both.outputs.first(), 0), {-3, 3.5f, 10}, 0.0));
    // A new run forgets both operands.
    const NodeRun again = run(binary.node, [&] { binary.node.inputRight(right); });
    // Starting a fresh run drops the held left operand, so a right input alone produces nothing.
    EXPECT_TRUE(again.outputs.isEmpty());
}

// Values that differ only beyond 6 significant digits give other samples: each run gets
// its own result, not the cached one of the other.
TEST(MathBinaryNode, ValuesBeyondTheShortFormKeyTheirOwnResult) {
    Host host;
    const Matrix ones = rowsDataset(host, "ones", axis, {{1, 1, 1}});
    // The first two values share a 6-digit short form but give different floats. The third repeats
    // the first and is served from the cache, so the run stores two datasets.
    const double values[] = {1.0000001, 1.0000004, 1.0000001};
    for (double value : values) {
        Binary binary(host, "Add value (to left)", value);
        const NodeRun result = binary.run(ones);
        ASSERT_EQ(result.outputs.size(), 1) << result.errors.join(";").toStdString();
        const float expected = 1.0f + float(value);
        EXPECT_EQ(row(result.outputs.first(), 0), std::vector<float>(3, expected)) << value;
    }
    EXPECT_EQ(host.cachedDatasets(), 2);
}

// The cache compares its sources as a set: the operand order is part of the key.
TEST(MathBinaryNode, SwappedOperandsAreNotServedFromTheCache) {
    Host host;
    const Matrix a = rowsDataset(host, "a", axis, {{10, 20, 30}});
    const Matrix b = rowsDataset(host, "b", axis, {{1, 2, 3}});
    Binary first(host, "Subtraction");
    const NodeRun ab = first.run(a, b);
    Binary second(host, "Subtraction");
    const NodeRun ba = second.run(b, a);
    ASSERT_EQ(ab.outputs.size(), 1);
    ASSERT_EQ(ba.outputs.size(), 1);
    EXPECT_TRUE(rowNear(row(ab.outputs.first(), 0), {9, 18, 27}, 0.0));
    EXPECT_TRUE(rowNear(row(ba.outputs.first(), 0), {-9, -18, -27}, 0.0));
    Binary third(host, "Subtraction");
    // Repeating a−b hits the cache, so the count stays at the two datasets from a−b and b−a.
    third.run(a, b);
    EXPECT_EQ(host.cachedDatasets(), 2);
}

TEST(MathBinaryNode, PortsAndParametersFollowTheKind) {
    MathBinaryNode node;
    auto inputs = [&node] {
        QStringList list;
        for (const libsgraph::NodeBlock& block : node.configuration())
            for (const QString& input : block.inputs)
                list << input;
        return list;
    };
    // The starting operation is kind 0: one left input and no number parameter across three
    // blocks.
    EXPECT_EQ(node.configuration().size(), 3);
    EXPECT_EQ(inputs(), QStringList({"1inputLeft(Matrix)"}));
    EXPECT_EQ(parameterNames(node.configuration()), QStringList({"[Left hand side]", "op"}));
    EXPECT_EQ(node.configuration()[2].outputs, QVector<QString>({"2output(Matrix)"}));

    struct Case {
        int id;
        QStringList inputs;
        QStringList parameters;
    } cases[] = {
        {4, {"1inputLeft(Matrix)"}, {"[Left hand side]", "op", "numberInput"}},
        {9,
         {"1inputLeft(Matrix)", "1inputRight(Matrix)"},
         {"[Left hand side]", "op", "[Right hand side]"}},
        {3, {"1inputLeft(Matrix)"}, {"[Left hand side]", "op"}},
    };
    // Each switch of operation must emit configurationChanged exactly once and reshape the inputs
    // and parameters to the new kind.
    for (const Case& c : cases) {
        QSignalSpy reconfigured(&node, &libsgraph::Node::configurationChanged);
        node.valueChanged("op", MathBinaryNode::operations()[c.id].name);
        EXPECT_EQ(reconfigured.count(), 1) << c.id;
        EXPECT_EQ(inputs(), c.inputs) << c.id;
        EXPECT_EQ(parameterNames(node.configuration()), c.parameters) << c.id;
    }
    // The comma expression first selects operation 4, which shows the number parameter, then reads
    // that parameter's description.
    const QVariantMap value = (node.valueChanged("op", MathBinaryNode::operations()[4].name),
                               parameter(node.configuration(), "numberInput"));
    EXPECT_EQ(value.value("title"), "Value");
    EXPECT_EQ(value.value("decimals"), 2);
    EXPECT_EQ(value.value("min").toDouble(), 0.0);
    // The upper bound is the largest finite double.
    EXPECT_EQ(value.value("max").toDouble(), 1.7976931348623157e308);

    // An unknown name becomes "Nil", which copies the left dataset.
    QSignalSpy changes(&node, &libsgraph::Node::valuesChanged);
    // The valuesChanged signal reports the previous name, from operation 4, as the old value, even
    // though the unknown name is stored as "Nil".
    node.valueChanged("op", "Modulo");
    EXPECT_EQ(node.parameters().operation.name, "Nil");
    EXPECT_EQ(node.parameters().operation.kind, 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first()[1], MathBinaryNode::operations()[4].name);
}

TEST(MathBinaryNode, ConnectedRightInputStaysListed) {
    MathBinaryNode node, source;
    node.valueChanged("op", "Subtraction");
    libsgraph::Edge edge(&source, "2output(Matrix)", &node, "1inputRight(Matrix)");
    ASSERT_TRUE(node.canConnect(&edge));
    node.connected(&edge);
    // After the right input has been connected, switching to a kind 0 operation still lists that
    // input and its parameter.
    node.valueChanged("op", "Square (left)\u00B2");
    bool listed = false;
    for (const libsgraph::NodeBlock& block : node.configuration())
        listed = listed || block.inputs.contains("1inputRight(Matrix)");
    EXPECT_TRUE(listed);
    EXPECT_TRUE(parameterNames(node.configuration()).contains("[Right hand side]"));
    // Undoes the connection made above before the nodes go out of scope.
    node.disconnected(&edge);
}

TEST(MathBinaryNode, NilCopiesTheLeftDataset) {
    Host host;
    const Matrix left = leftSpectra(host);
    Binary binary(host, "Modulo");
    const NodeRun result = binary.run(left);
    ASSERT_EQ(result.outputs.size(), 1);
    // "Modulo" is unknown, so the node runs Nil: the left spectra pass through unchanged, and
    // "Nil" is recorded as the operation.
    EXPECT_EQ(row(result.outputs.first(), 0), row(left, 0));
    EXPECT_EQ(result.outputs.first()->metadata().value("lastOperation").toMap().value("operation"),
              "Nil");
}
