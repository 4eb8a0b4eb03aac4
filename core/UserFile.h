#pragma once
// Files the user chooses or drops: a mail body, an attachment, a list file, an import source, a
// workbook or text dropped on a grid, a picture, a help file. Such a path may name anything: a
// folder, a named pipe whose open waits until another program writes to it, a device or socket
// that never ends. They are refused with a German sentence before anything blocks on them.
#include <QString>
#include <QStringList>

class QFile;
class QUrl;

namespace core {

// Why the path cannot be read as a file, in German ("„/home/anna/brief.txt“ ist keine Datei, sondern
// eine benannte Pipe (FIFO); sie wird nicht gelesen."), or an empty text when it names a regular file
// (links followed) that may be read. The check itself never blocks.
QString UserFileProblem(const QString& path);

// Why a file the user named on a page (an import source) cannot be read, as that page says it:
// "Der angegebene Dateiname existiert nicht." when nothing stands at the path, UserFileProblem's
// reason for anything else that is no readable regular file; empty when it may be read. Every
// step that reads the file again (a preview, the run) asks this first, so that a file removed,
// or replaced by a folder or a named pipe, since the page was left is told as the page told it.
QString NamedFileProblem(const QString& path);
// "Der angegebene Dateiname existiert nicht."
QString NoSuchNamedFileText();

// Takes every path that names no readable regular file out of paths; result: UserFileProblem's
// reason for each, in order.
QStringList TakeUnreadableFiles(QStringList& paths);

// The local path a file URL (a drop, a drag from a file manager) names. A file name is bytes;
// the program's paths are text, which holds only names in UTF-8: a name in other bytes (a
// Latin-1 name from an old disk) has no path the program could open without taking another
// file for it. Then false, and shown holds the path as the user knows it (each part of it that
// is no UTF-8 read as Windows-1252).
bool LocalFileOfUrl(const QUrl& url, QString& path, QString* shown = nullptr);
// The German refusal of such a name.
QString UnreadableNameProblem(const QString& shown);

// Raises platform::EKnownError with UserFileProblem's text (the system's own text as its detail)
// unless the path names a readable regular file.
void CheckUserFile(const QString& path);

// Opens a file the user named for reading without ever blocking on it: the open itself cannot
// wait (a FIFO is opened non-blocking and refused), and what it opened is checked to be a regular
// file. Raises platform::EKnownError with the German reason when it is not, or cannot be opened.
void OpenUserFile(QFile& file, const QString& path);

// The same open without raising: the German reason when the path cannot be read as a regular
// file (the file is then not open), empty when it is open. For reads whose failure is no action
// of the user's (a thumbnail, a picture a cell names).
QString TryOpenUserFile(QFile& file, const QString& path);

// A file the user named for writing (a list file, a saved log or mail, an export), written anew
// beside its name and put in its place whole by Commit: until then the old file stays as it was,
// and a failure leaves it so. The open never blocks and never writes into anything but a regular
// file: a path that names a folder, a named pipe, a device or a socket is refused, as are a
// missing folder, a missing permission and a full disk, each with its German reason
// (platform::EKnownError, the system's own text as its detail). A link is followed to its file.
class TUserFileWriter {
public:
    explicit TUserFileWriter(const QString& path);
    ~TUserFileWriter();
    TUserFileWriter(const TUserFileWriter&) = delete;
    TUserFileWriter& operator=(const TUserFileWriter&) = delete;
    // Writes all of the bytes; raises on a failure.
    void Write(const char* data, qint64 size);
    void Write(const QByteArray& bytes) { Write(bytes.constData(), bytes.size()); }
    // Syncs the new file and puts it in the path's place; raises on a failure (the new file is
    // then removed and the old one stays).
    void Commit();

private:
    [[noreturn]] void Fail(int error);
    QString m_path;     // the file as the user named it
    QString m_target;   // where it goes (a link followed)
    QString m_temp;     // the new file beside it
    int m_fd = -1;
    bool m_committed = false;
};

// What a write to a path the user named met, in German (for messages that are sentences of their
// own): a folder or a pipe in its place, the folder missing, no permission, a full disk. The text
// is platform::WriteProblem's, which every writer shares.
QString WriteProblem(const QString& path, int error);

// Creates a file of the program's own anew for writing (a download's part file): a regular file
// or a link left in its place is removed first, anything else there (a named pipe, a folder, a
// device) is not touched. Never blocks. Returns the descriptor (write only, close-on-exec), or -1
// with errno (EEXIST: something other than a file stands in its place).
int CreateOwnFile(const QString& path, unsigned mode = 0666);

// The tests' way to make these opens fail as the system may (a disk that fails, a file whose
// permission changed after it was chosen): when set and it gives an errno for the path,
// OpenUserFile fails with that error as if the system had refused the open. Unset in the program.
using TUserFileOpenFault = int (*)(const QString& path);
extern TUserFileOpenFault UserFileOpenFault;

} // namespace core
