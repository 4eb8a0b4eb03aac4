/*
 * Finds, opens and checks the program's SQLite database. The path recorded in the settings is
 * tried first; without one, the program folder and then the per-user data folder are tried, and
 * the first that opens is recorded. Each candidate goes through ProbeDatabase, which opens an
 * existing file, proves it writable with a rolled-back write and otherwise turns the stat or
 * SQLite error into a DatabaseProblem. The caller's handlers decide what the user sees and whether
 * the program ends. After a successful open, the file and its -wal and -shm files lose the rights
 * of others. ChooseJournalMode later picks WAL, or the delete journal on a network file system.
 */
#include "DatabaseLocation.h"

#include "core/OrvDBUtils.h"
#include "core/OrvUtils.h"
#include "platform/db/Connection.h"
#include "platform/settings/RegIniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace core {

// QtWarningMsg is the lowest level this category enables by default, so every qCInfo message in
// this file stays hidden unless the category is turned on.
Q_LOGGING_CATEGORY(lcDatabase, "qly.database", QtWarningMsg)

namespace {
const QString kSection = QStringLiteral("database");
const QString kValue = QStringLiteral("file");
const QString kSupportAddress = QStringLiteral("support@quillory.de");

// stat runs before the SQLite code is looked at, so a missing or unreadable path is told apart
// from a file SQLite rejects. A path that exists but is not a regular file, such as a folder,
// counts as Damaged.
DatabaseOpenFailure Classify(const QString& path, int sqliteCode, const QString& detail)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int err = errno;
        // ENOTDIR means a folder in the path is a plain file, so the database cannot be there
        // either.
        if (err == ENOENT || err == ENOTDIR)
            return {DatabaseProblem::Missing, detail};
        // stat's own errors carry the system's error text, not SQLite's detail.
        if (err == EACCES || err == EPERM)
            return {DatabaseProblem::NoPermission, QString::fromLocal8Bit(std::strerror(err))};
        return {DatabaseProblem::Other, QString::fromLocal8Bit(std::strerror(err))};
    }
    if (!S_ISREG(st.st_mode))
        return {DatabaseProblem::Damaged, detail};
    // The low byte is the primary SQLite code, so extended codes fall into their family:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, which is SQLITE_BUSY and so InUse. Code 0,
    // given for exceptions without a SQLite code, ends in Other.
    switch (sqliteCode & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_EMPTY:
        return {DatabaseProblem::Damaged, detail};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return {DatabaseProblem::InUse, detail};
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return {DatabaseProblem::NoPermission, detail};
    default:
        return {DatabaseProblem::Other, detail};
    }
}

// Whether SQLite may write the file: a write transaction that changes a page in memory only
// (which makes SQLite create its journal beside the file) and is rolled back. The file itself is
// not written.
void ProbeWrite(db::Connection& conn)
{
    // Writing back the same user_version dirties a page without changing any value, and the
    // rollback below discards even that.
    const qlonglong version = conn.Scalar(QStringLiteral("PRAGMA user_version")).toLongLong();
    // IMMEDIATE takes the write lock at once, so a file another writer holds fails here with BUSY,
    // which Classify reports as InUse.
    conn.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        conn.Execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
    } catch (...) {
        try {
            conn.Execute(QStringLiteral("ROLLBACK"));
        } catch (...) {
            // The probe's own failure is the one passed on.
        }
        // A failed rollback is swallowed so that the write's own exception, with its SQLite code,
        // reaches ProbeDatabase.
        throw;
    }
    conn.Execute(QStringLiteral("ROLLBACK"));
}

void LogFailure(const QString& path, const QString& detail)
{
    qCInfo(lcDatabase).noquote() << QStringLiteral("Database not usable at %1: %2").arg(path, detail);
}

// The database and its -wal and -shm hold recipients' addresses and the stored mails: a file of
// ours that others may read is narrowed to the user alone, without a word. A folder shared with a
// group (group-writable or set-group-ID) keeps the group's rights; only others lose theirs.
void KeepPrivate(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat folder {};
    const QByteArray folderName = QFile::encodeName(QFileInfo(path).absolutePath());
    const bool groupFolder =
        ::stat(folderName.constData(), &folder) == 0 && (folder.st_mode & (S_ISGID | S_IWGRP)) != 0;
    // Example: in a plain folder strip is 077, and a 0644 file becomes 0600; in a set-group-ID
    // folder strip is 007, and 0664 becomes 0660.
    const mode_t strip = groupFolder ? S_IRWXO : (S_IRWXG | S_IRWXO);
    for (const QByteArray& file : {name, name + "-wal", name + "-shm"}) {
        struct stat st {};
        // lstat does not follow a symlink. Only regular files owned by the effective user are
        // changed, and a file that already lacks the stripped bits gets no chmod.
        if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
            || (st.st_mode & strip) == 0)
            continue;
        // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits that st_mode also holds. A failed chmod is only logged; the open still
        // counts as successful.
        if (::chmod(file.constData(), st.st_mode & 07777 & ~strip) != 0)
            qCInfo(lcDatabase).noquote() << QStringLiteral("Cannot narrow the rights of %1: %2")
                                                .arg(QFile::decodeName(file), QString::fromLocal8Bit(std::strerror(errno)));
    }
}

// Any failure, whether creating or probing, is logged and yields false, so the caller can go on to
// the next location. Rights are narrowed only on a file that passed the probe.
bool TryOpen(db::Connection& conn, const QString& path, bool create)
{
    if (create) {
        try {
            CreateAccessDatabase(path);
        } catch (const std::exception& e) {
            LogFailure(path, QString::fromUtf8(e.what()));
            return false;
        }
    }
    if (const std::optional<DatabaseOpenFailure> failure = ProbeDatabase(conn, path)) {
        LogFailure(path, failure->detail);
        return false;
    }
    KeepPrivate(path);
    return true;
}

bool SameFile(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so two different missing paths
    // never compare equal through "" == "".
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// The default locations in order; the path that opened, or empty. A file equal to skip is not
// tried (it has just failed).
QString OpenDefaultLocation(db::Connection& conn, const DatabaseSite& site, const QString& skip)
{
    // An empty programFolder means the folder of the running executable.
    const QString programFolder =
        site.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : site.programFolder;
    const QString programPath = IncludeTrailingChar(programFolder, QLatin1Char('/')) + DatabaseFileName();
    if (skip.isEmpty() || !SameFile(programPath, skip)) {
        // An existing file is tried once: creating leaves it alone, so a second try would only
        // wait for a lock again.
        if (QFileInfo::exists(programPath) ? TryOpen(conn, programPath, false) : TryOpen(conn, programPath, true))
            return programPath;
    }
    // No data folder (it cannot be created) is a failed attempt, never a path from the root.
    const QString dataFolder = site.appDataFolder.isEmpty() ? GetAppDataFolder(site.title) : site.appDataFolder;
    if (dataFolder.isEmpty())
        return {};
    const QString dataPath = dataFolder + QLatin1Char('/') + DatabaseFileName();
    // The data-folder file is always tried with creation, whether it exists or not.
    if ((skip.isEmpty() || !SameFile(dataPath, skip)) && TryOpen(conn, dataPath, true))
        return dataPath;
    return {};
}

// Either handler may be missing. The message is shown before terminate is called.
void ReportNoDatabase(const DatabaseOpenHandlers& handlers)
{
    if (handlers.showMessage)
        handlers.showMessage(DatabaseOpenFailedText());
    if (handlers.terminate)
        handlers.terminate();
}

// Every problem except Other gets a fixed German sentence; Other shows the raw detail after a
// prefix.
QString ProblemText(const DatabaseOpenFailure& failure)
{
    switch (failure.problem) {
    case DatabaseProblem::Damaged:
        return QStringLiteral("Die Datei ist beschädigt oder keine Quillory Datenbank.");
    case DatabaseProblem::InUse:
        return QStringLiteral("Die Datei wird von einem anderen Programm verwendet.");
    case DatabaseProblem::NoPermission:
        return QStringLiteral("Keine Berechtigung: Die Datei oder ihr Ordner darf nicht gelesen oder beschrieben werden.");
    case DatabaseProblem::Missing:
        return QStringLiteral("Die Datei wurde nicht gefunden.");
    case DatabaseProblem::Other:
        break;
    }
    return QStringLiteral("Fehler beim Zugriff: ") + failure.detail;
}
} // namespace

QString DatabaseFileName() { return QStringLiteral("qly.db"); }

QString DatabaseOpenFailedText()
{
    return QStringLiteral("Die Quillory Datenbank konnte nicht erstellt oder geöffnet werden. (Please report to: ")
           + kSupportAddress + QLatin1Char(')');
}

// %1 is the file's path and %2 the sentence for its problem.
QString DatabaseUnusableText(const QString& path, const DatabaseOpenFailure& failure)
{
    return QStringLiteral("Die Quillory Datenbank \"%1\" kann nicht geöffnet werden.\n\n%2\n\n"
                          "Die Datei wird nicht verändert und bleibt als Datenbank eingetragen. Sie können es erneut "
                          "versuchen, nur für diesen Start mit einer Ersatzdatenbank arbeiten oder Quillory beenden.")
        .arg(path, ProblemText(failure));
}

QString DatabaseMissingText(const QString& missing, const QString& replacement)
{
    return QStringLiteral("Die Quillory Datenbank \"%1\" wurde nicht gefunden.\nQuillory verwendet ab jetzt die "
                          "Datenbank \"%2\".")
        .arg(missing, replacement);
}

// Existing mode never creates a missing file, so a lost database is reported as Missing rather
// than replaced by an empty one. On any failure the connection is closed, so the same connection
// can try another path. EDatabaseError is caught first, so its SQLite code reaches Classify.
std::optional<DatabaseOpenFailure> ProbeDatabase(db::Connection& conn, const QString& path)
{
    try {
        conn.Open(path, db::OpenMode::Existing);
        ProbeWrite(conn);
        return std::nullopt;
    } catch (const db::EDatabaseError& e) {
        conn.Close();
        return Classify(path, e.code(), e.message());
    } catch (const std::exception& e) {
        conn.Close();
        return Classify(path, 0, QString::fromUtf8(e.what()));
    }
}

bool OpenDatabase(db::Connection& conn, settings::TRegIniFile& settings, const DatabaseSite& site,
                  const DatabaseOpenHandlers& handlers)
{
    // An unreadable setting is logged and treated like no recorded path, which leads to creating a
    // database at a default location.
    QString recorded;
    try {
        recorded = settings.ReadString(kSection, kValue, QString());
    } catch (const std::exception& e) {
        qCInfo(lcDatabase).noquote() << QStringLiteral("Recorded database path unreadable: %1").arg(QString::fromUtf8(e.what()));
    }
    if (recorded.isEmpty())
        return CreateDatabase(conn, settings, site, handlers);
    // Only Retry goes round again, probing the recorded file anew; every other outcome returns.
    for (;;) {
        const std::optional<DatabaseOpenFailure> failure = ProbeDatabase(conn, recorded);
        if (!failure) {
            // ProbeDatabase does not narrow rights itself, so it is done here for the recorded
            // file.
            KeepPrivate(recorded);
            return true;
        }
        LogFailure(recorded, failure->detail);
        // A missing recorded file is replaced without asking: CreateDatabase records the new path,
        // and the message names the old file and the one now open.
        if (failure->problem == DatabaseProblem::Missing) {
            if (!CreateDatabase(conn, settings, site, handlers))
                return false;
            if (handlers.showMessage)
                handlers.showMessage(DatabaseMissingText(recorded, conn.FileName()));
            return true;
        }
        // Without an askUnusable handler the answer is Quit.
        const DatabaseChoice choice =
            handlers.askUnusable ? handlers.askUnusable(DatabaseUnusableText(recorded, *failure)) : DatabaseChoice::Quit;
        switch (choice) {
        case DatabaseChoice::Retry:
            continue;
        case DatabaseChoice::FallbackThisRun:
            // The recorded path stays: the next start tries that file again.
            if (!OpenDefaultLocation(conn, site, recorded).isEmpty())
                return true;
            ReportNoDatabase(handlers);
            return false;
        case DatabaseChoice::Quit:
            break;
        }
        // Quit returns false even when terminate returns.
        if (handlers.terminate)
            handlers.terminate();
        return false;
    }
}

bool CreateDatabase(db::Connection& conn, settings::TRegIniFile& settings, const DatabaseSite& site,
                    const DatabaseOpenHandlers& handlers)
{
    // An empty skip leaves both default locations open to a try.
    const QString opened = OpenDefaultLocation(conn, site, QString());
    if (opened.isEmpty()) {
        ReportNoDatabase(handlers);
        return false;
    }
    // Only a path that actually opened is recorded.
    settings.WriteString(kSection, kValue, opened);
    return true;
}

bool IsOnNetworkFileSystem(const QString& path)
{
    struct statfs fs {};
    const QString folder = QFileInfo(path).absolutePath();
    // The folder is examined rather than the file, so this works before the file exists. A failed
    // statfs counts as a local file system.
    if (statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    // The type of f_type differs between platforms, so it is cast to one type before it is
    // compared with the magic numbers.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x5346414FUL:  // AFS
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9p
    case 0x73757245UL:  // Coda
    case 0x65735546UL:  // FUSE (sshfs and others)
        return true;
    default:
        return false;
    }
}

QString ChooseJournalMode(db::Connection& conn)
{
    const bool network = IsOnNetworkFileSystem(conn.FileName());
    try {
        const QString current = conn.Scalar(QStringLiteral("PRAGMA journal_mode")).toString().toLower();
        const QString wanted = network ? QStringLiteral("delete") : QStringLiteral("wal");
        // When the mode is already the wanted one, nothing is switched and no line is logged.
        if (current == wanted)
            return current;
        conn.WaitForCheckpoint();
        const QString now = conn.Scalar(QStringLiteral("PRAGMA journal_mode = %1").arg(wanted)).toString().toLower();
        qCInfo(lcDatabase).noquote() << QStringLiteral("Journal mode of %1: %2%3")
                                            .arg(conn.FileName(), now, network ? QStringLiteral(" (network file system)") : QString());
        return now;
    } catch (const db::EDatabaseError& e) {
        qCInfo(lcDatabase).noquote() << QStringLiteral("Journal mode not changed: %1").arg(e.message());
        return {};
    }
}

} // namespace core
