/*
 * Builds the parameter descriptors that a node's configuration lists: each builder returns one
 * QVariantMap holding the parameter's name, title and value, plus the keys that mark its kind
 * (button, dataset, file, hidden, range limits, options). makeColumnParameter picks its columns
 * from a dataset header or an item model and then hands off to makeChoice, or to makeText when it
 * has neither. notText classifies a stored value so that callers can report a parameter whose
 * value is not text.
 */
#include "common/ParameterDescriptors.h"

QVariantMap ParameterDescriptors::makeButton(const QString& name, const QString& title) {
    return {{"name", name}, {"title", title}, {"button", true}};
}

QVariantMap ParameterDescriptors::makeDatasetParameter(const QString& name, const QString& title,
                                                       const QString& value) {
    return {{"name", name},
            {"title", title},
            {"datasetMode", QStringLiteral("input")},
            {"value", value}};
}

QVariantMap ParameterDescriptors::makeFileParameter(const QString& name, const QString& title,
                                                    const QString& value, const QString& file,
                                                    const QString& fileMode) {
    return {
        {"name", name}, {"title", title}, {"value", value}, {"file", file}, {"fileMode", fileMode}};
}

// Marked not visible, so it carries a value without offering any control for it.
QVariantMap ParameterDescriptors::makeHidden(const QString& name, const QVariant& value) {
    return {{"name", name}, {"value", value}, {"visible", false}};
}

QVariantMap ParameterDescriptors::makeText(const QString& name, const QString& title,
                                           const QVariant& value, const QString& placeholder) {
    return {{"name", name}, {"title", title}, {"value", value}, {"placeholder", placeholder}};
}

QVariantMap ParameterDescriptors::makeReal(const QString& name, const QString& title, double value,
                                           int decimals, double min, double max) {
    return {{"name", name},   {"title", title}, {"decimals", decimals},
            {"value", value}, {"min", min},     {"max", max}};
}

// Wrapping the values as qint64 variants keeps the 64-bit type in the map for all three numbers.
QVariantMap ParameterDescriptors::makeInteger(const QString& name, const QString& title,
                                              qint64 value, qint64 min, qint64 max) {
    return {{"name", name},
            {"title", title},
            {"value", QVariant::fromValue<qint64>(value)},
            {"min", QVariant::fromValue<qint64>(min)},
            {"max", QVariant::fromValue<qint64>(max)}};
}

// The empty name gives a title-only entry that holds no value.
QVariantMap ParameterDescriptors::makeLabel(const QString& title) {
    return {{"name", QString()}, {"title", title}};
}

// The options travel as one string joined with ';', so an option containing ';' would read back as
// two options.
QVariantMap ParameterDescriptors::makeChoice(const QString& name, const QString& title,
                                             const QString& value, const QStringList& options) {
    return {{"name", name},
            {"title", title},
            {"value", value},
            {"enum", options.join(QLatin1Char(';'))}};
}

QVariantMap ParameterDescriptors::makePortDescription(const QString& name,
                                                      const QString& description) {
    return {{"name", name}, {"description", description}};
}

QVariantMap ParameterDescriptors::makeColumnParameter(
    const QString& name, const QString& title, const QString& value, const MatrixHeader& header,
    QAbstractItemModel* model, const QStringList& preferred, const QStringList& fixed) {
    // A non-null header wins and its table is used; the model is used only when the header is
    // null. With neither, source is null and a plain text parameter is returned instead.
    QAbstractItemModel* source =
        (!header.isNull() || !model) ? (header.isNull() ? nullptr : &header->table) : model;
    if (!source)
        return makeText(name, title, value, QString());
    // The fixed entries come first, followed by every horizontal header title in column order.
    QStringList options = fixed;
    for (int column = 0; column < source->columnCount(); ++column)
        options.append(source->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    QString chosen = value;
    // A stored value that names no known column gives way to the first preferred name that exists.
    // For example, value "Sample", columns {"Name","Group"} and preferred {"Group"} give "Group".
    if (!options.contains(chosen)) {
        for (const QString& candidate : preferred)
            if (options.contains(candidate)) {
                chosen = candidate;
                break;
            }
    }
    // When nothing matched, the value is added as an option so the current setting stays
    // selectable.
    if (!options.contains(chosen))
        options.append(chosen);
    return makeChoice(name, title, chosen, options);
}

// An invalid value counts as text, so an unset parameter yields an empty string.
QString ParameterDescriptors::notText(const QVariant& value) {
    switch (value.type()) {
        case QVariant::Invalid:
        case QVariant::String:
            return QString();
        // Bool is handled before the default branch, where canConvert<double> would otherwise
        // describe it as "a number".
        case QVariant::Bool:
            return QStringLiteral("true or false");
        case QVariant::List:
        case QVariant::StringList:
            return QStringLiteral("a list");
        case QVariant::Map:
            return QStringLiteral("an object");
        default:
            // Any other type that converts to double is reported as a number; for the rest, the Qt
            // type name is used.
            return value.canConvert<double>() ? QStringLiteral("a number")
                                              : QString::fromLatin1(value.typeName());
    }
}
