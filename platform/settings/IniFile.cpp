/*
 * Keeps an INI file in memory as an ordered list of sections, each an ordered list of name/value
 * pairs, and writes the whole list back after every change. The constructor resolves the file name
 * and calls load. Reads look only at the in-memory sections. WriteString, EraseSection and
 * DeleteKey change the sections and then call save, which replaces the file and throws
 * EIniFileError when it cannot. Sections and names are found through find and sameName, ignoring
 * case, and the integer and bool readers parse the text that ReadString answers.
 */
#include "platform/settings/IniFile.h"
#include "platform/app/RegularFile.h"

#include <cerrno>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

namespace {
bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString Quoted(const QString& path) { return QStringLiteral("„") + QDir::toNativeSeparators(path) + QStringLiteral("“"); }

// Why the file could not be read or written, in German.
QString Cause(int error, mode_t kind)
{
    // A known file kind that is not a regular file is reported before the errno, so the message
    // names what stands in the file's place.
    if (kind && !S_ISREG(kind))
        return QStringLiteral("an ihrer Stelle steht %1").arg(platform::FileKindText(kind));
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("keine Berechtigung");
    case ENOENT:
        return QStringLiteral("der Ordner fehlt");
    case ENOTDIR:
        return QStringLiteral("ein Teil des Pfades ist kein Ordner");
    case EROFS:
        return QStringLiteral("das Dateisystem ist schreibgeschützt");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("der Datenträger ist voll");
    case EIO:
        return QStringLiteral("Ein-/Ausgabefehler");
    default:
        return QStringLiteral("Fehler %1").arg(error);
    }
}

[[noreturn]] void ReadFailed(const QString& file, int error, mode_t kind)
{
    // The system's own error text is given as the detail only when there is an error number and no
    // wrong file kind explains the failure.
    throw EIniFileError(QStringLiteral("Die Datei %1 kann nicht gelesen werden (%2).").arg(Quoted(file), Cause(error, kind)),
                        error && !kind ? QString::fromLocal8Bit(std::strerror(error)) : QString());
}

[[noreturn]] void WriteFailed(const QString& file, int error, mode_t kind)
{
    throw EIniFileError(QStringLiteral("Die Datei %1 kann nicht gespeichert werden (%2).").arg(Quoted(file), Cause(error, kind)),
                        error && !kind ? QString::fromLocal8Bit(std::strerror(error)) : QString());
}
} // namespace

QString TIniFile::WindowsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/ORV Software");
}

TIniFile::TIniFile(const QString& fileName)
{
    // For example, "grid.ini" becomes WindowsFolder() + "/grid.ini"; an absolute path is kept as
    // it is.
    m_fileName = QFileInfo(fileName).isRelative() ? WindowsFolder() + QLatin1Char('/') + fileName : fileName;
    load();
}

void TIniFile::load()
{
    m_sections.clear();
    QFile f;
    mode_t kind = 0;
    if (const int error = platform::OpenRegularForReading(f, m_fileName, &kind)) {
        // A missing file or a missing folder, with nothing else in its place, reads as empty; any
        // other failure throws.
        if ((error == ENOENT || error == ENOTDIR) && !kind)
            return; // not written yet (a save says why it cannot be)
        ReadFailed(m_fileName, error, kind);
    }
    const QByteArray raw = f.readAll();
    // Bytes that are not valid UTF-8 are decoded again as Latin-1, so every byte still gives a
    // character rather than a replacement mark.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(raw);
    if (utf8.hasError())
        text = QString::fromLatin1(raw);
    // A leading byte order mark is dropped so that a header on the first line is still recognised.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    Section* current = nullptr;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            const QString name = trimmed.mid(1, trimmed.size() - 2);
            // A header repeated later in the file, in any case, continues the earlier section
            // instead of adding a second one.
            current = find(name);
            if (!current) {
                m_sections.push_back(Section{name, {}});
                current = &m_sections.back();
            }
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines before the first header and lines without a name before "=" are dropped, and a
        // later save leaves them out.
        if (!current || eq <= 0)
            continue;
        const QString name = line.left(eq).trimmed();
        // Only the name is trimmed; the value keeps everything after the first "=", so "Width =
        // 10" gives the name "Width" and the value " 10".
        const QString value = line.mid(eq + 1);
        bool replaced = false;
        // A name repeated within a section overwrites the earlier value, so the last occurrence in
        // the file wins.
        for (auto& v : current->values)
            if (sameName(v.first, name)) {
                v.second = value;
                replaced = true;
            }
        if (!replaced)
            current->values.emplace_back(name, value);
    }
}

void TIniFile::save() const
{
    // The folder is made first so the temporary file can be created in it; if that fails,
    // mkostemp's error is the one reported.
    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    QString text;
    for (const Section& s : m_sections) {
        // Sections are written in the order they were read or added, each followed by a blank
        // line, with CR LF line ends.
        text += QLatin1Char('[') + s.name + QStringLiteral("]\r\n");
        for (const auto& v : s.values)
            text += v.first + QLatin1Char('=') + v.second + QStringLiteral("\r\n");
        text += QStringLiteral("\r\n");
    }
    const QByteArray bytes = text.toUtf8();
    // Only a regular file is replaced; anything else in its place stays as it is.
    const QByteArray target = QFile::encodeName(m_fileName);
    struct stat st {};
    // A folder in the file's place is reported as EISDIR and any other non-regular kind as ENODEV,
    // and the mode is passed on so Cause names the kind.
    if (::stat(target.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        WriteFailed(m_fileName, S_ISDIR(st.st_mode) ? EISDIR : ENODEV, st.st_mode);
    // Written whole beside it under a new name of its own (nothing there is opened, nothing
    // blocks), then put in its place.
    const QFileInfo fi(m_fileName);
    QByteArray temp = QFile::encodeName(fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp fills in the XXXXXX and creates the file exclusively; O_CLOEXEC keeps its
    // descriptor out of child processes.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        WriteFailed(m_fileName, errno, 0);
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        WriteFailed(m_fileName, error, 0);
    };
    // The umask can only be read by setting it, so it is set to 0 and restored at once. The new
    // file then gets the mode a plainly created file would have, e.g. 0644 under umask 022,
    // instead of mkostemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that stores nothing is treated as a full disk, so the loop cannot spin forever.
        if (n <= 0)
            abandon(n < 0 ? errno : ENOSPC);
        done += n;
    }
    // EINVAL from fsync means the file system cannot sync this file, and that is not treated as a
    // failure.
    if (::fsync(fd) != 0 && errno != EINVAL)
        abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        WriteFailed(m_fileName, error, 0);
    }
    // rename swaps the finished file in at one step, so a reader sees either the old content or
    // the new content whole.
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        WriteFailed(m_fileName, error, 0);
    }
}

const TIniFile::Section* TIniFile::find(const QString& name) const
{
    for (const Section& s : m_sections)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

TIniFile::Section* TIniFile::find(const QString& name)
{
    // The const search is reused here; casting the constness away is valid because this object
    // itself is not const.
    return const_cast<Section*>(static_cast<const TIniFile*>(this)->find(name));
}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& defaultValue) const
{
    if (const Section* s = find(section))
        for (const auto& v : s->values)
            if (sameName(v.first, ident))
                return v.second;
    return defaultValue;
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value)
{
    Section* s = find(section);
    if (!s) {
        // A missing section is appended at the end, with the caller's spelling.
        m_sections.push_back(Section{section, {}});
        s = &m_sections.back();
    }
    bool done = false;
    for (auto& v : s->values)
        if (sameName(v.first, ident)) {
            v.second = value;
            done = true;
        }
    if (!done)
        s->values.emplace_back(ident, value);
    // Each single write rewrites the whole file. If save throws, the new value stays in memory
    // even though the file keeps the old one.
    save();
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int defaultValue) const
{
    const QString text = ReadString(section, ident, QString()).trimmed();
    bool ok = false;
    // "0x1F" and "$1F" both read as 31, and other text is read as decimal after trimming. A
    // missing value reads as empty text, which does not parse and so gives the default.
    const int v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16)
                  : text.startsWith(QLatin1Char('$'))                       ? text.mid(1).toInt(&ok, 16)
                                                                            : text.toInt(&ok);
    return ok ? v : defaultValue;
}

void TIniFile::WriteInteger(const QString& section, const QString& ident, int value)
{
    WriteString(section, ident, QString::number(value));
}

bool TIniFile::ReadBool(const QString& section, const QString& ident, bool defaultValue) const
{
    // Any non-zero integer reads as true; text that is not a number, such as "yes", gives the
    // default.
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const QString& section, const QString& ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList TIniFile::ReadSections() const
{
    QStringList out;
    for (const Section& s : m_sections)
        out << s.name;
    return out;
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    QStringList out;
    if (const Section* s = find(section))
        for (const auto& v : s->values)
            out << v.first;
    return out;
}

bool TIniFile::SectionExists(const QString& section) const { return find(section) != nullptr; }

bool TIniFile::ValueExists(const QString& section, const QString& ident) const
{
    return ReadSection(section).contains(ident, Qt::CaseInsensitive);
}

void TIniFile::EraseSection(const QString& section)
{
    // Only the first matching section is removed, and the file is written only when one was found.
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it)
        if (sameName(it->name, section)) {
            m_sections.erase(it);
            save();
            return;
        }
}

void TIniFile::DeleteKey(const QString& section, const QString& ident)
{
    Section* s = find(section);
    if (!s)
        return;
    // Only the first matching name is removed, and nothing is saved when the section or the name
    // is missing.
    for (auto it = s->values.begin(); it != s->values.end(); ++it)
        if (sameName(it->first, ident)) {
            s->values.erase(it);
            save();
            return;
        }
}

} // namespace settings
