#pragma once
// Files the program reads and writes by name on its own (its settings, an ini file of a grid's
// column widths, a journal, a run's mark): another program, or a mistake, may have put anything
// in their place. A named pipe would make a plain open wait for a writer forever, a device or a
// socket would never end. These opens never block and take a regular file only; what stands in
// the way is named in German.
#include <QString>
#include <sys/types.h>

class QFile;

namespace platform {

// Opens `path` without blocking on it (non-blocking open, then the kind is read from what was
// opened, so nothing can be swapped in between) and gives the descriptor, which blocks again as
// usual for a regular file. `flags` are open()'s (O_CLOEXEC and O_NONBLOCK are added; O_CREAT
// with `mode`). -1 when it cannot be opened (errno says why) or when something other than a
// regular file stands there: then errno is EISDIR for a folder and ENODEV otherwise,
// and *kind (when given) holds its st_mode.
int OpenRegularFd(const QString& path, int flags, mode_t* kind = nullptr, mode_t mode = 0600);

// The same into a QFile opened read-only. 0 when open, else the errno as above.
int OpenRegularForReading(QFile& file, const QString& path, mode_t* kind = nullptr);

// What a path names that is no regular file, in German ("eine benannte Pipe (FIFO)", "ein Ordner",
// "ein Gerät", "ein Socket").
QString FileKindText(mode_t kind);

} // namespace platform
