#include "UserFile.h"
#include "platform/app/KnownError.h"

#include <QFile>
#include <QDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

// The path as the user gave it: a name alone may stand in many folders.
QString Name(const QString& path)
{
    return QStringLiteral("„") + QDir::toNativeSeparators(path) + QStringLiteral("“");
}

// The German reason for a file of the wrong kind; empty for a regular file.
QString KindProblem(const QString& path, mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(Name(path));
    QString kind;
    if (S_ISFIFO(mode))
        kind = QStringLiteral("eine benannte Pipe (FIFO)");
    else if (S_ISSOCK(mode))
        kind = QStringLiteral("ein Socket");
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        kind = QStringLiteral("ein Gerät");
    else
        kind = QStringLiteral("keine gewöhnliche Datei");
    return QStringLiteral("%1 ist keine Datei, sondern %2; sie wird nicht gelesen.").arg(Name(path), kind);
}

QString ErrnoProblem(const QString& path, int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("Die Datei %1 wurde nicht gefunden.").arg(Name(path));
    case EACCES:
    case EPERM:
        return QStringLiteral("Die Datei %1 darf nicht gelesen werden (keine Berechtigung).").arg(Name(path));
    default:
        return QStringLiteral("Die Datei %1 kann nicht gelesen werden.").arg(Name(path));
    }
}

[[noreturn]] void Raise(const QString& problem, int error)
{
    throw platform::EKnownError(problem, error ? QString::fromLocal8Bit(std::strerror(error)) : QString());
}

} // namespace

QString UserFileProblem(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("Es wurde keine Datei angegeben.");
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return ErrnoProblem(path, errno);
    if (const QString kind = KindProblem(path, st.st_mode); !kind.isEmpty())
        return kind;
    if (::access(QFile::encodeName(path).constData(), R_OK) != 0)
        return ErrnoProblem(path, errno);
    return QString();
}

void CheckUserFile(const QString& path)
{
    if (path.isEmpty())
        Raise(UserFileProblem(path), 0);
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        Raise(ErrnoProblem(path, error), error);
    }
    if (const QString kind = KindProblem(path, st.st_mode); !kind.isEmpty())
        Raise(kind, 0);
    if (::access(QFile::encodeName(path).constData(), R_OK) != 0) {
        const int error = errno;
        Raise(ErrnoProblem(path, error), error);
    }
}

TUserFileOpenFault UserFileOpenFault = nullptr;

void OpenUserFile(QFile& file, const QString& path)
{
    if (path.isEmpty())
        Raise(UserFileProblem(path), 0);
    if (UserFileOpenFault)
        if (const int error = UserFileOpenFault(path))
            Raise(ErrnoProblem(path, error), error);
    // Non-blocking, so that a FIFO does not wait for a writer; the kind is read from what was
    // opened, so nothing can be swapped in between a check and the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all: said by its kind, as the others are.
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            if (const QString kind = KindProblem(path, st.st_mode); !kind.isEmpty())
                Raise(kind, 0);
        Raise(ErrnoProblem(path, error), error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        Raise(ErrnoProblem(path, error), error);
    }
    if (const QString kind = KindProblem(path, st.st_mode); !kind.isEmpty()) {
        ::close(fd);
        Raise(kind, 0);
    }
    // A regular file never blocks; reads go on as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Raise(ErrnoProblem(path, 0), 0);
    }
}

} // namespace core
