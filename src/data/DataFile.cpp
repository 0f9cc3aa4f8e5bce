#include "data/DataFile.h"

#include "data/CompactTable.h"
#include "data/FileSafety.h"
#include "data/JsonRead.h"
#include "data/JsonStreamWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Mapped pages read count in the process's resident memory until their window is unmapped:
// small windows and one idle window keep a reader's share at a few windows whatever the
// dataset size (8 GB through background, peaks and save: 153 MB peak instead of 282 MB,
// no slower).
constexpr quint64 kWindowBytes = 8ull << 20;  // one mapping serves many rows
constexpr int kIdleWindows = 1;               // released windows kept for reuse
constexpr int kMapAttempts = 5;
constexpr qint64 kMaxMetadataBytes = qint64(1) << 30;  // beyond what the JSON reader takes
constexpr quint64 kPopulateAhead = 4ull << 20;  // pages faulted in ahead of rows read in order
constexpr quint64 kSlabBytes = 4ull << 20;      // staged rows written by one pwrite
constexpr std::size_t kMaxSlabs = 8;            // staged blocks before idle ones are written
constexpr std::size_t kSpareBuffers = 4;

quint64 pageSize() {
    static const quint64 size = quint64(sysconf(_SC_PAGESIZE));
    return size;
}

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

QString writeFailure(const QString& dataPath, int error) {
    return QStringLiteral("Can not write data file %1: %2")
        .arg(dataPath, QString::fromLocal8Bit(std::strerror(error)));
}

// Dimensions come from the file: accept only non-negative integral JSON numbers
// whose data size fits a file offset.
bool readDimension(const QJsonValue& value, quint64& out) {
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!(number >= 0.0) || std::floor(number) != number || number > 9007199254740992.0)
        return false;
    out = quint64(number);
    return true;
}

QString jsonTypeName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return QStringLiteral("a boolean");
        case QJsonValue::Double:
            return QStringLiteral("a number");
        case QJsonValue::String:
            return QStringLiteral("a string");
        case QJsonValue::Array:
            return QStringLiteral("an array");
        case QJsonValue::Object:
            return QStringLiteral("an object");
        default:
            return QStringLiteral("null");
    }
}

bool byteSize(quint64 samples, quint64 wavelengths, quint64& bytes) {
    const quint64 limit = quint64(std::numeric_limits<qint64>::max());
    if (samples == std::numeric_limits<quint64>::max())
        return false;
    const quint64 rows = samples + 1;
    if (wavelengths != 0 && rows > limit / 4 / wavelengths)
        return false;
    bytes = rows * wavelengths * 4;
    return true;
}

// Opens a dataset's metadata and data files for reading as one pair. A writer moves its
// data file into place before its metadata file; a reader that comes between the two
// renames, or after the writer died between them, reads the temporary metadata that
// belongs to the new data file (filesafety::committedMetadata). The data file is checked
// to be still the one at its name afterwards, so that a rename in between never pairs
// old data with new metadata. A descriptor that could not be opened is -1 with its
// reason; the caller reports it.
void openCommittedPair(const QString& metaPath, const QString& dataPath, int& metaFd,
                       QString& metaReason, int& dataFd, QString& dataReason) {
    const QByteArray dataName = QFile::encodeName(dataPath);
    for (int attempt = 0;; ++attempt) {
        dataFd = filesafety::openRegular(dataPath, O_RDONLY, &dataReason);
        const QString source = filesafety::committedMetadata(metaPath);
        metaFd = filesafety::openRegular(source, O_RDONLY, &metaReason);
        struct stat opened {
        }, named{};
        const bool dataStayed =
            dataFd < 0 || (fstat(dataFd, &opened) == 0 && stat(dataName.constData(), &named) == 0 &&
                           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino);
        // A temporary metadata file that vanished was just moved into place: look again.
        const bool metaSettled = metaFd >= 0 || source == metaPath;
        if ((dataStayed && metaSettled) || attempt >= 8)
            return;
        for (int* fd : {&metaFd, &dataFd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
}

// Closes a descriptor unless a QFile took it over.
struct DescriptorGuard {
    int& fd;
    ~DescriptorGuard() {
        if (fd >= 0)
            ::close(fd);
    }
};
}  // namespace

Matrix DataFile::open(const QString& path, Mode mode) {
    return Matrix(QSharedPointer<DataFile>(new DataFile(path, mode)));
}

Matrix DataFile::openRows(const QString& path, quint64 first, quint64 count, const QString& name) {
    Matrix matrix(QSharedPointer<DataFile>(new DataFile(path, Read, first, count)));
    // Never written: its metadata file is the whole dataset's.
    matrix->discarded = true;
    matrix->metaPath = name;
    return matrix;
}

void DataFile::remove(Matrix& matrix) {
    if (matrix.isNull())
        return;
    const QString meta = matrix->metaFileName();
    const QString data = matrix->dataFileName();
    matrix.reset();
    QFile::remove(meta);
    QFile::remove(data);
}

// Opening a dataset, in steps: where its two files are, the metadata file read (and the
// data file opened with it when reading: the pair must be the committed one), the JSON
// text parsed, the data file opened, the dimensions checked against the data file's size,
// the range of spectra chosen, and the metadata table read (binary or JSON).
DataFile::DataFile(const QString& rawPath, Mode mode, quint64 firstRow, quint64 rowCount)
    : openMode(mode), metadataTable(std::make_unique<MetadataTable>()) {
    locate(rawPath);
    int dataFd = -1;
    const DescriptorGuard dataGuard{dataFd};
    QString dataReason;
    const QByteArray contents = readMetadataFile(dataFd, dataReason);
    const bool emptyFile = contents.isEmpty();
    // A large table follows the text in binary, after a NUL byte (no JSON text holds one).
    const int split = contents.indexOf('\0');
    const QByteArray text =
        split < 0 ? contents : QByteArray::fromRawData(contents.constData(), split);
    const QJsonObject object = parseMetadata(text, emptyFile);
    openDataFile(dataFd, dataReason);
    if (!emptyFile)
        readDimensions(object);
    const quint64 declaredSamples = sampleCount;
    const bool range = firstRow != 0 || rowCount != AllValues;
    if (range)
        selectRows(firstRow, rowCount);
    const QJsonValue compact = object.value(QLatin1String(kCompactTableKey));
    if (!compact.isUndefined() || split >= 0) {
        readCompactTable(object, contents, split, declaredSamples);
        if (mode == Update)
            lastWritten = contents;
        return;
    }
    readJsonTable(object, emptyFile, range);
    // What the file holds now: closing a writable dataset that nobody changed rewrites
    // nothing. A reader never writes, so it keeps no copy of the text.
    if (mode == Update)
        lastWritten = emptyFile ? serialize() : contents;
}

void DataFile::locate(const QString& rawPath) {
    QString path = rawPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // Only writers create folders: reading a dataset that is not there changes nothing.
    if (slash > 0 && openMode == Update)
        QDir().mkpath(path.left(slash));
    if (!path.endsWith(QLatin1String(".qvi")))
        path += QLatin1String(".qvi");
    metaPath = path;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString base = path.mid(slash + 1, dot - slash - 1);
    dataPath = QFileInfo(path).absoluteDir().absolutePath() + QLatin1Char('/') + base +
               QLatin1String(".qvd");
}

QByteArray DataFile::readMetadataFile(int& dataFd, QString& dataReason) {
    const QString& path = metaPath;
    metaFile.setFileName(path);
    if (openMode == Read && !metaFile.exists())
        fail(QStringLiteral("File does not exists"));
    // Only regular files: a FIFO in place of a dataset file would block the open or the
    // read forever.
    QString reason;
    int metaFd = -1;
    const DescriptorGuard metaGuard{metaFd};
    if (openMode == Read)
        openCommittedPair(path, dataPath, metaFd, reason, dataFd, dataReason);
    else
        metaFd = filesafety::openRegular(path, O_RDWR | O_CREAT, &reason);
    if (metaFd < 0 ||
        !metaFile.open(metaFd, openMode == Read ? QIODevice::ReadOnly : QIODevice::ReadWrite,
                       QFileDevice::AutoCloseHandle))
        fail(QStringLiteral("Can not open meta file %1: %2").arg(path, reason));
    metaFd = -1;  // owned by metaFile now
    if (metaFile.size() > kMaxMetadataBytes)
        fail(QStringLiteral("Metadata file %1 is too large: %2 bytes")
                 .arg(path)
                 .arg(metaFile.size()));
    return metaFile.readAll();
}

QJsonObject DataFile::parseMetadata(const QByteArray& text, bool emptyFile) {
    jsonread::Error parseError;
    const QJsonDocument document = jsonread::parse(text, &parseError);
    if (document.isNull() && !emptyFile)
        fail(QStringLiteral("Document is not valid: %1: %2")
                 .arg(jsonread::position(text, parseError.offset), parseError.message));
    if (!document.isObject() && openMode == Read)
        fail(QStringLiteral("Document does not contain valid Object"));
    const QJsonObject object = document.object();
    globalMetadata = object.toVariantMap();
    return object;
}

void DataFile::openDataFile(int& dataFd, const QString& readReason) {
    QString dataReason = readReason;
    dataFile.setFileName(dataPath);
    if (openMode == Update)
        dataFd = filesafety::openRegular(dataPath, O_RDWR | O_CREAT, &dataReason);
    if (dataFd < 0 ||
        !dataFile.open(dataFd, openMode == Read ? QIODevice::ReadOnly : QIODevice::ReadWrite,
                       QFileDevice::AutoCloseHandle))
        fail(QStringLiteral("Cannot open data file %1: %2").arg(dataPath, dataReason));
    dataFd = -1;  // owned by dataFile now
    fileSize = quint64(dataFile.size());
    // Only bytes this handle grows the file by are known to be zeros nobody wrote.
    freshFrom = fileSize;
}

void DataFile::readDimensions(const QJsonObject& object) {
    const QJsonValue samplesValue = object.value(QLatin1String("samples"));
    const QJsonValue wavelengthsValue = object.value(QLatin1String("wavelengths"));
    if (samplesValue.isUndefined() || samplesValue.isNull() || wavelengthsValue.isUndefined() ||
        wavelengthsValue.isNull())
        fail(QStringLiteral("Can not read number of samples and wavelenghts"));
    quint64 bytes = 0;
    if (!readDimension(samplesValue, sampleCount) ||
        !readDimension(wavelengthsValue, wavelengthCount) ||
        !byteSize(sampleCount, wavelengthCount, bytes))
        fail(QStringLiteral("Invalid number of samples or wavelengths in %1: %2 x %3")
                 .arg(metaPath,
                      QString::fromUtf8(
                          QJsonDocument(QJsonArray{samplesValue}).toJson(QJsonDocument::Compact)),
                      QString::fromUtf8(QJsonDocument(QJsonArray{wavelengthsValue})
                                            .toJson(QJsonDocument::Compact))));
    // A data file shorter than the declared size is truncated or belongs to another
    // dataset: refuse it now, before anyone sizes an output after it.
    if (fileSize < bytes)
        fail(QStringLiteral("Data file %1 holds %2 bytes, but %3 declares %4 spectra of %5 "
                            "wavelengths (%6 bytes)")
                 .arg(dataPath)
                 .arg(fileSize)
                 .arg(metaPath)
                 .arg(sampleCount)
                 .arg(wavelengthCount)
                 .arg(bytes));
}

void DataFile::selectRows(quint64 firstRow, quint64 rowCount) {
    if (firstRow > sampleCount || rowCount > sampleCount - firstRow)
        fail(QStringLiteral("Spectra %1 to %2 are beyond the %3 spectra of %4")
                 .arg(firstRow + 1)
                 .arg(firstRow + rowCount)
                 .arg(sampleCount)
                 .arg(metaPath));
    rowOffset = firstRow;
    sampleCount = rowCount;
    isRange = true;
    globalMetadata.insert(QStringLiteral("samples"), double(rowCount));
}

void DataFile::readCompactTable(const QJsonObject& object, const QByteArray& contents, int split,
                                quint64 declaredSamples) {
    const QString& path = metaPath;
    const QJsonValue compact = object.value(QLatin1String(kCompactTableKey));
    // The version rule: a table of a newer layout is refused, never read as another.
    const QJsonObject about = compact.toObject();
    const QJsonValue version = about.value(QLatin1String("version"));
    const QJsonValue bytes = about.value(QLatin1String("bytes"));
    const quint64 stored = quint64(contents.size() - split - 1);
    if (split < 0 || !compact.isObject())
        fail(QStringLiteral("%1: \"%2\" and the binary table after the text come together; "
                            "the file has only one of them")
                 .arg(path, QLatin1String(kCompactTableKey)));
    if (!version.isDouble() || version.toDouble() != compacttable::kVersion)
        fail(QStringLiteral("%1: its metadata table is stored in layout %2; this program "
                            "reads layout %3 (a newer program wrote it?)")
                 .arg(path,
                      version.isDouble()
                          ? QString::number(version.toDouble())
                          : QString::fromUtf8(
                                QJsonDocument(QJsonArray{version}).toJson(QJsonDocument::Compact)))
                 .arg(compacttable::kVersion));
    if (!bytes.isDouble() || bytes.toDouble() != double(stored))
        fail(QStringLiteral("%1: the binary metadata table holds %2 bytes, but the file "
                            "declares %3: it is truncated or damaged")
                 .arg(path)
                 .arg(stored)
                 .arg(bytes.toDouble(), 0, 'f', 0));
    if (object.contains(QLatin1String("data")))
        fail(QStringLiteral("%1: the metadata table is stored twice (\"data\" and a "
                            "binary table)")
                 .arg(path));
    QString reason;
    if (!compacttable::decode(contents.constData() + split + 1, std::size_t(stored),
                              declaredSamples, rowOffset, sampleCount, *metadataTable, &reason))
        fail(QStringLiteral("%1: %2").arg(path, reason));
    globalMetadata.remove(QLatin1String(kCompactTableKey));
}

void DataFile::readJsonTable(const QJsonObject& object, bool emptyFile, bool range) {
    const QString& path = metaPath;
    // The per-spectrum metadata: an array of objects (null elements are empty rows).
    // Anything else would silently read as no metadata.
    const QJsonValue data = object.value(QLatin1String("data"));
    if (!data.isUndefined() && !data.isNull() && !data.isArray())
        fail(QStringLiteral("%1: \"data\" must be an array of objects, not %2")
                 .arg(path, jsonTypeName(data)));
    const QJsonArray rows = data.toArray();
    // Zero-width spectra need no data bytes, so only their metadata rows back them (this
    // class writes a row for every spectrum); a bare count would make every later write
    // of the metadata as long as it claims.
    if (!emptyFile && wavelengthCount == 0 && sampleCount > quint64(rows.size()))
        fail(QStringLiteral("%1 declares %2 spectra of 0 wavelengths but holds metadata for %3")
                 .arg(path)
                 .arg(sampleCount)
                 .arg(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).isObject() && !rows.at(i).isNull())
            fail(QStringLiteral("%1: element %2 of \"data\" must be an object, not %3")
                     .arg(path)
                     .arg(i)
                     .arg(jsonTypeName(rows.at(i))));
        const QJsonObject row = rows.at(i).toObject();
        // A range keeps every column of the whole table, in the same order, so that a
        // column is found (or not) alike in every range.
        if (range && (quint64(i) < rowOffset || quint64(i) - rowOffset >= sampleCount)) {
            for (auto it = row.constBegin(); it != row.constEnd(); ++it)
                metadataTable->addColumn(it.key());
            continue;
        }
        const int target = int(quint64(i) - rowOffset);
        for (auto it = row.constBegin(); it != row.constEnd(); ++it)
            metadataTable->cell(target, it.key()) =
                it.value().isNull() ? QVariant() : it.value().toVariant();
    }
    globalMetadata.remove(QStringLiteral("data"));
}

QByteArray DataFile::metadataText(const QByteArray& contents) {
    const int split = contents.indexOf('\0');
    return split < 0 ? contents : contents.left(split);
}

DataFile::~DataFile() {
    try {
        if (!discarded)
            flush(false);
    } catch (...) {
        // A destructor must not throw; the dataset's previous metadata stays intact.
    }
    QMutexLocker lock(&mutex);
    waitForWrites();
    if (!discarded && openMode == Update)
        writeStaged(true);
    slabs.clear();
    releaseCalibration();
    views.clear();
    for (Window& window : windows)
        if (window.base)
            munmap(window.base, window.length);
    windows.clear();
    dataFile.close();
    metaFile.close();
}

QString DataFile::metaFileName() const {
    return QFileInfo(metaPath).absoluteFilePath();
}
QString DataFile::dataFileName() const {
    return QFileInfo(dataPath).absoluteFilePath();
}

quint64 DataFile::dataFileSize() const {
    QMutexLocker lock(&mutex);
    return fileSize;
}

int DataFile::liveViewCount() const {
    QMutexLocker lock(&mutex);
    return views.size();
}

QByteArray DataFile::serialize() {
    // The few global values and the frame come from Qt; the rows, which are nearly all of
    // the text, are written straight into the buffer, in the same bytes Qt would write for
    // the whole document (one QJsonObject per row cost seconds for 200,000 rows).
    QJsonObject object = QJsonObject::fromVariantMap(globalMetadata);
    object.insert(QStringLiteral("samples"), double(sampleCount));
    object.insert(QStringLiteral("wavelengths"), double(wavelengthCount));
    const QStringList columns = metadataTable->columns();
    // The table has a row for every spectrum afterwards, as if each cell had been asked
    // for; cells are read by position, without looking their columns up by name.
    if (sampleCount > 0 && !columns.isEmpty())
        metadataTable->cell(int(sampleCount - 1), columns.first());
    if (sampleCount > 0 && sampleCount * quint64(columns.size()) >= compacttable::kMinimumCells) {
        // A large table goes in binary after the text (docs/formats.md): as indented JSON
        // it took longer to format than the spectra took to compute.
        QStringList sorted = columns;  // the JSON form's key order, so both read alike
        std::sort(sorted.begin(), sorted.end());
        const QByteArray table = compacttable::encode(*metadataTable, sorted, sampleCount);
        object.insert(
            QLatin1String(kCompactTableKey),
            QJsonObject{{"version", compacttable::kVersion}, {"bytes", double(table.size())}});
        QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
        text.reserve(text.size() + 1 + table.size());
        text += '\0';
        text += table;
        return text;
    }
    object.insert(QStringLiteral("data"), QJsonArray());
    const QByteArray frame = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (sampleCount == 0)
        return frame;
    // Only a top-level key starts a line with four spaces and a quote (deeper lines have
    // more, strings hold no raw line breaks), and the empty array is Qt's "[\n    ]".
    static const QByteArray slot("\n    \"data\": [\n");
    const int at = frame.indexOf(slot + "    ]");
    if (at < 0)
        fail(QStringLiteral("Can not write the metadata of %1: no place for its rows")
                 .arg(metaPath));
    const int split = at + slot.size();

    QByteArray text(frame.constData(), split);
    const JsonRowWriter rowWriter(columns, 2);
    for (quint64 row = 0; row < sampleCount; ++row) {
        if (row > 0)
            text += ",\n";
        text += "        ";
        rowWriter.append(text, metadataTable->rowCells(int(row)));
        if (row == 0) {
            // Rows are alike in length: one allocation instead of doubling steps.
            const double estimate =
                double(frame.size()) + double(text.size() - split + 2) * double(sampleCount) * 1.05;
            if (estimate < double(std::numeric_limits<int>::max() / 2))
                text.reserve(int(estimate));
        }
    }
    text += '\n';
    text.append(frame.constData() + split, frame.size() - split);
    return text;
}

QByteArray DataFile::toJson() {
    QMutexLocker lock(&mutex);
    return serialize();
}

void DataFile::writeMetadata(const QByteArray& text) {
    // Write a sibling file and rename it over the old one, so that a crash or a full
    // disk leaves either the old or the new metadata, never a truncated file.
    filesafety::AtomicFile save(metaPath, false);
    if (!save.open())
        fail(
            QStringLiteral("Can not write metadata file %1: %2").arg(metaPath, save.errorString()));
    save.write(text.constData(), text.size());
    save.commit();
    // Keep an open handle on the file that now holds the metadata.
    metaFile.close();
    metaFile.setFileName(metaPath);
    metaFile.open(QIODevice::ReadWrite);
}

void DataFile::flush(bool force) {
    QMutexLocker lock(&mutex);
    waitForWrites();
    if (discarded)
        return;
    // The numbers reach the file before a metadata file that describes them.
    if (openMode == Update)
        writeStaged(false);
    throwWriteError();
    if (!metaFile.isWritable() || (openMode == Read && !force))
        return;
    const QByteArray text = serialize();
    if (text == lastWritten && !force)
        return;
    writeMetadata(text);
    lastWritten = text;
}

void DataFile::discard() {
    QMutexLocker lock(&mutex);
    waitForWrites();
    discarded = true;
    // A failed producer's rows are never written; views still out keep their memory.
    for (std::size_t i = slabs.size(); i-- > 0;)
        if (slabs[i].users == 0)
            slabs.erase(slabs.begin() + std::ptrdiff_t(i));
        else
            slabs[i].retired = true;
}

void DataFile::makeReadOnly() {
    QMutexLocker lock(&mutex);
    waitForWrites();
    if (openMode == Read)
        return;
    if (!discarded)
        writeStaged(true);
    // Written pages stay in the page cache; only the writable mappings go (a window
    // still serving a live view stays until that view is released).
    releaseCalibration();
    for (Window& window : windows)
        if (window.base && window.users == 0) {
            munmap(window.base, window.length);
            window = Window();
        }
    openMode = Read;
    metaFile.close();
}

void DataFile::movedTo(const QString& path) {
    QMutexLocker lock(&mutex);
    waitForWrites();
    if (openMode != Read)
        fail(QStringLiteral("Can not rename %1: it is open for writing.").arg(metaPath));
    metaPath = path;
    const QFileInfo info(path);
    dataPath =
        info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1String(".qvd");
}

void DataFile::sync() {
    flush(true);
    QMutexLocker lock(&mutex);
    waitForWrites();
    // Errors of written-back pages (a full disk, an I/O error) surface here.
    const auto syncRange = [this](void* base, quint64 length) {
        if (base && length && msync(base, length, MS_SYNC) != 0)
            fail(writeFailure(dataPath, errno));
    };
    syncRange(calibrationView, calibrationLength);
    for (const Window& window : qAsConst(windows))
        syncRange(window.base, window.length);
    if (openMode == Update && fsync(dataFile.handle()) != 0)
        fail(writeFailure(dataPath, errno));
}

void DataFile::resizeFailure(const QString& reason) const {
    throw std::runtime_error(
        QStringLiteral("File can not be resized: %1: %2").arg(dataPath, reason).toStdString());
}

void DataFile::resizeData(quint64 samples, quint64 wavelengths) {
    quint64 required = 0;
    if (!byteSize(samples, wavelengths, required))
        resizeFailure(
            QStringLiteral("%1 x %2 values do not fit in a file").arg(samples).arg(wavelengths));
    if (required > fileSize && openMode == Read)
        resizeFailure(QStringLiteral("it is open for reading"));
    if (fileSize < required) {
        // Reserve the blocks now: a full disk is then an error here instead of a SIGBUS
        // when a mapped row is first written.
        if (!dataFile.flush())
            resizeFailure(dataFile.errorString());
        const int reserved =
            posix_fallocate(dataFile.handle(), off_t(fileSize), off_t(required - fileSize));
        if (reserved == ENOSPC || reserved == EFBIG)
            resizeFailure(QString::fromLocal8Bit(std::strerror(reserved)));
        if (reserved != 0 && !dataFile.resize(qint64(required)))
            resizeFailure(dataFile.errorString());
        fileSize = required;
    }
}

void DataFile::setSamples(quint64 n) {
    QMutexLocker lock(&mutex);
    waitForWrites();
    resizeData(n, wavelengthCount);
    sampleCount = n;
}

void DataFile::setWavelengths(quint64 n) {
    QMutexLocker lock(&mutex);
    waitForWrites();
    resizeData(sampleCount, n);
    if (n != wavelengthCount) {
        // Rows move: what was written or handed out so far is no longer zeros to stage.
        writeStaged(true);
        retiredCells.clear();
        freshFrom = std::max(freshFrom, exposedEnd);
    }
    wavelengthCount = n;
    releaseCalibration();
}

void DataFile::growSparse(quint64 n) {
    QMutexLocker lock(&mutex);
    waitForWrites();
    if (n <= sampleCount)
        return;
    quint64 oldEnd = 0;
    quint64 required = 0;
    if (openMode == Read)
        resizeFailure(QStringLiteral("it is open for reading"));
    if (!byteSize(sampleCount, wavelengthCount, oldEnd) || !byteSize(n, wavelengthCount, required))
        resizeFailure(
            QStringLiteral("%1 x %2 values do not fit in a file").arg(n).arg(wavelengthCount));
    if (!dataFile.flush())
        resizeFailure(dataFile.errorString());
    // Rows that were there before (a smaller sample count set later) must read as zeros.
    const quint64 staleEnd = std::min(required, fileSize);
    // Staged rows there go out first, so that the zeros below have the last word.
    if (oldEnd < staleEnd) {
        retireStagedRange(oldEnd, staleEnd);
        exposedEnd = std::max(exposedEnd, staleEnd);
    }
    if (oldEnd < staleEnd &&
        fallocate(dataFile.handle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(oldEnd),
                  off_t(staleEnd - oldEnd)) != 0) {
        const std::vector<char> zeros(std::min<quint64>(staleEnd - oldEnd, 1u << 20), 0);
        for (quint64 at = oldEnd; at < staleEnd;) {
            const ssize_t put = pwrite(dataFile.handle(), zeros.data(),
                                       std::min<quint64>(zeros.size(), staleEnd - at), off_t(at));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                resizeFailure(QString::fromLocal8Bit(std::strerror(put < 0 ? errno : ENOSPC)));
            at += quint64(put);
        }
    }
    if (fileSize < required) {
        if (ftruncate(dataFile.handle(), off_t(required)) != 0)
            resizeFailure(QString::fromLocal8Bit(std::strerror(errno)));
        fileSize = required;
    }
    sampleCount = n;
}

void DataFile::writeValues(quint64 row, quint64 first, const float* values, quint64 count) {
    QMutexLocker lock(&mutex);
    waitForWrites();
    if (openMode != Update)
        fail(QStringLiteral("Can not write into %1: it is open for reading.").arg(metaPath));
    if (row >= sampleCount || first > wavelengthCount || count > wavelengthCount - first)
        fail(QStringLiteral("Can not write values %1 to %2 of spectrum %3 into %4: it has %5 "
                            "spectra of %6 values.")
                 .arg(first)
                 .arg(first + count)
                 .arg(row)
                 .arg(metaPath)
                 .arg(sampleCount)
                 .arg(wavelengthCount));
    const char* bytes = reinterpret_cast<const char*>(values);
    const quint64 offset = ((row + 1) * wavelengthCount + first) * 4;
    throwWriteError();
    // A staged copy of this row must neither hide these values nor overwrite them later.
    retireStagedRange(offset, offset + count * 4);
    exposedEnd = std::max(exposedEnd, offset + count * 4);
    for (quint64 written = 0; written < count * 4;) {
        const ssize_t put = pwrite(dataFile.handle(), bytes + written, size_t(count * 4 - written),
                                   off_t(offset + written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            fail(writeFailure(dataPath, put < 0 ? errno : ENOSPC));
        written += quint64(put);
    }
}

void DataFile::releaseCalibration() {
    if (calibrationView)
        munmap(calibrationView, calibrationLength);
    calibrationView = nullptr;
    calibrationLength = 0;
}

float* DataFile::calibration() {
    QMutexLocker lock(&mutex);
    waitForWrites();
    const quint64 length = 4 * wavelengthCount;
    if (calibrationView && calibrationLength != length)
        releaseCalibration();
    if (!calibrationView) {
        if (length == 0)
            return nullptr;
        if (fileSize < length) {
            if (openMode == Read || !dataFile.resize(qint64(length)))
                return nullptr;
            fileSize = length;
        }
        const int protection = openMode == Update ? PROT_READ | PROT_WRITE : PROT_READ;
        void* base = mmap(nullptr, length, protection, MAP_SHARED, dataFile.handle(), 0);
        if (base == MAP_FAILED)
            return nullptr;
        calibrationView = static_cast<uchar*>(base);
        calibrationLength = length;
        if (openMode == Update)
            exposedEnd = std::max(exposedEnd, length);
    }
    return reinterpret_cast<float*>(calibrationView);
}

DataFile::Window* DataFile::findWindow(quint64 offset, quint64 end) {
    for (Window& window : windows)
        if (window.base && window.offset <= offset && end <= window.offset + window.length)
            return &window;
    return nullptr;
}

int DataFile::createWindow(quint64 offset, quint64 end) {
    const quint64 page = pageSize();
    const quint64 start = offset / page * page;
    const quint64 fileEnd = (fileSize + page - 1) / page * page;
    quint64 length = std::max(kWindowBytes, end - start);
    length = (length + page - 1) / page * page;
    if (start + length > fileEnd)
        length = fileEnd - start;
    if (length == 0)
        length = page;  // an empty view at the end of the file is never read
    const int protection = openMode == Update ? PROT_READ | PROT_WRITE : PROT_READ;
    void* base = MAP_FAILED;
    for (int attempt = 0; attempt < kMapAttempts && base == MAP_FAILED; ++attempt)
        base = mmap(nullptr, length, protection, MAP_SHARED, dataFile.handle(), off_t(start));
    if (base == MAP_FAILED)
        fail(QStringLiteral("Can not map %1 bytes at offset %2 of %3: %4")
                 .arg(length)
                 .arg(start)
                 .arg(dataPath, QString::fromLocal8Bit(std::strerror(errno))));
    madvise(base, length, MADV_SEQUENTIAL);
    Window window;
    window.base = static_cast<uchar*>(base);
    window.offset = start;
    window.length = length;
    for (int i = 0; i < windows.size(); ++i)
        if (!windows[i].base) {
            windows[i] = window;
            return i;
        }
    windows.append(window);
    return windows.size() - 1;
}

namespace {
// A quarter of the memory: beyond it a dataset and a graph's results of its size do not
// all fit in the page cache.
quint64 largeDatasetBytes() {
    static const quint64 bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        return pages > 0 && size > 0 ? quint64(pages) * quint64(size) / 4
                                     : std::numeric_limits<quint64>::max();
    }();
    return bytes;
}
}  // namespace

void DataFile::trimIdleWindows() {
    for (;;) {
        int idle = 0;
        int oldest = -1;
        for (int i = 0; i < windows.size(); ++i) {
            if (!windows[i].base || windows[i].users > 0)
                continue;
            ++idle;
            if (oldest < 0 || windows[i].lastUse < windows[oldest].lastUse)
                oldest = i;
        }
        if (idle <= kIdleWindows)
            return;
        munmap(windows[oldest].base, windows[oldest].length);
        // A dataset too large to stay cached beside a graph's other datasets is read
        // once front to back: its pages read so far are let go, so that memory keeps
        // the results the next nodes read rather than these.
        if (openMode == Read && fileSize > largeDatasetBytes())
            posix_fadvise(dataFile.handle(), off_t(windows[oldest].offset),
                          off_t(windows[oldest].length), POSIX_FADV_DONTNEED);
        windows[oldest] = Window();
    }
}

float* DataFile::mapRow(quint64 first, quint64 row, quint64 count) {
    QMutexLocker lock(&mutex);
    if (count == AllValues)
        count = wavelengthCount;
    // Checked arithmetic: rows and counts come from callers and files.
    const quint64 maxValues = quint64(std::numeric_limits<qint64>::max()) / 4;
    bool overflow = row >= maxValues - rowOffset ||
                    (wavelengthCount && (row + rowOffset + 1) > maxValues / wavelengthCount);
    quint64 offsetValues = overflow ? 0 : (row + rowOffset + 1) * wavelengthCount;
    overflow = overflow || first > maxValues - offsetValues;
    offsetValues = overflow ? 0 : offsetValues + first;
    overflow = overflow || count > maxValues - offsetValues;
    const quint64 endValues = overflow ? std::numeric_limits<quint64>::max() : offsetValues + count;
    // A range ends at its last spectrum: the rows after it belong to other ranges.
    overflow = overflow || (isRange && (row >= sampleCount || first + count > wavelengthCount));
    if (overflow || fileSize < endValues * 4)
        fail(QStringLiteral("Trying to map outside the matrix. There are only %1 numbers, but "
                            "requested for up to %2 numbers.")
                 .arg(fileSize / 4)
                 .arg(endValues));
    const quint64 offset = offsetValues * 4;
    const quint64 end = endValues * 4;
    throwWriteError();
    if (openMode == Update) {
        if (first == 0 && count == wavelengthCount && count > 0 && stageable(row)) {
            float* pointer = stageRow(row);
            views.append(View{pointer, -1});
            return pointer;
        }
        waitForWrites();
        retireStagedRange(offset, end);
        exposedEnd = std::max(exposedEnd, end);
    }

    int index = -1;
    Window* window = findWindow(offset, end);
    if (window) {
        index = int(window - windows.data());
    } else {
        index = createWindow(offset, end);
    }
    Window& target = windows[index];
    ++target.users;
    target.lastUse = ++useCounter;
#if defined(MADV_POPULATE_READ)
    // Faulting pages in a few megabytes per call costs far less than one page fault per
    // page. Only a view that continues the faulted-in stretch (rows taken in order) gets
    // the pages ahead of it; a lone view gets just its own, so random access reads no
    // more than it asks for. A kernel without this advice is not asked again.
    const quint64 viewStart = offset - target.offset;
    const quint64 viewEnd = end - target.offset;
    if (populateAhead && viewEnd > target.populated) {
        const quint64 page = pageSize();
        const bool inOrder = target.populated > 0 && viewStart <= target.populated;
        const quint64 from = inOrder ? target.populated : viewStart / page * page;
        const quint64 wanted = viewEnd + (inOrder ? kPopulateAhead : 0);
        const quint64 to = std::min(target.length, (wanted + page - 1) / page * page);
        // Read faults only, also for writers: new rows are staged, not written here, and
        // pages faulted in writable would count as written (moving the file's time).
        if (madvise(target.base + from, to - from, MADV_POPULATE_READ) != 0 && errno == EINVAL)
            populateAhead = false;
        target.populated = to;
    }
#endif
    float* pointer = reinterpret_cast<float*>(target.base + (offset - target.offset));
    views.append(View{pointer, index});
    return pointer;
}

void DataFile::copySpectra(const DataFile& source, quint64 first, quint64 count,
                           quint64 destinationFirst) {
    if (destinationFirst == AllValues)
        destinationFirst = first;
    if (&source != this) {
        // Staged rows of the source are read from its file, so they go there first.
        DataFile& writer = const_cast<DataFile&>(source);
        QMutexLocker sourceLock(&writer.mutex);
        writer.waitForWrites();
        if (writer.openMode == Update && !writer.discarded) {
            const quint64 sourceRow = writer.wavelengthCount * 4;
            writer.retireStagedRange((first + 1) * sourceRow, (first + count + 1) * sourceRow);
        }
    }
    QMutexLocker lock(&mutex);
    waitForWrites();
    const quint64 rowBytes = wavelengthCount * 4;
    if (openMode != Update)
        fail(QStringLiteral("Can not copy spectra into %1: it is open for reading.").arg(metaPath));
    if (source.wavelengthCount != wavelengthCount || destinationFirst > sampleCount ||
        count > sampleCount - destinationFirst || first > source.sampleCount ||
        count > source.sampleCount - first)
        fail(QStringLiteral("Can not copy spectra %1 to %2 of %3 into %4: the shapes differ.")
                 .arg(first)
                 .arg(first + count)
                 .arg(source.metaPath, metaPath));
    if (count == 0 || rowBytes == 0)
        return;
    throwWriteError();
    // The copied rows are no longer zeros to stage, and staged ones must not overwrite them.
    retireStagedRange((destinationFirst + 1) * rowBytes, (destinationFirst + count + 1) * rowBytes);
    exposedEnd = std::max(exposedEnd, (destinationFirst + count + 1) * rowBytes);
    const int from = source.dataFile.handle();
    const int to = dataFile.handle();
    off64_t readOffset = off64_t((first + source.rowOffset + 1) * rowBytes);
    off64_t writeOffset = off64_t((destinationFirst + rowOffset + 1) * rowBytes);
    quint64 left = count * rowBytes;
    // In-kernel copy; a file system or kernel without it falls back to read and write.
    while (left > 0) {
        const ssize_t copied = copy_file_range(from, &readOffset, to, &writeOffset, left, 0);
        if (copied > 0) {
            left -= quint64(copied);
            continue;
        }
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
                            errno != EOPNOTSUPP && errno != EPERM))
            fail(QStringLiteral("Can not copy spectra from %1 into %2: %3")
                     .arg(source.dataPath, dataPath,
                          QString::fromLocal8Bit(copied == 0 ? "unexpected end of file"
                                                             : std::strerror(errno))));
        break;
    }
    std::vector<char> buffer(std::min<quint64>(left, 4ull << 20));
    while (left > 0) {
        const ssize_t got =
            pread(from, buffer.data(), std::min<quint64>(left, buffer.size()), readOffset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            fail(
                QStringLiteral("Can not read spectra from %1: %2")
                    .arg(source.dataPath, QString::fromLocal8Bit(got == 0 ? "unexpected end of file"
                                                                          : std::strerror(errno))));
        for (ssize_t written = 0; written < got;) {
            const ssize_t put =
                pwrite(to, buffer.data() + written, size_t(got - written), writeOffset + written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                fail(QStringLiteral("Can not write spectra into %1: %2")
                         .arg(dataPath, QString::fromLocal8Bit(std::strerror(errno))));
            written += put;
        }
        readOffset += got;
        writeOffset += got;
        left -= quint64(got);
    }
}

void DataFile::unmap(float* pointer) {
    QMutexLocker lock(&mutex);
    for (int i = views.size() - 1; i >= 0; --i) {
        if (views[i].pointer != pointer)
            continue;
        const View view = views[i];
        views.remove(i);
        if (view.window < 0) {
            Slab detached;
            if (!detachCompleteSlab(pointer, detached)) {
                releaseStaged(pointer);
                return;
            }
            const int fd = dataFile.handle();
            const quint64 rowBytes = wavelengthCount * 4, rows = slabRows();
            quint64 end = 0;
            lock.unlock();
            const int error = writeRows(fd, detached, rowBytes, rows, end);
            lock.relock();
            exposedEnd = std::max(exposedEnd, end);
            if (error != 0 && writeError.isEmpty())
                writeError = writeFailure(dataPath, error);
            if (spareBuffers.size() < kSpareBuffers)
                spareBuffers.push_back(std::move(detached.buffer));
            if (--writesInFlight == 0)
                writesDone.wakeAll();
            return;
        }
        --windows[view.window].users;
        trimIdleWindows();
        return;
    }
}

// Staged rows of new output (see the class comment). Blocks are cells of slabRows()
// rows from row 0; a block is written once every row in it was handed out and released,
// or when a flush, another kind of view or the block limit needs it out. Rows before
// `freshFrom` and blocks already written out are mapped from the file instead.
quint64 DataFile::slabRows() const {
    const quint64 rowBytes = wavelengthCount * 4;
    return rowBytes == 0 ? 1 : std::max<quint64>(1, kSlabBytes / rowBytes);
}

bool DataFile::stageable(quint64 row) const {
    if (discarded || (row + 1) * wavelengthCount * 4 < freshFrom)
        return false;
    const quint64 cell = row / slabRows();
    return cell >= retiredCells.size() || !retiredCells[cell];
}

float* DataFile::stageRow(quint64 row) {
    const quint64 rows = slabRows();
    const quint64 cell = row / rows;
    const std::size_t width = std::size_t(wavelengthCount);
    auto found = std::find_if(slabs.begin(), slabs.end(), [cell](const Slab& slab) {
        return slab.cell == cell && !slab.retired;
    });
    if (found == slabs.end()) {
        if (slabs.size() >= kMaxSlabs) {
            // Bounded memory: the least recently used idle block goes to the file.
            int oldest = -1;
            for (int i = 0; i < int(slabs.size()); ++i)
                if (slabs[i].users == 0 &&
                    (oldest < 0 || slabs[i].lastUse < slabs[std::size_t(oldest)].lastUse))
                    oldest = i;
            if (oldest >= 0)
                retireSlab(oldest);
        }
        Slab slab;
        slab.cell = cell;
        const std::size_t values = std::size_t(rows) * width;
        while (!spareBuffers.empty() && slab.buffer.empty()) {
            if (spareBuffers.back().size() == values)
                slab.buffer = std::move(spareBuffers.back());
            spareBuffers.pop_back();
        }
        if (slab.buffer.empty())
            slab.buffer.resize(values);
        slab.touched.assign(std::size_t(rows), 0);
        slabs.push_back(std::move(slab));
        found = slabs.end() - 1;
    }
    Slab& slab = *found;
    const std::size_t index = std::size_t(row - cell * rows);
    float* pointer = slab.buffer.data() + index * width;
    if (!slab.touched[index]) {
        // The file holds zeros there; a reused buffer holds an earlier block's rows.
        std::memset(pointer, 0, width * sizeof(float));
        slab.touched[index] = 1;
        ++slab.touchedCount;
    }
    ++slab.users;
    slab.lastUse = ++useCounter;
    return pointer;
}

bool DataFile::slabComplete(const Slab& slab) const {
    const quint64 firstRow = slab.cell * slabRows();
    const quint64 rows =
        sampleCount > firstRow ? std::min<quint64>(slabRows(), sampleCount - firstRow) : 0;
    return slab.touchedCount >= rows;
}

void DataFile::releaseStaged(const float* pointer) {
    for (int i = 0; i < int(slabs.size()); ++i) {
        Slab& slab = slabs[std::size_t(i)];
        if (slab.users == 0 || pointer < slab.buffer.data() ||
            pointer >= slab.buffer.data() + slab.buffer.size())
            continue;
        if (--slab.users > 0)
            return;
        // A retired block was written out while this view was still out; the view may
        // have changed it since.
        if (slab.retired) {
            if (!discarded)
                writeSlab(slab);
            slabs.erase(slabs.begin() + i);
        } else if (slabComplete(slab)) {
            retireSlab(i);
        }
        return;
    }
}

int DataFile::writeRows(int fd, const Slab& slab, quint64 rowBytes, quint64 rows, quint64& end) {
    const quint64 firstRow = slab.cell * rows;
    for (quint64 i = 0; i < rows;) {
        if (!slab.touched[std::size_t(i)]) {
            ++i;
            continue;
        }
        quint64 last = i;
        while (last + 1 < rows && slab.touched[std::size_t(last + 1)])
            ++last;
        const char* bytes = reinterpret_cast<const char*>(slab.buffer.data()) + i * rowBytes;
        const quint64 length = (last + 1 - i) * rowBytes;
        const quint64 offset = (firstRow + i + 1) * rowBytes;
        for (quint64 done = 0; done < length;) {
            const ssize_t put =
                pwrite(fd, bytes + done, std::size_t(length - done), off_t(offset + done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return put < 0 ? errno : ENOSPC;
            done += quint64(put);
        }
        end = std::max(end, offset + length);
        i = last + 1;
    }
    return 0;
}

bool DataFile::writeSlab(const Slab& slab) {
    quint64 end = 0;
    const int error = writeRows(dataFile.handle(), slab, wavelengthCount * 4, slabRows(), end);
    exposedEnd = std::max(exposedEnd, end);
    if (error != 0 && writeError.isEmpty())
        writeError = writeFailure(dataPath, error);
    return error == 0;
}

bool DataFile::detachCompleteSlab(const float* pointer, Slab& detached) {
    if (discarded)
        return false;
    for (std::size_t i = 0; i < slabs.size(); ++i) {
        Slab& slab = slabs[i];
        if (slab.users == 0 || pointer < slab.buffer.data() ||
            pointer >= slab.buffer.data() + slab.buffer.size())
            continue;
        if (slab.users > 1 || slab.retired || !slabComplete(slab))
            return false;
        // From now on its rows are read from the file, after the write (waitForWrites).
        if (slab.cell >= retiredCells.size())
            retiredCells.resize(std::size_t(slab.cell) + 1, false);
        retiredCells[std::size_t(slab.cell)] = true;
        slab.users = 0;
        detached = std::move(slab);
        slabs.erase(slabs.begin() + std::ptrdiff_t(i));
        ++writesInFlight;
        return true;
    }
    return false;
}

void DataFile::waitForWrites() const {
    while (writesInFlight > 0)
        writesDone.wait(&mutex);
}

void DataFile::retireSlab(int index) {
    Slab& slab = slabs[std::size_t(index)];
    if (!discarded)
        writeSlab(slab);
    if (slab.cell >= retiredCells.size())
        retiredCells.resize(std::size_t(slab.cell) + 1, false);
    retiredCells[std::size_t(slab.cell)] = true;
    if (slab.users > 0) {
        slab.retired = true;
        return;
    }
    if (spareBuffers.size() < kSpareBuffers)
        spareBuffers.push_back(std::move(slab.buffer));
    slabs.erase(slabs.begin() + index);
}

void DataFile::retireStagedRange(quint64 offset, quint64 end) {
    const quint64 rowBytes = wavelengthCount * 4;
    if (rowBytes == 0 || end <= rowBytes || end <= freshFrom)
        return;
    const quint64 rows = slabRows();
    const quint64 firstRow = offset < rowBytes ? 0 : offset / rowBytes - 1;
    const quint64 lastRow = (end - 1) / rowBytes - 1;
    const quint64 firstCell = firstRow / rows;
    const quint64 lastCell = lastRow / rows;
    for (int i = int(slabs.size()) - 1; i >= 0; --i) {
        const Slab& slab = slabs[std::size_t(i)];
        if (!slab.retired && slab.cell >= firstCell && slab.cell <= lastCell)
            retireSlab(i);
    }
    if (lastCell >= retiredCells.size())
        retiredCells.resize(std::size_t(lastCell) + 1, false);
    for (quint64 cell = firstCell; cell <= lastCell; ++cell)
        retiredCells[std::size_t(cell)] = true;
}

void DataFile::writeStaged(bool retireAll) {
    for (int i = int(slabs.size()) - 1; i >= 0; --i) {
        Slab& slab = slabs[std::size_t(i)];
        if (slab.retired)
            continue;
        if (retireAll || slab.users == 0)
            retireSlab(i);
        else
            writeSlab(slab);
    }
}

void DataFile::throwWriteError() const {
    if (!writeError.isEmpty())
        fail(writeError);
}
