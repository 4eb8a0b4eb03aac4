#pragma once
// The moment a log line tells of: the time it shows and its place among every other line.
// Workers and the main thread take moments on their own threads; a line can reach the log later
// than a line of a later moment, and the log puts it where its moment belongs.
#include <QDateTime>
#include <QtGlobal>
#include <mutex>

struct TLogMoment {
    qint64 at = 0;     // milliseconds since the epoch
    quint64 seq = 0;   // the order of the moments taken in this process (grows by one each)
};

// Now. The time and the number are taken together under one lock: of two moments, the one with
// the lower number never shows the later time (unless the system clock is set back).
inline TLogMoment LogMoment()
{
    static std::mutex mutex;
    static quint64 last = 0;
    std::lock_guard lock(mutex);
    return {QDateTime::currentMSecsSinceEpoch(), ++last};
}
