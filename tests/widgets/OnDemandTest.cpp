// The formula editor's library is found beside the sgraph libraries and loaded only when
// asked for: this test program does not link it.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include "editor/FormulaEditorEntry.h"
#include "widgets/OnDemand.h"

TEST(OnDemand, LoadsTheEditorLibraryOnlyWhenAskedAndNamesWhatIsMissing) {
    EXPECT_EQ(dlopen("libsgraph-editor.so.0", RTLD_NOLOAD | RTLD_LAZY), nullptr)
        << "linked at start: headless runs would load the web engine";
    QString problem;
    EXPECT_NE(onDemandFunction("sgraph-editor", editFormulaSymbol, &problem), nullptr)
        << problem.toStdString();
    void* loaded = dlopen("libsgraph-editor.so.0", RTLD_NOLOAD | RTLD_LAZY);
    EXPECT_NE(loaded, nullptr);
    if (loaded)
        dlclose(loaded);

    EXPECT_EQ(onDemandFunction("sgraph-nothing", editFormulaSymbol, &problem), nullptr);
    EXPECT_TRUE(problem.contains("libsgraph-nothing")) << problem.toStdString();
    EXPECT_EQ(onDemandFunction("sgraph-editor", "no_such_function", &problem), nullptr);
    EXPECT_TRUE(problem.contains("no_such_function")) << problem.toStdString();
}
