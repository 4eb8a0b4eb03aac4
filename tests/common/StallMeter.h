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

} // namespace qlytest
