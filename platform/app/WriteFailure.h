#pragma once
// Why a write failed, told to the user. A write through a buffer (QFile, QSaveFile,
// QTemporaryFile) keeps no errno by the time its buffer goes out and fails, and Qt's own text is
// then "Unknown error": the cause is read from the folder the file is in instead. One helper for
// every writer, so that a full disk reads the same wherever it is met.
#include <QString>

namespace platform {

// The errno behind a failed buffered write to `path`, read from the file's folder first (errno
// after such a write may be left from an earlier call): a read-only disk is EROFS, a folder that
// may not be written EACCES, one gone ENOENT, less than `room` bytes free (at least one block)
// ENOSPC. Else `error` where it names such a cause, and 0 where nothing does.
int WriteError(const QString& path, int error, qint64 room = 0);

// The German sentence for a write to `path` that failed with `error`, naming the folder where
// the folder or its disk is the cause: "Der Datenträger des Ordners „/tmp“ ist voll; die Datei
// „liste.txt“ wurde nicht geschrieben."
QString WriteProblem(const QString& path, int error);

// WriteProblem of WriteError: for a buffered write whose errno may be lost.
inline QString WriteFailure(const QString& path, int error, qint64 room = 0)
{
    return WriteProblem(path, WriteError(path, error, room));
}

} // namespace platform
