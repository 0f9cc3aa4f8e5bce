#pragma once

#include <QIcon>
#include <functional>

#include "core/Services.h"
#include "data/Matrix.h"
#include "data/Ranges.h"

// Host services whose interfaces carry datasets, ranges or icons; the rest are in
// core/Services.h.

class IRangeSelector {
public:
    static constexpr const char* typeName = "class IRangeSelector";
    virtual ~IRangeSelector() = default;
    // Lets the user choose intervals on `data`, starting from `initial`; namer gives
    // the name of the n-th new interval.
    virtual Ranges selectRanges(const Matrix& data, const Ranges& initial,
                                std::function<QString(int)> namer) = 0;
};

class QtAwesome {
public:
    static constexpr const char* typeName = "class QtAwesome";
    virtual ~QtAwesome() = default;
    virtual QIcon icon(const QString& name) = 0;
};
