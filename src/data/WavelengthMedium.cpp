#include "data/WavelengthMedium.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <stdexcept>

namespace wavelengthMedium {

QString text(kernels::WavelengthMedium medium) {
    return medium == kernels::WavelengthMedium::Vacuum ? QStringLiteral("vacuum")
                                                       : QStringLiteral("air");
}

bool parse(const QVariant& value, kernels::WavelengthMedium& medium) {
    if (value.type() != QVariant::String)
        return false;
    const QString name = value.toString();
    if (name == QLatin1String("air"))
        medium = kernels::WavelengthMedium::Air;
    else if (name == QLatin1String("vacuum"))
        medium = kernels::WavelengthMedium::Vacuum;
    else
        return false;
    return true;
}

kernels::WavelengthMedium ofDataset(const QVariantMap& metadata, const QString& dataset) {
    kernels::WavelengthMedium medium = kernels::WavelengthMedium::Air;
    const auto found = metadata.constFind(key);
    if (found == metadata.constEnd() || parse(found.value(), medium))
        return medium;
    // Shown as JSON, so that a number, a list or a text with blanks reads unambiguously.
    const QJsonValue json = QJsonValue::fromVariant(found.value());
    QString shown = json.isString()
                        ? QStringLiteral("\"%1\"").arg(json.toString())
                        : QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{found.value()})
                                                .toJson(QJsonDocument::Compact))
                              .mid(1)
                              .chopped(1);
    throw std::runtime_error(QStringLiteral("Dataset %1: \"%2\" is %3; it must be \"air\" or "
                                            "\"vacuum\".")
                                 .arg(dataset, key, shown)
                                 .toStdString());
}

}  // namespace wavelengthMedium
