#pragma once
// The rows a run has read, kept in a temporary file until the whole source was read and checked:
// only then are they handed out, so that a source that fails at its last row (a damaged file, a
// server that breaks off) hands out nothing. A small source stays in memory; memory stays flat
// however long the source is. A small source also goes through when the temporary folder is
// full or read-only (its rows are then kept in memory).
// Used by one thread at a time.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringEncoder>
#include <QStringList>
#include <QTemporaryFile>

namespace importwizard {

class TStagedRows {
public:
    // What a source row becomes in the run: a row to hand out, a blank row that only takes a
    // step of the progress, or an item that could not be read (counted for the Outlook summary).
    enum TKind : quint8 { Row = 1, Blank = 2, Failed = 3 };

    TStagedRows() = default;
    TStagedRows(const TStagedRows&) = delete;
    TStagedRows& operator=(const TStagedRows&) = delete;

    // Raises platform::EKnownError when the temporary file cannot be made or written (the disk
    // full): the run then hands out nothing.
    void Append(TKind kind, const QStringList& values = QStringList());
    void AppendViews(TKind kind, const QList<QStringView>& values);   // the same for views
    qint64 Count() const { return FCount; }

    // Reading back from the first row; false after the last one.
    void Rewind();
    bool Next(TKind& kind, QStringList& values);
    // The same with the values as the UTF-8 they were kept in; they stay valid until the next
    // call that reads or appends.
    bool NextUtf8(TKind& kind, QList<QByteArrayView>& values);

private:
    template <typename Values>
    void AppendValues(TKind kind, const Values& values);
    void Flush();
    void Fail();
    void FileFailed();
    bool Fill(qsizetype need);
    // The temporary file without QFile's own write buffer: a write that returns has reached the
    // file (a small one would otherwise only reach the buffer and fail later, when the buffer
    // goes out), so what FWritten counts is what reading the file back finds.
    class TUnbufferedFile : public QTemporaryFile {
    public:
        bool OpenUnbuffered() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
    };
    QStringEncoder FEncoder{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    TUnbufferedFile FFile;
    QByteArray FBuffer;
    qsizetype FPos = 0;   // reading: the position in FBuffer
    qint64 FCount = 0;
    bool FReading = false;
    qint64 FWritten = 0;       // bytes the file holds
    bool FMemoryOnly = false;  // the file failed: the rows stay in memory, up to a bound
    int FFileError = 0;        // the file's failure, for the message when the bound is passed
    QString FFilePath;
};

} // namespace importwizard
