#pragma once

#include <QString>
#include <QVariantMap>

#include "kernels/AirVacuum.h"

// The wavelength scale of a dataset: the optional global metadata value
// "wavelengthMedium", "air" or "vacuum". Datasets without it are on the air scale, the
// scale of the line lists, so every dataset written before the key existed reads as it did.
namespace wavelengthMedium {

inline const QString key = QStringLiteral("wavelengthMedium");

// "air" or "vacuum".
QString text(kernels::WavelengthMedium medium);

// The medium a value of the key names; false for anything but the two texts.
bool parse(const QVariant& value, kernels::WavelengthMedium& medium);

// The medium of a dataset's global metadata. A value other than "air" or "vacuum" throws
// std::runtime_error naming `dataset` and the value.
kernels::WavelengthMedium ofDataset(const QVariantMap& metadata, const QString& dataset);

}  // namespace wavelengthMedium
