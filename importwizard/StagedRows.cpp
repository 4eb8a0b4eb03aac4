#include "importwizard/StagedRows.h"

#include "platform/app/KnownError.h"
#include "platform/app/WriteFailure.h"

#include <QDir>
#include <cerrno>
#include <cstring>

namespace importwizard {

namespace {

constexpr qsizetype kPiece = qsizetype(1) << 20;
constexpr qsizetype kInMemory = qsizetype(16) << 20;

quint32 Get32(const char* p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// The file's writes go through its buffer, whose failure keeps no cause: it is read from the
// temporary folder (less than two pieces of room left is a full disk).
void TStagedRows::Fail()
{
    const int error = errno;
    const QString path = FFile.fileName().isEmpty() ? QDir(QDir::tempPath()).filePath(QStringLiteral("qly-import"))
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
    if (FReading) {
        if (FFile.isOpen()) {
            FFile.seek(FFile.size());
            FBuffer.clear();
        }
        FPos = 0;
        FReading = false;
    }
    if (!FFile.isOpen() && FBuffer.size() >= kInMemory) {
        FFile.setFileTemplate(QDir::tempPath() + QStringLiteral("/qly-import-XXXXXX"));
        if (!FFile.open())
            Fail();
        Flush();
    }
    const auto put32 = [this](qsizetype at, quint32 v) { std::memcpy(FBuffer.data() + at, &v, 4); };
    qsizetype at = FBuffer.size();
    FBuffer.resize(at + 5);
    FBuffer[at] = char(kind);
    put32(at + 1, quint32(values.size()));
    for (const QString& value : values) {
        // Encoded straight into the buffer, behind the room for its length.
        at = FBuffer.size();
        FBuffer.resize(at + 4 + FEncoder.requiredSpace(value.size()));
        char* const from = FBuffer.data() + at + 4;
        const qsizetype length = FEncoder.appendToBuffer(from, value) - from;
        FBuffer.resize(at + 4 + length);
        put32(at, quint32(length));
    }
    ++FCount;
    if (FFile.isOpen() && FBuffer.size() >= kPiece)
        Flush();
}

void TStagedRows::Flush()
{
    if (FBuffer.isEmpty())
        return;
    if (FFile.write(FBuffer) != FBuffer.size())
        Fail();
    FBuffer.resize(0);
}

void TStagedRows::Rewind()
{
    if (!FReading) {
        if (FFile.isOpen()) {
            Flush();
            if (!FFile.flush())
                Fail();
        }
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
        const QByteArray more = FFile.read(std::max(kPiece, need - FBuffer.size()));
        if (more.isEmpty()) {
            if (FFile.error() != QFileDevice::NoError)
                Fail();
            return false;
        }
        FBuffer.append(more);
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
