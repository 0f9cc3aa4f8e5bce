// libFuzzer target: split-rule and edit-rule texts as the nodes read them from graph
// files, written back (the text of a table must read back to the same text) and
// evaluated on a small metadata table.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "data/EditRules.h"
#include "data/FilterRules.h"
#include "data/MetadataTable.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

MetadataTable* spectra = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    // Columns a rule may name: numbers, texts, a missing cell, NaN.
    spectra = new MetadataTable;
    const char* files[] = {"TestSS_0.txt", "Basalt 1.txt", "", "x;y"};
    for (int r = 0; r < 4; ++r) {
        spectra->cell(r, "file") = files[r];
        spectra->cell(r, "Fe") = r == 3 ? std::nan("") : 0.5 * r;
        if (r != 2)
            spectra->cell(r, "shot") = r;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                           int(std::min<size_t>(size, 1 << 16)));

    FilterTable filters;
    parseRules(filters, text);
    const QString written = rulesToText(filters);
    FilterTable reread;
    parseRules(reread, written);
    check(rulesToText(reread) == written);
    FilterRules rules = toRules(filters);
    computePercentileThresholds(rules, *spectra, 4);
    check(evaluateRules(rules, *spectra, 4).size() == 4);
    computePercentileThresholds(rules, *spectra, 0);
    check(evaluateRules(rules, *spectra, 0).isEmpty());

    EditTable edits;
    if (parseEditRules(edits, text)) {
        const QString editText = editRulesToText(edits);
        EditTable editsAgain;
        check(parseEditRules(editsAgain, editText));
        check(editRulesToText(editsAgain) == editText);
    }
    for (const EditRule& rule : toEditRules(edits))
        for (int r = 0; r < 4; ++r)
            (void)editConditionMatches(
                rule, spectra->value(r, spectra->columns().indexOf(rule.conditionColumn)));
    return 0;
}
