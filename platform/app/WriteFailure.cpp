/*
 * Finds why a buffered write failed and puts it into a German sentence. WriteError checks the
 * file's folder in a fixed order (exists, read-only disk, write permission, free room) and only
 * then falls back to the caller's errno, and only where NamesCause accepts it. WriteProblem maps
 * the resulting code to a sentence, quoting names in German quotation marks.
 */
#include "platform/app/WriteFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

QString Name(const QString& path)
{
    return QStringLiteral("„") + QDir::toNativeSeparators(path) + QStringLiteral("“");
}

bool NamesCause(int error)
{
    // Only these values count as a cause the user can act on; any other errno becomes 0, which
    // gives the general sentence.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
        return true;
    default:
        return false;
    }
}

} // namespace

int WriteError(const QString& path, int error, qint64 room)
{
    // The folder's state first: errno after a buffered write may be left from an earlier call.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct statvfs fs {};
    if (::statvfs(folder.constData(), &fs) != 0)
        return errno == ENOENT || errno == ENOTDIR ? errno : (NamesCause(error) ? error : 0);
    if (fs.f_flag & ST_RDONLY)
        return EROFS;
    if (::access(folder.constData(), W_OK) != 0)
        return errno == EROFS ? EROFS : EACCES;
    // f_bavail counts blocks of f_frsize bytes (f_bsize when that is 0). With 4096-byte blocks and
    // room 0, ENOSPC needs less than 4096 bytes free; with room 10000, two free blocks (8192
    // bytes) are already short.
    const qint64 block = qint64(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    if (qint64(fs.f_bavail) * block < std::max(room, block))
        return ENOSPC;
    return NamesCause(error) ? error : 0;
}

QString WriteProblem(const QString& path, int error)
{
    const QFileInfo info(path);
    const QString folder = Name(QDir::cleanPath(info.absolutePath()));
    const QString file = Name(info.fileName());
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Der Datenträger des Ordners %1 ist voll; die Datei %2 wurde nicht geschrieben.").arg(folder, file);
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("Den Ordner %1 gibt es nicht.").arg(folder);
    case EACCES:
    case EPERM:
        return QStringLiteral("Im Ordner %1 darf nicht geschrieben werden (keine Berechtigung).").arg(folder);
    case EROFS:
        return QStringLiteral("Der Datenträger des Ordners %1 ist schreibgeschützt; die Datei %2 wurde nicht geschrieben.").arg(folder, file);
    case EISDIR:
        // Here the path itself is the folder, so it is named whole rather than as folder and file.
        return QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(Name(path));
    default:
        return QStringLiteral("Die Datei %1 kann nicht geschrieben werden.").arg(Name(path));
    }
}

} // namespace platform
