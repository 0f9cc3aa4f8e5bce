#include "nodes/JSMatrix.h"

#include <QDateTime>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstring>

#include "core/Exceptions.h"
#include "data/DataFile.h"
#include "nodes/IntervalValues.h"

namespace {

// Integers beyond 2^53 are not exact as script numbers; such columns take the general
// path (whose conversion rounds them too, but only when the formula writes them back).
constexpr double exactIntegerLimit = 9007199254740992.0;

bool numberOf(const QVariant& value, double* out) {
    switch (value.userType()) {
        case QMetaType::Double:
        case QMetaType::Float:
            *out = value.toDouble();
            return true;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            *out = value.toDouble();
            return std::abs(*out) <= exactIntegerLimit;
        default:
            return false;
    }
}

// Whole numbers within int range are stored as integers, as the engine's own conversion
// gives them (an index stays 1, not 1.0 in exports); -0 keeps its sign as a double.
// NaN and infinities become the texts the metadata keeps them as (JSON has no such
// numbers).
QVariant numberValue(double v) {
    if (!std::isfinite(v))
        return metadataNumber(v);
    if (v == std::trunc(v) && std::abs(v) <= 2147483647.0 && !(v == 0.0 && std::signbit(v)))
        return int(v);
    return v;
}

// A list or map the formula stored, as the engine's JSON text of it: numbers as
// numberValue gives them, null as null.
QVariant fromJson(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Double:
            return numberValue(value.toDouble());
        case QJsonValue::Array: {
            const QJsonArray array = value.toArray();
            QVariantList list;
            list.reserve(array.size());
            for (const QJsonValue& item : array)
                list.append(fromJson(item));
            return list;
        }
        case QJsonValue::Object: {
            const QJsonObject object = value.toObject();
            QVariantMap map;
            for (auto it = object.begin(); it != object.end(); ++it)
                map.insert(it.key(), fromJson(it.value()));
            return map;
        }
        default:
            return value.toVariant();
    }
}

}  // namespace

JSMatrix::JSMatrix(QJSEngine* engine, const Matrix& dataset, QObject* parent)
    : QObject(parent), engine(engine), dataset(dataset), names(dataset->table()->columns()) {}

quint64 JSMatrix::rows() const {
    return dataset->samples();
}

quint64 JSMatrix::wavelengths() const {
    return dataset->wavelengths();
}

JSMatrix::Block JSMatrix::block(int first, int count) const {
    const MetadataTable* table = dataset->table();
    Block result{engine->newArray(uint(names.size())), engine->newArray(uint(names.size()))};
    QVariantList cells;
    cells.reserve(count);
    for (int c = 0; c < names.size(); ++c) {
        cells.clear();
        bool numeric = true;
        bool texts = true;
        QByteArray numbers(int(sizeof(double)) * count, Qt::Uninitialized);
        double* slot = reinterpret_cast<double*>(numbers.data());
        for (int k = 0; k < count; ++k) {
            cells.append(table->value(first + k, c));
            const QVariant& cell = cells.last();
            if (numeric)
                numeric = numberOf(cell, slot + k);
            texts = texts && cell.userType() == QMetaType::QString;
        }
        if (numeric) {
            result.kinds.setProperty(quint32(c), 1);
            result.data.setProperty(quint32(c), engine->toScriptValue(numbers));
        } else if (texts) {
            QStringList strings;
            strings.reserve(count);
            for (const QVariant& cell : cells)
                strings.append(cell.toString());
            result.kinds.setProperty(quint32(c), 0);
            result.data.setProperty(quint32(c), engine->toScriptValue(strings));
        } else {
            result.kinds.setProperty(quint32(c), 0);
            result.data.setProperty(quint32(c), engine->toScriptValue(cells));
        }
    }
    return result;
}

void JSMatrix::writeBack(int first, const QJSValue& changes) {
    const quint32 keys = changes.property(QStringLiteral("length")).toUInt();
    for (quint32 i = 0; i < keys; ++i) {
        const QJSValue change = changes.property(i);
        const QString key = change.property(QStringLiteral("key")).toString();
        const QByteArray atBytes =
            engine->fromScriptValue<QByteArray>(change.property(QStringLiteral("at")));
        const int n = atBytes.size() / int(sizeof(qint32));
        std::vector<qint32> at(std::size_t(n), 0);
        std::memcpy(at.data(), atBytes.constData(), std::size_t(n) * sizeof(qint32));
        if (change.property(QStringLiteral("numeric")).toBool()) {
            const QByteArray bytes =
                engine->fromScriptValue<QByteArray>(change.property(QStringLiteral("values")));
            const int m = std::min(n, bytes.size() / int(sizeof(double)));
            for (int j = 0; j < m; ++j) {
                double v;
                std::memcpy(&v, bytes.constData() + std::size_t(j) * sizeof(double), sizeof v);
                dataset->cell(first + at[std::size_t(j)], key) = numberValue(v);
            }
        } else {
            // The driver hands over only texts, numbers, booleans, null and {json: text}
            // for lists and maps, which the engine converts safely.
            const QVariantList values =
                change.property(QStringLiteral("values")).toVariant().toList();
            const int m = std::min(n, values.size());
            for (int j = 0; j < m; ++j)
                dataset->cell(first + at[std::size_t(j)], key) = cellOf(values[j], key);
        }
    }
}

QVariant JSMatrix::cellOf(const QVariant& value, const QString& key) {
    if (value.userType() == QMetaType::QVariantMap) {
        // Wrapped in a list, as the top may be a text or number (a date's JSON).
        const QByteArray text =
            "[" + value.toMap().value(QStringLiteral("json")).toString().toUtf8() + "]";
        QJsonParseError status{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &status);
        if (status.error != QJsonParseError::NoError)  // nested deeper than Qt reads
            throw libsgraph::ErrorException(QStringLiteral("Column \"%1\" can not be stored: %2")
                                                .arg(key, status.errorString()));
        return fromJson(document.array().at(0));
    }
    if (value.userType() == QMetaType::Double)
        return numberValue(value.toDouble());
    return storable(value);
}

QVariant JSMatrix::storable(const QVariant& value) {
    switch (value.userType()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::QString:
            return value;
        case QMetaType::QVariantList: {
            QVariantList list = value.toList();
            for (QVariant& item : list)
                item = storable(item);
            return list;
        }
        case QMetaType::QVariantMap: {
            QVariantMap map = value.toMap();
            for (QVariant& item : map)
                item = storable(item);
            return map;
        }
        case QMetaType::QDateTime:
            return value.toDateTime().toString(Qt::ISODateWithMs);
        default:
            // Functions, host objects and other engine values die with the engine.
            if (value.userType() == qMetaTypeId<QJSValue>() ||
                value.userType() == QMetaType::QObjectStar)
                return QVariant();
            return value.canConvert<QString>() ? QVariant(value.toString()) : QVariant();
    }
}
