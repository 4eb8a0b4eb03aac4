/*
 * Opens files by path, but only regular ones, and never blocks on whatever else may stand at that
 * path. OpenRegularForReading wraps OpenRegularFd's descriptor in a QFile, and FileKindText words
 * the kind that a refusal left in *kind.
 */
#include "platform/app/RegularFile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int OpenRegularFd(const QString& path, int flags, mode_t* kind, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting; O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(name.constData(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    struct stat st {};
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all (ENXIO) and a folder not for writing (EISDIR): both
        // are named by their kind as the others are.
        if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
            if (kind)
                *kind = st.st_mode;
            errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
            return -1;
        }
        errno = error;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        // st starts zeroed, so a mode of 0 means fstat failed before filling it: its errno is kept
        // and *kind is left untouched.
        const bool regularUnknown = st.st_mode == 0;
        ::close(fd);
        if (!regularUnknown && kind)
            *kind = st.st_mode;
        errno = regularUnknown ? error : S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int OpenRegularForReading(QFile& file, const QString& path, mode_t* kind)
{
    const int fd = OpenRegularFd(path, O_RDONLY, kind);
    if (fd < 0)
        return errno;
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return EIO;
    }
    return 0;
}

QString FileKindText(mode_t kind)
{
    if (S_ISDIR(kind))
        return QStringLiteral("ein Ordner");
    if (S_ISFIFO(kind))
        return QStringLiteral("eine benannte Pipe (FIFO)");
    if (S_ISSOCK(kind))
        return QStringLiteral("ein Socket");
    if (S_ISCHR(kind) || S_ISBLK(kind))
        return QStringLiteral("ein Gerät");
    return QStringLiteral("keine gewöhnliche Datei");
}

} // namespace platform
