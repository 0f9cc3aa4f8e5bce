#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <QVariantMap>

#include "data/Matrix.h"

// Builders of the descriptors a node's configuration() lists: one map per parameter with
// its "name", "title", value and the keys that say its kind (see libsgraph/GraphCheck.h),
// as the hosts' panels and the graph check read them.
struct ParameterDescriptors {
    static QVariantMap makeButton(const QString& name, const QString& title);
    static QVariantMap makeDatasetParameter(const QString& name, const QString& title,
                                            const QString& value);
    static QVariantMap makeFileParameter(const QString& name, const QString& title,
                                         const QString& value, const QString& file,
                                         const QString& fileMode);
    static QVariantMap makeHidden(const QString& name, const QVariant& value);
    static QVariantMap makeText(const QString& name, const QString& title, const QVariant& value,
                                const QString& placeholder);
    static QVariantMap makeReal(const QString& name, const QString& title, double value,
                                int decimals, double min, double max);
    static QVariantMap makeInteger(const QString& name, const QString& title, qint64 value,
                                   qint64 min, qint64 max);
    static QVariantMap makeLabel(const QString& title);
    static QVariantMap makeChoice(const QString& name, const QString& title, const QString& value,
                                  const QStringList& options);
    static QVariantMap makePortDescription(const QString& name, const QString& description);
    // A choice among the metadata columns of `header` (or `model` when no header is
    // given); a text parameter when neither is known.
    static QVariantMap makeColumnParameter(const QString& name, const QString& title,
                                           const QString& value, const MatrixHeader& header,
                                           QAbstractItemModel* model = nullptr,
                                           const QStringList& preferred = {},
                                           const QStringList& fixed = {});

    // Empty when `value` can be a stored text (a text or nothing); otherwise what it is
    // instead ("a number", "a list", ...), for an error that names the parameter.
    static QString notText(const QVariant& value);
};
