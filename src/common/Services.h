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
    // Gives the name of a new interval from the intervals chosen so far.
    using Namer = std::function<QString(const Ranges& chosen)>;
    // Lets the user choose intervals on `data`, starting from `initial`, and returns
    // them. `namer` names each interval the user adds; when empty, new intervals are
    // unnamed.
    virtual Ranges selectRanges(const Matrix& data, const Ranges& initial, Namer namer) = 0;
};

class QtAwesome {
public:
    static constexpr const char* typeName = "class QtAwesome";
    virtual ~QtAwesome() = default;
    virtual QIcon icon(const QString& name) = 0;
};
