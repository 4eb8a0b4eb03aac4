/*
 * Checks the application object's exception handling and Synchronize from outside the process.
 * Most tests start the probe program named by QLY_APP_PROBE in one scenario on the offscreen
 * platform, turn its "key=value" lines into a map and compare single entries. A crash, hang or
 * non-zero exit of a scenario shows up as a failed expectation on the process, while the runner
 * goes on. The Synchronize test runs in this process instead: a worker thread calls it while the
 * main thread spins a local event loop.
 */
#include "platform/app/Synchronize.h"
#include "QtPrint.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {
// Runs the probe program in a scenario and returns its key=value lines.
QMap<QString, QString> RunProbe(const QString& scenario)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    // QLY_APP_PROBE is a string macro set at build time, so the probe's path is fixed when the
    // test is compiled.
    p.start(QStringLiteral(QLY_APP_PROBE), {scenario});
    // On the 20 second timeout only this expectation fails; the function goes on and parses
    // whatever the probe printed so far.
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // The probe's stderr is attached to the failure, so an uncaught exception or a Qt warning
    // printed there shows in the report.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QMap<QString, QString> out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // The split is at the first '=', so a value may hold '=' itself. A line without one gives
        // eq = -1, and both key and value become the whole line.
        const qsizetype eq = line.indexOf('=');
        // QMap::insert replaces, so a key printed twice keeps its last value.
        out.insert(line.left(eq), line.mid(eq + 1));
    }
    return out;
}
} // namespace

TEST(Application, ExceptionInASlotReachesTheHandlerOnceAndTheLoopGoesOn)
{
    const auto out = RunProbe("slot");
    EXPECT_EQ(out["handled"], QString::fromUtf8("Fehler im Slot: äö"));
    EXPECT_EQ(out["alive"], "1");
    EXPECT_EQ(out["exec"], "0");
}

TEST(Application, ExceptionWhileTheHandlerIsBusyIsLoggedNotHandledAgain)
{
    const auto out = RunProbe("reentry");
    EXPECT_EQ(out["handled"], "first");
    // "log" is every Qt message text the probe collected through its message handler, joined with
    // '|'; the second exception must appear there.
    EXPECT_TRUE(out["log"].contains("second")) << out["log"].toStdString();
    EXPECT_EQ(out["alive"], "1");
}

TEST(Application, ExceptionWhileAReplacedHandlerIsBusyReachesThatHandlerToo)
{
    const auto out = RunProbe("reentry-replaced");
    EXPECT_EQ(out["handled"], "first|second");
    EXPECT_FALSE(out["log"].contains("second")) << out["log"].toStdString();
    EXPECT_EQ(out["alive"], "1");
}

TEST(Application, DefaultHandlerShowsOneBoxWithTheTitle)
{
    const auto out = RunProbe("box");
    EXPECT_EQ(out["boxTitle"], "Quillory");
    EXPECT_EQ(out["boxText"], "Verbindung fehlgeschlagen");
    // The probe counts 1 when it first sees the box, then after the second exception adds 1 for
    // each visible box: 1 + 1 = 2 means exactly one box was open.
    EXPECT_EQ(out["boxesSeen"], "2") << "the same single box, seen twice";
    EXPECT_TRUE(out["log"].contains("while open")) << out["log"].toStdString();
    EXPECT_EQ(out["alive"], "1");
}

TEST(Application, ExceptionOfAnotherThreadsLoopIsHandledInTheMainThread)
{
    const auto out = RunProbe("thread");
    // The probe appends "@main" when the handler ran in the application's thread and "@other"
    // otherwise.
    EXPECT_EQ(out["handled"], "worker@main");
}

TEST(Application, KnownFailuresAreToldOnceInGermanAndNeverReachTheExceptionHandler)
{
    const auto out = RunProbe("known");
    EXPECT_EQ(out["exec"], "0");
    EXPECT_EQ(out["alive"], "1");
    // A full disk and a refused file each in one box; a second failure while the box is open is
    // not stacked on it; a fault of the program (a wrong statement) goes to the handler.
    EXPECT_EQ(out["texts"],
              QString::fromUtf8("KnownError:Die Aktion konnte nicht ausgeführt werden. Der Datenträger ist voll.\\n\\n"
                                "(database or disk is full)|"
                                "KnownError:Die Datei „a.csv“ ist keine gewöhnliche Datei.\\n\\n(Is a directory)"));
    // boxesAtOnce is the highest number of visible message boxes seen on any poll tick.
    EXPECT_EQ(out["boxesAtOnce"], "1");
    // Of the three keys only F2's database error (code 1) is expected to reach OnException; the
    // other two end in boxes.
    EXPECT_EQ(out["handled"], "no such table: RL9");
}

TEST(Application, KnownFailureOfAnotherThreadIsShownByTheMainThread)
{
    const auto out = RunProbe("knownThread");
    EXPECT_EQ(out["alive"], "1");
    EXPECT_EQ(out["text"], QString::fromUtf8("Die Liste wurde nicht gespeichert. Beim Lesen oder Schreiben der Datenbank "
                                             "ist ein Ein-/Ausgabefehler aufgetreten.\\n\\n(disk I/O error)"));
    // An empty "handled" means OnException was never called, although the worker's failure was
    // shown.
    EXPECT_EQ(out["handled"], "");
}

TEST(Application, TerminateBeforeTheLoopEndsItAtOnce)
{
    const auto out = RunProbe("terminate");
    // Terminate was called before exec, so exec returns 0 at once and the 5 second timer that
    // would set alive and exit with 3 never fires.
    EXPECT_EQ(out["exec"], "0");
    EXPECT_EQ(out["alive"], "0");
    EXPECT_EQ(out["terminated"], "1");
}

TEST(Synchronize, RunsInTheMainThreadAndRaisesInTheCaller)
{
    QThread* mainThread = QThread::currentThread();
    std::atomic<QThread*> ranIn{nullptr};
    std::atomic<bool> sawError{false};
    QString errorText;
    // errorText is written by the worker and read only after wait() below, which orders that write
    // before the read.
    QThread* worker = QThread::create([&] {
        platform::Synchronize([&] { ranIn = QThread::currentThread(); });
        try {
            platform::Synchronize([] { throw std::runtime_error("im Hauptthread"); });
        } catch (const std::runtime_error& e) {
            sawError = true;
            errorText = QString::fromUtf8(e.what());
        }
    });
    // The main thread spins this loop until the worker finishes, capped at 10 seconds, so calls
    // the worker hands to the main thread can run there.
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    ASSERT_TRUE(worker->wait(1000));
    delete worker;
    EXPECT_EQ(ranIn.load(), mainThread);
    EXPECT_TRUE(sawError);
    EXPECT_EQ(errorText, "im Hauptthread");

    // Called in the main thread itself: runs at once.
    bool direct = false;
    // In the main thread, with no event loop running, the call must run before Synchronize
    // returns.
    platform::Synchronize([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TEST(Application, ABusyDatabaseAtAClickIsTriedAgainByTheClickOrToldWhenTheButtonIsOff)
{
    const auto out = RunProbe("busyClick");
    EXPECT_EQ(out["clicks"], "2") << "Wiederholen runs the click again";
    EXPECT_EQ(out["asked"], "1");
    EXPECT_EQ(out["disablingClicks"], "1");
    EXPECT_EQ(out["askedAfterDisabling"], "1") << "no question whose Wiederholen would do nothing";
    EXPECT_EQ(out["known"], QString::fromUtf8("KnownError:Die Aktion konnte nicht ausgeführt werden. Die Datenbank ist zurzeit "
                                              "von einem anderen Programm belegt.\\n\\n(database is locked)"));
    EXPECT_EQ(out["handled"], "");
    EXPECT_EQ(out["alive"], "1");
}
