#pragma once
// How long the event loop went without running: a 10 ms timer notes the longest gap between
// its runs (and the one still open when asked), which is how long a window would have stood
// frozen.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace qlytest {

class StallMeter {
public:
    StallMeter()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { FLongest = std::max(FLongest, FSince.restart()); });
        FSince.start();
        FTimer.start();
    }
    // The pause still open counts too: work done inside the caller's own call, with no turn of
    // the event loop after it, is a pause the window showed as well.
    qint64 Longest() const { return std::max(FLongest, FSince.elapsed()); }

private:
    QTimer FTimer;
    QElapsedTimer FSince;
    qint64 FLongest = 0;
};

// How many times the event loop turned: a zero timer runs once per turn. A window whose thread is
// blocked does not turn at all, however long the block; a live one turns many times while it
// waits for a timer. Counts, not times: it does not depend on the machine's speed.
class TurnCounter {
public:
    TurnCounter()
    {
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { ++FTurns; });
        FTimer.start();
    }
    int Turns() const { return FTurns; }

private:
    QTimer FTimer;
    int FTurns = 0;
};

} // namespace qlytest
