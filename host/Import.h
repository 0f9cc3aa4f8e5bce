#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <stdexcept>
#include <vector>

namespace host {

class ImportError : public std::runtime_error {
public:
    explicit ImportError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Where the wavelengths are: the first column (one spectrum per further column) or the
// first row (one spectrum per further row).
enum class Layout { Detect, Columns, Rows };

// Spectra read from one spectrometer text export.
struct TextSpectra {
    std::vector<float> wavelengths;
    std::vector<std::vector<float>> spectra;  // one per intensity column (or row)
    QStringList names;                        // header text of each spectrum, may be empty
    QVariantMap header;                       // "key: value" / "key = value" header lines
    QStringList warnings;                     // non-finite values, ignored header keys
    bool monotonic = true;
    // Per-row values before the wavelength row's values (the lab files' time and time
    // stamp of each shot): one list per spectrum, whole numbers as numbers, the rest as
    // text; they become the metadata columns "label 1", "label 2", ...
    std::vector<QVariantList> labels;
};

// Sorts the axis ascending, taking every spectrum's values along; the values of equal
// wavelengths are averaged into one sample. Returns the number of samples that went into
// another (0 when the wavelengths were distinct). NaN wavelengths sort last.
size_t sortAxis(TextSpectra& spectra);

// Reads a text export. The reader never guesses silently:
// - separators: tab, semicolon, comma or blanks, whichever splits the data lines into
//   the most numbers; line ends LF, CR LF or CR alone;
// - decimal mark: a comma when no number has a point (or the comma comes last in numbers
//   with both); the other mark may group thousands ("1,500.50") in groups of three;
// - header: the lines before the first one that starts with a number (lines starting
//   with '#' always belong to it; skip >= 0 forces the first `skip` lines); key/value
//   header lines become `header`, a last header line with one name per column names
//   the spectra;
// - layout: leading empty fields before the wavelength row (with one label per spectrum
//   row in their place) or a header of column names tell it; otherwise the axis (three
//   or more strictly increasing values) must be the first column or the first row but
//   not both, else ImportError asks for an explicit layout;
// - every data field is a number: an empty or unreadable field, or one beyond the range
//   of 32-bit floats, is an ImportError naming file, line and column; nan and inf are
//   kept with a warning giving their count and first place.
TextSpectra readTextSpectra(const QString& path, int skip = -1, Layout layout = Layout::Detect);
// The same on text in memory; `name` stands for the file in messages.
TextSpectra parseTextSpectra(const QByteArray& text, const QString& name, int skip = -1,
                             Layout layout = Layout::Detect);

struct ImportOptions {
    QStringList files;
    QString output;
    QString metaCsv;
    int skip = -1;
    Layout layout = Layout::Detect;
    bool force = false;  // replace an existing dataset
    // "air" or "vacuum": the global "wavelengthMedium" of the dataset; empty: not set
    // (the dataset is on the air scale, unless a file header sets the key).
    QString medium;
    bool sort = false;  // sortAxis() on every file, with a warning telling what it did
};

// Writes all spectra of all files into one dataset, atomically: the dataset appears (or
// replaces the old one, with force) only complete. Files whose wavelength axes differ
// from the first are refused. Header values equal in all files become global metadata,
// others a metadata column. A medium (given or from a header) other than "air" or
// "vacuum" is an ImportError naming it. Returns warnings (a non-monotonic axis, non-finite values,
// metadata rows that matched no file, files without a metadata row).
QStringList importSpectra(const ImportOptions& options);

}  // namespace host
