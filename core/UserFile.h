#pragma once
// Files the user chooses or drops: a mail body, an attachment, a list file, an import source, a
// workbook or text dropped on a grid, a picture, a help file. Such a path may name anything: a
// folder, a named pipe whose open waits until another program writes to it, a device or socket
// that never ends. They are refused with a German sentence before anything blocks on them.
#include <QString>

class QFile;

namespace core {

// Why the path cannot be read as a file, in German ("„/home/anna/brief.txt“ ist keine Datei, sondern
// eine benannte Pipe (FIFO); sie wird nicht gelesen."), or an empty text when it names a regular file
// (links followed) that may be read. The check itself never blocks.
QString UserFileProblem(const QString& path);

// Raises platform::EKnownError with UserFileProblem's text (the system's own text as its detail)
// unless the path names a readable regular file.
void CheckUserFile(const QString& path);

// Opens a file the user named for reading without ever blocking on it: the open itself cannot
// wait (a FIFO is opened non-blocking and refused), and what it opened is checked to be a regular
// file. Raises platform::EKnownError with the German reason when it is not, or cannot be opened.
void OpenUserFile(QFile& file, const QString& path);

// The tests' way to make these opens fail as the system may (a disk that fails, a file whose
// permission changed after it was chosen): when set and it gives an errno for the path,
// OpenUserFile fails with that error as if the system had refused the open. Unset in the program.
using TUserFileOpenFault = int (*)(const QString& path);
extern TUserFileOpenFault UserFileOpenFault;

} // namespace core
