#include "UserFile.h"
#include "core/TextFile.h"
#include "platform/app/KnownError.h"
#include "platform/app/WriteFailure.h"

#include <QStringDecoder>
#include <QUrl>

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <cstdlib>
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

QString KindName(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("eine benannte Pipe (FIFO)");
    if (S_ISSOCK(mode))
        return QStringLiteral("ein Socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("ein Gerät");
    return QStringLiteral("keine gewöhnliche Datei");
}

// The German reason for a file of the wrong kind; empty for a regular file.
QString KindProblem(const QString& path, mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(Name(path));
    return QStringLiteral("%1 ist keine Datei, sondern %2; sie wird nicht gelesen.").arg(Name(path), KindName(mode));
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

// The German reason a path cannot be written to for a file of the wrong kind in its place.
QString WriteKindProblem(const QString& path, mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(Name(path));
    return QStringLiteral("%1 ist keine Datei, sondern %2; in sie wird nicht geschrieben.").arg(Name(path), KindName(mode));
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
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        // A name in other bytes than UTF-8, as a file dialog shows it (with the replacement
        // character): no file has this name.
        if ((error == ENOENT || error == ENOTDIR) && path.contains(QChar::ReplacementCharacter))
            return UnreadableNameProblem(path);
        return ErrnoProblem(path, error);
    }
    if (const QString kind = KindProblem(path, st.st_mode); !kind.isEmpty())
        return kind;
    if (::access(QFile::encodeName(path).constData(), R_OK) != 0)
        return ErrnoProblem(path, errno);
    return QString();
}

QString NoSuchNamedFileText() { return QStringLiteral("Der angegebene Dateiname existiert nicht."); }

QString NamedFileProblem(const QString& path)
{
    if (path.isEmpty())
        return UserFileProblem(path);
    struct stat st {};
    // (a link whose file is gone names nothing either: stat follows it)
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)
        && !path.contains(QChar::ReplacementCharacter))
        return NoSuchNamedFileText();
    return UserFileProblem(path);
}

QStringList TakeUnreadableFiles(QStringList& paths)
{
    QStringList problems;
    paths.removeIf([&problems](const QString& path) {
        const QString why = UserFileProblem(path);
        if (!why.isEmpty())
            problems << why;
        return !why.isEmpty();
    });
    return problems;
}

bool LocalFileOfUrl(const QUrl& url, QString& path, QString* shown)
{
    path.clear();
    if (!url.isLocalFile())
        return false;
    // The name's own bytes: the URL carries them percent-encoded.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError() && !bytes.contains('\0')) {
        path = url.toLocalFile();
        return true;
    }
    if (shown) {
        QStringList parts;
        for (const QByteArray& part : bytes.split('/')) {
            QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = d(part);
            parts << (d.hasError() ? DecodeWindows1252(part) : decoded);
        }
        *shown = parts.join(QLatin1Char('/'));
    }
    return false;
}

QString UnreadableNameProblem(const QString& shown)
{
    return QStringLiteral("Der Name der Datei %1 ist nicht in UTF-8 geschrieben; Quillory kann sie deshalb nicht "
                          "lesen. Bitte geben Sie der Datei einen neuen Namen (z. B. im Dateimanager).")
        .arg(Name(shown));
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

QString TryOpenUserFile(QFile& file, const QString& path)
{
    try {
        OpenUserFile(file, path);
        return QString();
    } catch (const platform::EKnownError& e) {
        return e.message();
    }
}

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

// ---- writing ------------------------------------------------------------------------------------

QString WriteProblem(const QString& path, int error)
{
    return platform::WriteProblem(path, error);
}

TUserFileWriter::TUserFileWriter(const QString& path) : m_path(path), m_target(path)
{
    if (path.isEmpty())
        Raise(QStringLiteral("Es wurde keine Datei angegeben."), 0);
    if (UserFileOpenFault)
        if (const int error = UserFileOpenFault(path))
            Fail(error);
    // What stands at the path now (a link followed): only a regular file is replaced.
    struct stat st {};
    mode_t keepMode = 0;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        if (const QString kind = WriteKindProblem(path, st.st_mode); !kind.isEmpty())
            Raise(kind, 0);
        // A file the user may not write stays as it is (it is not replaced behind its back).
        if (::access(QFile::encodeName(path).constData(), W_OK) != 0) {
            const int error = errno;
            if (error != EACCES && error != EPERM)
                Fail(error);
            Raise(QStringLiteral("Die Datei %1 darf nicht überschrieben werden (keine Berechtigung).").arg(Name(path)), error);
        }
        keepMode = st.st_mode & 07777;
        m_target = QFileInfo(path).canonicalFilePath();
        if (m_target.isEmpty())
            m_target = path;
    } else if (errno != ENOENT) {
        Fail(errno);
    }
    const QFileInfo target(m_target);
    QByteArray name = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    // A new name of its own: nothing that stood there is opened, nothing blocks.
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0)
        Fail(errno);
    m_temp = QFile::decodeName(name);
    // An existing file keeps its permissions; a new one gets the usual ones (not mkostemp's 0600).
    if (!keepMode) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        keepMode = 0666 & ~mask;
    }
    ::fchmod(m_fd, keepMode);
}

TUserFileWriter::~TUserFileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_temp.isEmpty())
        ::unlink(QFile::encodeName(m_temp).constData());
}

void TUserFileWriter::Fail(int error)
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlink(QFile::encodeName(m_temp).constData());
        m_temp.clear();
    }
    Raise(WriteProblem(m_path, error), error);
}

void TUserFileWriter::Write(const char* data, qint64 size)
{
    if (m_fd < 0)
        Fail(EBADF);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail(n < 0 ? errno : ENOSPC);
        data += n;
        size -= n;
    }
}

void TUserFileWriter::Commit()
{
    if (m_fd < 0)
        Fail(EBADF);
    // On the disk before it takes the old file's place.
    if (::fsync(m_fd) != 0 && errno != EINVAL)
        Fail(errno);
    if (::close(m_fd) != 0) {
        m_fd = -1;
        Fail(errno);
    }
    m_fd = -1;
    if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_target).constData()) != 0)
        Fail(errno);
    m_committed = true;
}

int CreateOwnFile(const QString& path, unsigned mode)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        // A file or a link left by an earlier run goes; a pipe, a folder or a device stays.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
            return -1;
        }
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return -1;
    }
    // Anew: another thing put there meanwhile makes this fail rather than be opened.
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
}

} // namespace core
