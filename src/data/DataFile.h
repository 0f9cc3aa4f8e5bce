#pragma once

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QVariantMap>
#include <QVector>
#include <cstdint>
#include <memory>

#include "data/Matrix.h"
#include "data/MetadataTable.h"

// One dataset: a ".qvi" JSON metadata file and a ".qvd" file of 32-bit floats
// ((samples + 1) rows of `wavelengths` values; row 0 is the calibration in nm).
// Numbers are reached only through memory mappings. Mapping, resizing and flushing
// are serialised on one non-recursive mutex.
//
// Row views are handed out from larger mapped windows of the data file, so that a
// loop of mapRow/unmap over thousands of spectra costs a few system calls per
// window instead of two per spectrum. A view stays valid until it is unmapped.
class DataFile {
public:
    enum Mode { Read = 0, Update = 1 };
    static constexpr quint64 AllValues = ~quint64(0);

    // Opens (Update: creates when missing) the pair at path; throws std::runtime_error
    // with the reason on failure.
    static Matrix open(const QString& path, Mode mode);
    // Drops the handle and deletes both files (metadata file first).
    static void remove(Matrix& matrix);

    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    quint64 samples() const { return sampleCount; }
    quint64 wavelengths() const { return wavelengthCount; }
    // Grow the data file when needed (never shrinks); throw "File can not be resized".
    void setSamples(quint64 n);
    void setWavelengths(quint64 n);
    // Grows to `n` spectra without reserving disk blocks: the new spectra read as zeros
    // (also where the file held an earlier, larger state) and take disk space only where
    // writeValues puts values. For outputs that are almost all zeros. A full disk shows
    // at writeValues, as an error; write such spectra only through writeValues (a write
    // through a mapped row could not report it). Never shrinks.
    void growSparse(quint64 n);
    // Writes values [first, first + count) of spectrum `row` through the file, not a
    // mapping; throws std::runtime_error outside the dataset, when it is open for
    // reading, or on a write error (a full disk).
    void writeValues(quint64 row, quint64 first, const float* values, quint64 count);

    // Calibration row (writable in Update mode); null when the file cannot hold it.
    float* calibration();
    // View of values [first, first + count) of spectrum `row`; throws when the range
    // lies beyond the data file or cannot be mapped.
    float* mapRow(quint64 first, quint64 row, quint64 count = AllValues);
    void unmap(float* pointer);
    // Copies spectra [first, first + count) of `source` into the same rows of this
    // dataset through the files (copy_file_range, else read and write), not through
    // mappings: passing spectra on unchanged then costs a file copy instead of a page
    // fault per written page. Both need the same number of wavelengths and those rows;
    // this dataset must be writable. Throws std::runtime_error otherwise or on an I/O
    // error.
    void copySpectra(const DataFile& source, quint64 first, quint64 count);

    QVariantMap& metadata() { return globalMetadata; }
    QVariant& metadataValue(const QString& key) { return globalMetadata[key]; }
    MetadataTable* table() { return metadataTable.get(); }
    QVariant& cell(int row, const QString& column) { return metadataTable->cell(row, column); }

    // Writes the metadata file when its text changed (or always with force).
    void flush(bool force = false);
    // Forced flush, then the data file's mapped pages and the file itself to disk;
    // throws on a write error (a full disk, an I/O error).
    void sync();
    // Never write the metadata file again, not even at close: for a dataset whose
    // producer failed, whose half-updated state must not reach the disk.
    void discard();
    // From now on read-only, as if opened with Read: later views are read-only mappings
    // and nothing is written again. For results handed on once complete, whose readers
    // must not dirty pages (which would move the data file's modification time).
    void makeReadOnly();
    QByteArray toJson();

    QString metaFileName() const;
    QString dataFileName() const;
    Mode mode() const { return openMode; }
    // Current size of the data file in bytes.
    quint64 dataFileSize() const;
    // Number of row views not yet released (for diagnostics and tests).
    int liveViewCount() const;

private:
    DataFile(const QString& path, Mode mode);
    QByteArray serialize();
    void resizeData(quint64 samples, quint64 wavelengths);
    void releaseCalibration();
    void writeMetadata(const QByteArray& text);

    struct Window {
        uchar* base = nullptr;
        quint64 offset = 0;
        quint64 length = 0;
        int users = 0;
        quint64 lastUse = 0;
        quint64 populated = 0;  // bytes from the start already faulted in
    };
    struct View {
        float* pointer;
        int window;  // index into windows
    };
    Window* findWindow(quint64 offset, quint64 end);
    int createWindow(quint64 offset, quint64 end);
    void trimIdleWindows();

    QString metaPath;
    QString dataPath;
    QFile metaFile;
    QFile dataFile;
    Mode openMode = Read;
    quint64 sampleCount = 0;
    quint64 wavelengthCount = 0;
    quint64 fileSize = 0;
    QVariantMap globalMetadata;
    std::unique_ptr<MetadataTable> metadataTable;
    QByteArray lastWritten;
    uchar* calibrationView = nullptr;
    quint64 calibrationLength = 0;
    QVector<Window> windows;
    QVector<View> views;
    quint64 useCounter = 0;
    bool populateAhead = true;
    bool discarded = false;  // the kernel accepts MADV_POPULATE_READ/WRITE
    mutable QMutex mutex;
};
