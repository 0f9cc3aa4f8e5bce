#include <QComboBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "common/CommonNode.h"
#include "common/Services.h"
#include "support/TestSupport.h"
#include "widgets/ColumnCombo.h"

TEST(Descriptors, ExactEntriesAndTypes) {
    struct Case {
        QVariantMap built;
        QVariantMap expected;
    } cases[] = {
        {CommonNode::makeButton("go", "Go"), {{"name", "go"}, {"title", "Go"}, {"button", true}}},
        {CommonNode::makeDatasetParameter("data", "Dataset", "a.qvi"),
         {{"name", "data"}, {"title", "Dataset"}, {"datasetMode", "input"}, {"value", "a.qvi"}}},
        {CommonNode::makeFileParameter("file", "File", "x.asc", "*.asc", "save"),
         {{"name", "file"},
          {"title", "File"},
          {"value", "x.asc"},
          {"file", "*.asc"},
          {"fileMode", "save"}}},
        {CommonNode::makeHidden("lengths", QVariantList{1}),
         {{"name", "lengths"}, {"value", QVariantList{1}}, {"visible", false}}},
        {CommonNode::makeText("t", "Text", 5, "hint"),
         {{"name", "t"}, {"title", "Text"}, {"value", 5}, {"placeholder", "hint"}}},
        {CommonNode::makeLabel("Please input valid data"),
         {{"name", QString()}, {"title", "Please input valid data"}}},
        {CommonNode::makeChoice("op", "Method", "B", {"A", "B", "C"}),
         {{"name", "op"}, {"title", "Method"}, {"value", "B"}, {"enum", "A;B;C"}}},
        {CommonNode::makeChoice("op", "Method", "", {}),
         {{"name", "op"}, {"title", "Method"}, {"value", ""}, {"enum", ""}}},
        {CommonNode::makePortDescription("Input dataset", "Spectra."),
         {{"name", "Input dataset"}, {"description", "Spectra."}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected);

    const QVariantMap real = CommonNode::makeReal("r", "Real", 1, 3, 0, 10);
    EXPECT_EQ(real["value"].type(), QVariant::Double);
    EXPECT_EQ(real["min"].type(), QVariant::Double);
    EXPECT_EQ(real["max"].type(), QVariant::Double);
    EXPECT_EQ(real["decimals"].type(), QVariant::Int);
    EXPECT_EQ(real.size(), 6);
    const QVariantMap integer = CommonNode::makeInteger("i", "Int", 3, -1, 1ll << 40);
    for (const char* key : {"value", "min", "max"})
        EXPECT_EQ(integer[key].userType(), qMetaTypeId<qint64>()) << key;
    EXPECT_EQ(integer["max"].toLongLong(), 1ll << 40);
}

TEST(Descriptors, ColumnParameter) {
    MatrixHeader header = makeHeader();
    header->table.addColumn("element");
    header->table.addColumn("time");
    struct Case {
        const char* label;
        QString value;
        bool withHeader;
        QStringList preferred, fixed;
        QString expectedValue, expectedEnum;
    } cases[] = {
        {"kept", "time", true, {}, {}, "time", "element;time"},
        {"preferred", "gone", true, {"none", "element"}, {}, "element", "element;time"},
        {"appended", "gone", true, {"none"}, {}, "gone", "element;time;gone"},
        {"empty appended", "", true, {}, {}, "", "element;time;"},
        {"fixed first", "All", true, {}, {"All"}, "All", "All;element;time"},
    };
    for (const Case& c : cases) {
        const QVariantMap p = CommonNode::makeColumnParameter(
            "meta", "Column", c.value, c.withHeader ? header : MatrixHeader(), nullptr, c.preferred,
            c.fixed);
        EXPECT_EQ(p["value"].toString(), c.expectedValue) << c.label;
        EXPECT_EQ(p["enum"].toString(), c.expectedEnum) << c.label;
    }
    const QVariantMap text =
        CommonNode::makeColumnParameter("meta", "Column", "v", MatrixHeader(), nullptr);
    EXPECT_EQ(text, CommonNode::makeText("meta", "Column", "v", ""));
    // Without a header, a model is used.
    MetadataTable model;
    model.addColumn("fromModel");
    const QVariantMap fromModel =
        CommonNode::makeColumnParameter("meta", "Column", "", MatrixHeader(), &model);
    EXPECT_EQ(fromModel["enum"].toString(), "fromModel;");
}

TEST(Descriptors, FillColumnCombo) {
    QTemporaryDir dir;
    Matrix m = testsupport::makeDataset(dir.path() + "/c", {1}, 1, [](int, int) { return 0.f; });
    m->cell(0, "b") = 1;
    m->cell(0, "a") = 2;
    QComboBox combo;
    combo.addItems({"x", "a"});
    combo.setCurrentText("a");
    int changes = 0;
    QObject::connect(&combo, &QComboBox::currentTextChanged, [&] { ++changes; });
    fillColumnCombo(&combo, m, {"extra"});
    EXPECT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(0), "b");
    EXPECT_EQ(combo.itemText(2), "extra");
    EXPECT_EQ(combo.currentText(), "a");
    EXPECT_EQ(changes, 0);
}

namespace {
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}
struct FakeInteractor : IUserInteractor {
    void showError(const QString&, const QString&) override {}
};
}  // namespace

TEST(DIContainer, MessagesAndLookup) {
    DIContainer container;
    EXPECT_EQ(message([&] { container.service("class MatrixCache"); }),
              "No interface 'class MatrixCache' was registered.");
    container.createEntry("class MatrixCache");
    EXPECT_THROW(container.service("class MatrixCache"), std::logic_error);
    EXPECT_EQ(message([&] { container.service("class MatrixCache"); }), "No service.");
    EXPECT_EQ(message([&] { container.createEntry("class MatrixCache"); }),
              "Can not insert interface 'class MatrixCache'.");
    FakeInteractor interactor;
    container.registerService<IUserInteractor>(&interactor);
    EXPECT_TRUE(container.contains("class IUserInteractor"));
    EXPECT_EQ(container.get<IUserInteractor>(), &interactor);

    CommonNode node;
    EXPECT_EQ(message([&] { node.matrixCache(); }), "DIContainer not set.");
    node.setDependencyInjector(&container);
    EXPECT_EQ(message([&] { node.matrixCache(); }), "No service.");
}
