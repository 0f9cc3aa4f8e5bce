#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace host {

class ImportError : public std::runtime_error {
public:
    explicit ImportError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Spectra read from one spectrometer text export.
struct TextSpectra {
    std::vector<float> wavelengths;
    std::vector<std::vector<float>> spectra;  // one per intensity column (or row)
    QStringList names;                        // header text of each spectrum, may be empty
    bool monotonic = true;
};

// Reads a text export: either a wavelength column followed by intensity columns, or a
// wavelength row followed by one row per spectrum (leading non-numeric fields, such as
// time stamps, are skipped). Separators: tab, comma, semicolon or blanks; decimal point
// or comma; header lines are detected (skip forces the first N lines to be headers).
TextSpectra readTextSpectra(const QString& path, int skip = -1);

struct ImportOptions {
    QStringList files;
    QString output;
    QString metaCsv;
    int skip = -1;
};

// Writes all spectra of all files into one dataset. Files whose wavelength axes differ
// from the first are refused. Returns warnings (for example a non-monotonic axis).
QStringList importSpectra(const ImportOptions& options);

}  // namespace host
