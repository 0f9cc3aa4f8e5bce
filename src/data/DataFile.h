#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QVariantMap>
#include <QVector>
#include <QWaitCondition>
#include <cstdint>
#include <memory>
#include <vector>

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
//
// Whole-spectrum views of the zero-filled part a writer grew (the rows of a new output)
// are not mapped: they are staged in memory blocks of a few megabytes and written with
// pwrite once every row of a block was released, or at flush, sync, makeReadOnly and
// close. Faulting in a writable shared mapping page by page costs several times the
// write itself. A staged row reads as the file would (zeros until written); any other
// view of a staged row first writes its block out and maps the file from then on.
// An error while writing a block out is reported by the next mapRow, flush or sync.
class DataFile {
public:
    enum Mode { Read = 0, Update = 1 };
    static constexpr quint64 AllValues = ~quint64(0);
    // The metadata file's key that describes a table stored in binary after the text
    // (docs/formats.md), in place of "data".
    static constexpr const char* kCompactTableKey = "compactTable";
    // The global value of a shard's datasets: the index (from 0) of its first spectrum in
    // the whole input (see Datalink::shardFirst). Passed on with the global metadata and
    // removed when the shards' results are joined.
    static constexpr const char* kShardFirstKey = "shardFirstSpectrum";
    // The JSON text of a metadata file's contents: all of it, or what comes before the
    // NUL byte that starts a binary table.
    static QByteArray metadataText(const QByteArray& contents);

    // Opens (Update: creates when missing) the pair at path; throws std::runtime_error
    // with the reason on failure.
    static Matrix open(const QString& path, Mode mode);
    // Spectra [first, first + count) of the dataset at `path` as a read-only dataset of
    // their own (rows 0 .. count - 1), without copying: its rows are views into the same
    // data file, its metadata table holds those rows (with every column of the whole
    // table) and metaFileName() is `name`, the file that stands for this range (a data
    // link), so that results made from it are cached apart from the whole's. Throws like
    // open, or when the range lies beyond the dataset.
    static Matrix openRows(const QString& path, quint64 first, quint64 count, const QString& name);
    // Drops the handle and deletes both files (metadata file first).
    static void remove(Matrix& matrix);

    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    quint64 samples() const { return sampleCount; }
    quint64 wavelengths() const { return wavelengthCount; }
    // Grow the data file when needed (never shrinks); throw "File can not be resized"
    // followed by the data file and the system's reason.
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
    // `destinationFirst` (default: `first`) places them at other rows of this dataset.
    void copySpectra(const DataFile& source, quint64 first, quint64 count,
                     quint64 destinationFirst = AllValues);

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
    // The pair was given another name (hard links or renames, metadata file at `path`)
    // while open: names are reported from now on by the new one. Only for read-only
    // datasets, which never open their files by name again.
    void movedTo(const QString& path);

    QString metaFileName() const;
    QString dataFileName() const;
    Mode mode() const { return openMode; }
    // Current size of the data file in bytes.
    quint64 dataFileSize() const;
    // Number of row views not yet released (for diagnostics and tests).
    int liveViewCount() const;

private:
    DataFile(const QString& path, Mode mode, quint64 firstRow = 0, quint64 rowCount = AllValues);
    // The steps of opening (see the constructor).
    void locate(const QString& rawPath);
    QByteArray readMetadataFile(int& dataFd, QString& dataReason);
    QJsonObject parseMetadata(const QByteArray& text, bool emptyFile);
    void openDataFile(int& dataFd, const QString& readReason);
    void readDimensions(const QJsonObject& object);
    void selectRows(quint64 firstRow, quint64 rowCount);
    void readCompactTable(const QJsonObject& object, const QByteArray& contents, int split,
                          quint64 declaredSamples);
    void readJsonTable(const QJsonObject& object, bool emptyFile, bool range);
    QByteArray serialize();
    void resizeData(quint64 samples, quint64 wavelengths);
    [[noreturn]] void resizeFailure(const QString& reason) const;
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
        int window;  // index into windows; -1: a staged row
    };
    // A block of slabRows() consecutive spectra staged in memory (see above).
    struct Slab {
        quint64 cell = 0;  // rows [cell * slabRows(), (cell + 1) * slabRows())
        std::vector<float> buffer;
        std::vector<char> touched;  // rows handed out at least once
        quint64 touchedCount = 0;
        int users = 0;
        quint64 lastUse = 0;
        bool retired = false;  // written out while still viewed; written again at release
    };
    Window* findWindow(quint64 offset, quint64 end);
    int createWindow(quint64 offset, quint64 end);
    void trimIdleWindows();
    quint64 slabRows() const;
    bool stageable(quint64 row) const;
    float* stageRow(quint64 row);
    void releaseStaged(const float* pointer);
    bool slabComplete(const Slab& slab) const;
    // The pwrite calls of a block, touching no member (so they may run unlocked): 0 or
    // the errno of the failure, and the end of the bytes written in `end`.
    static int writeRows(int fd, const Slab& slab, quint64 rowBytes, quint64 rows, quint64& end);
    bool writeSlab(const Slab& slab);
    // Takes a block every row of which was released out of the staged blocks for a write
    // without the lock (see unmap); false when there is none or nothing is written.
    bool detachCompleteSlab(const float* pointer, Slab& detached);
    // Blocks until no block is being written without the lock; `mutex` is held.
    void waitForWrites() const;
    void retireSlab(int index);
    // Writes out staged blocks that overlap bytes [offset, end) and maps those rows from
    // the file from then on.
    void retireStagedRange(quint64 offset, quint64 end);
    // Writes every staged block; idle ones are released, viewed ones stay staged unless
    // `retireAll`.
    void writeStaged(bool retireAll);
    void throwWriteError() const;

    QString metaPath;
    QString dataPath;
    QFile metaFile;
    QFile dataFile;
    Mode openMode = Read;
    quint64 sampleCount = 0;
    quint64 wavelengthCount = 0;
    quint64 fileSize = 0;
    quint64 rowOffset = 0;  // spectra of the data file before this dataset's row 0
    bool isRange = false;   // a range of another dataset's spectra: no rows beyond it
    QVariantMap globalMetadata;
    std::unique_ptr<MetadataTable> metadataTable;
    QByteArray lastWritten;
    uchar* calibrationView = nullptr;
    quint64 calibrationLength = 0;
    QVector<Window> windows;
    QVector<View> views;
    quint64 useCounter = 0;
    std::vector<Slab> slabs;
    std::vector<std::vector<float>> spareBuffers;  // reused: fresh memory faults too
    std::vector<bool> retiredCells;                // blocks that are mapped from the file now
    quint64 freshFrom = 0;      // bytes from here were zero-filled by this handle's growth
    quint64 exposedEnd = 0;     // end of the bytes written or handed out writable so far
    QString writeError;         // first failure of a staged write
    bool populateAhead = true;  // the kernel accepts MADV_POPULATE_READ
    bool discarded = false;
    // Complete blocks are written by the thread that released their last row, without
    // the lock, so other threads go on filling rows meanwhile; whatever needs the file
    // as a whole (reading other rows from it, flushing, resizing, closing) waits for them.
    int writesInFlight = 0;
    mutable QWaitCondition writesDone;
    mutable QMutex mutex;
};
