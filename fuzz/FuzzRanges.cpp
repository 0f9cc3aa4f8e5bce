// libFuzzer target: an interval text as nodes read it from graph files and editors, then
// written back, merged and mapped onto a wavelength axis.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "data/Ranges.h"

namespace {

// Readers split names on ":" and drop empty fields, so only names without ":" are
// promised to read back unchanged.
bool plainName(const QString& name) {
    return !name.contains(':');
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                           int(std::min<size_t>(size, 1 << 20)));
    Ranges ranges;
    try {
        ranges = rangesFromText(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    for (const Range& r : ranges)
        check(std::isfinite(r.start) && std::isfinite(r.end));

    // Written as nodes store them (2 decimals) and read again: as many intervals, same names.
    const Ranges again = rangesFromText(rangesToText(ranges, 2));
    check(again.size() == ranges.size());
    for (int i = 0; i < ranges.size(); ++i)
        if (plainName(ranges[i].name))
            check(again[i].name == ranges[i].name);

    const Ranges merged = mergeRanges(ranges);
    check(merged.size() <= ranges.size());
    for (int i = 0; i < merged.size(); ++i) {
        check(merged[i].start <= merged[i].end);
        if (i > 0)
            check(merged[i - 1].start <= merged[i].start);
    }

    // A short axis: every interval maps inside it.
    const std::vector<float> axis = {200.f, 250.5f, 300.f, 300.25f, 512.f, 900.f};
    for (const auto& indexes : rangeIndexes(merged, axis.data(), axis.size())) {
        check(indexes.first < axis.size());
        check(indexes.last < axis.size());
    }
    (void)peakBackgroundName(ranges);
    return 0;
}
