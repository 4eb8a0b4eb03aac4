#include "importwizard/StagedRows.h"

#include "platform/app/KnownError.h"
#include "platform/app/WriteFailure.h"

#include <QDir>
#include <cerrno>
#include <cstring>

namespace importwizard {

namespace {

constexpr qsizetype kPiece = qsizetype(1) << 20;
// Rows beyond this go to the file, through the same buffer. Memory first touched costs more
// than the file's pages (200,000 rows of addresses: a 16 MB buffer took a third of the
// overview's time); the file is read back from the system's cache.
constexpr qsizetype kInMemory = 2 * kPiece;
// When the temporary folder cannot take the file (full, read-only, gone), rows up to this much
// stay in memory instead, so a small import never depends on that folder.
constexpr qsizetype kMemoryOnly = qsizetype(16) << 20;

quint32 Get32(const char* p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// The cause is read from the temporary folder first (less than two pieces of room left is a
// full disk; errno may be left from a later call), else the failed write's errno.
void TStagedRows::Fail()
{
    const int error = FFileError ? FFileError : errno;
    const QString path = !FFilePath.isEmpty()           ? FFilePath
                         : FFile.fileName().isEmpty() ? QDir(QDir::tempPath()).filePath(QStringLiteral("qly-import"))
                                                      : FFile.fileName();
    const int cause = platform::WriteError(path, error, 2 * kPiece);
    throw platform::EKnownError(
        QStringLiteral("Die gelesenen Zeilen können nicht zwischengespeichert werden; es wurde nichts importiert."),
        cause ? platform::WriteProblem(path, cause) : FFile.errorString());
}

// Each row: its kind, the number of values, each value as its UTF-8 length and bytes. The rows
// stay in memory up to kInMemory bytes; a longer source goes on in the temporary file.
void TStagedRows::Append(TKind kind, const QStringList& values)
{
    AppendValues(kind, values);
}

void TStagedRows::AppendViews(TKind kind, const QList<QStringView>& values)
{
    AppendValues(kind, values);
}

template <typename Values>
void TStagedRows::AppendValues(TKind kind, const Values& values)
{
    if (FReading) {
        if (FFile.isOpen()) {
            FFile.seek(FFile.size());
            FBuffer.clear();
        }
        FPos = 0;
        FReading = false;
    }
    if (FMemoryOnly) {
        if (FBuffer.size() >= kMemoryOnly)
            Fail();
    } else if (!FFile.isOpen() && FBuffer.size() >= kInMemory) {
        FFile.setFileTemplate(QDir::tempPath() + QStringLiteral("/qly-import-XXXXXX"));
        if (!FFile.OpenUnbuffered())
            FileFailed();
        else
            Flush();
    }
    // The row's room is made once, as much as its values can take, and cut to what they took.
    qsizetype room = 5;
    for (QStringView value : values)
        room += 4 + FEncoder.requiredSpace(value.size());
    const qsizetype start = FBuffer.size();
    FBuffer.resize(start + room);
    char* const begin = FBuffer.data();
    char* p = begin + start;
    *p = char(kind);
    const quint32 count = quint32(values.size());
    std::memcpy(p + 1, &count, 4);
    p += 5;
    for (QStringView value : values) {
        // Encoded straight into the buffer, behind the room for its length: characters of the
        // basic plane here (the letters of most addresses and names), from the first surrogate
        // on by the encoder (pairs, and a lone one as it replaces it).
        char* const from = p + 4;
        char* to = from;
        const char16_t* const text = value.utf16();
        const qsizetype n = value.size();
        qsizetype i = 0;
        for (; i < n; ++i) {
            const char16_t c = text[i];
            if (c < 0x80) {
                *to++ = char(c);
            } else if (c < 0x800) {
                *to++ = char(0xC0 | (c >> 6));
                *to++ = char(0x80 | (c & 0x3F));
            } else if (!QChar::isSurrogate(c)) {
                *to++ = char(0xE0 | (c >> 12));
                *to++ = char(0x80 | ((c >> 6) & 0x3F));
                *to++ = char(0x80 | (c & 0x3F));
            } else {
                break;
            }
        }
        if (i < n)
            to = FEncoder.appendToBuffer(to, value.sliced(i));
        const quint32 length = quint32(to - from);
        std::memcpy(p, &length, 4);
        p = to;
    }
    FBuffer.resize(p - begin);
    ++FCount;
    if (FFile.isOpen() && FBuffer.size() >= kPiece)
        Flush();
}

void TStagedRows::Flush()
{
    if (FBuffer.isEmpty())
        return;
    if (FFile.write(FBuffer) != FBuffer.size())
        return FileFailed();
    FWritten += FBuffer.size();
    FBuffer.resize(0);
}

// The temporary file could not be made or written: while all rows so far fit in memory, what
// the file took is read back in front of the buffer and the rows go on in memory; past that the
// run fails with the folder's cause.
void TStagedRows::FileFailed()
{
    FFileError = errno;
    FFilePath = FFile.fileName().isEmpty() ? QDir(QDir::tempPath()).filePath(QStringLiteral("qly-import"))
                                           : FFile.fileName();
    if (FWritten + FBuffer.size() >= kMemoryOnly)
        Fail();
    if (FFile.isOpen()) {
        QByteArray kept;
        if (FWritten > 0) {
            if (!FFile.seek(0))
                Fail();
            kept = FFile.read(FWritten);
            if (kept.size() != FWritten)
                Fail();
        }
        FFile.close();
        FFile.remove();
        FBuffer.prepend(kept);
        FWritten = 0;
    }
    FMemoryOnly = true;
}

void TStagedRows::Rewind()
{
    if (!FReading) {
        if (FFile.isOpen())
            Flush();
        FReading = true;
    }
    FPos = 0;
    if (!FFile.isOpen())
        return; // the rows are all in the buffer
    FBuffer.clear();
    if (!FFile.seek(0))
        Fail();
}

bool TStagedRows::Fill(qsizetype need)
{
    if (FBuffer.size() - FPos >= need)
        return true;
    if (!FFile.isOpen())
        return false;
    FBuffer.remove(0, FPos);
    FPos = 0;
    while (FBuffer.size() < need) {
        // Read into the buffer's own room, which the pieces before left (no new memory a piece).
        const qsizetype have = FBuffer.size();
        const qsizetype want = std::max(kPiece, need - have);
        FBuffer.resize(have + want);
        const qint64 got = FFile.read(FBuffer.data() + have, want);
        FBuffer.resize(have + std::max<qint64>(got, 0));
        if (got <= 0) {
            if (got < 0 || FFile.error() != QFileDevice::NoError)
                Fail();
            return false;
        }
    }
    return true;
}

bool TStagedRows::Next(TKind& kind, QStringList& values)
{
    if (!FReading)
        Rewind();
    if (!Fill(5))
        return false;
    kind = TKind(quint8(FBuffer[FPos]));
    const quint32 count = Get32(FBuffer.constData() + FPos + 1);
    FPos += 5;
    values.clear();
    values.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        if (!Fill(4))
            Fail();
        const quint32 length = Get32(FBuffer.constData() + FPos);
        FPos += 4;
        if (!Fill(length))
            Fail();
        values.append(QString::fromUtf8(FBuffer.constData() + FPos, length));
        FPos += length;
    }
    return true;
}

bool TStagedRows::NextUtf8(TKind& kind, QList<QByteArrayView>& values)
{
    if (!FReading)
        Rewind();
    if (!Fill(5))
        return false;
    // The whole row is brought into the buffer first (Fill keeps what lies from FPos on), then
    // its values are handed out where they lie.
    const quint32 count = Get32(FBuffer.constData() + FPos + 1);
    qsizetype end = 5;
    for (quint32 i = 0; i < count; ++i) {
        if (!Fill(end + 4))
            Fail();
        const quint32 length = Get32(FBuffer.constData() + FPos + end);
        end += 4;
        if (!Fill(end + qsizetype(length)))
            Fail();
        end += length;
    }
    kind = TKind(quint8(FBuffer[FPos]));
    values.clear();
    values.reserve(count);
    const char* p = FBuffer.constData() + FPos + 5;
    for (quint32 i = 0; i < count; ++i) {
        const quint32 length = Get32(p);
        values.append(QByteArrayView(p + 4, qsizetype(length)));
        p += 4 + length;
    }
    FPos += end;
    return true;
}

} // namespace importwizard
