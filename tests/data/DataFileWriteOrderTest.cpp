#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "data/DataFile.h"
#include "support/TestSupport.h"

// Writers are helped by faulting pages in ahead of the rows they map; rows written in
// any order must still land where they belong, in every mapping window.
TEST(DataFile, RowsWrittenInAnyOrderReadBack) {
    QTemporaryDir dir;
    const quint64 width = 100000;  // 400 kB rows: 120 rows span two windows
    const quint64 rows = 120;
    auto value = [](quint64 r, quint64 c) { return float(r * 1000 + c % 97); };
    {
        Matrix m = DataFile::open(dir.path() + "/order", DataFile::Update);
        m->setWavelengths(width);
        m->setSamples(rows);
        std::vector<quint64> order;
        for (quint64 r = rows - 1; r < rows; r -= 2)  // odd rows, last first
            order.push_back(r);
        for (quint64 r = 0; r < rows; r += 6)  // even rows in forward jumps
            order.push_back(r);
        for (quint64 r = 2; r < rows; r += 2)
            if (r % 6 != 0)
                order.push_back(r);
        ASSERT_EQ(order.size(), rows);
        for (quint64 r : order) {
            float* row = m->mapRow(0, r);
            for (quint64 c = 0; c < width; ++c)
                row[c] = value(r, c);
            m->unmap(row);
        }
        m->flush(true);
    }
    Matrix m = DataFile::open(dir.path() + "/order", DataFile::Read);
    for (quint64 r = 0; r < rows; ++r) {
        const std::vector<float> row = testsupport::readRow(m, r);
        for (quint64 c : {quint64(0), width / 2, width - 1})
            ASSERT_EQ(row[c], value(r, c)) << "row " << r << " sample " << c;
    }
}
