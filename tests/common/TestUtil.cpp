/*
 * Helpers the tests share: a temporary folder removed with its object, whole-file reads and
 * writes, locating external fixtures, rerunning the current case alone in a child process, a
 * watcher thread that aborts a call that never returns, restoring default ending signals, and
 * waiting for a focus widget. HangGuard's constructor and destructor share State with the watcher
 * thread through its mutex. CasesStarted is raised by FreshFoldersPerCase at each case's start and
 * read by RanInFreshProcess.
 */
#include "TestUtil.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QProcess>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <csignal>

namespace qlytest {
TempDir::TempDir()
{
    QTemporaryDir d;
    // The folder outlives the local QTemporaryDir; the destructor removes it.
    d.setAutoRemove(false);
    m_path = d.path();
}

TempDir::~TempDir() { QDir(m_path).removeRecursively(); }

QByteArray readFileBytes(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as the marker text, so a comparison fails showing it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed ASSERT returns only from this helper; the caller goes on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}

QString fixturesDir()
{
    const QString fromEnv = qEnvironmentVariable("QLY_EXTERNAL_FIXTURES");
    return fromEnv.isEmpty() ? QStringLiteral(QLY_FIXTURES_DIR) : fromEnv;
}

QString externalFixture(const QString& relativePath)
{
    const QString path = fixturesDir() + "/" + relativePath;
    // An empty string when the file is absent, for a skip with missingFixtureMessage.
    return QFileInfo::exists(path) ? path : QString();
}

std::string missingFixtureMessage(const QString& relativePath)
{
    const QString dir = fixturesDir();
    const QString why = QDir(dir).exists() ? QStringLiteral("%1 is not in %2").arg(relativePath, dir)
                                           : QStringLiteral("the external fixtures folder %1 is absent").arg(dir);
    return (why + " (set QLY_EXTERNAL_FIXTURES)").toStdString();
}

int& CasesStarted()
{
    static int started = 0;
    return started;
}

bool RanInFreshProcess()
{
    // The first case of a process already runs fresh. In a run of five, the third sees 3 and
    // starts a child filtered to its own name, where it is case 1 and runs itself. True means the
    // child ran it.
    if (CasesStarted() <= 1)
        return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromUtf8(info->test_suite_name()) + '.' + QString::fromUtf8(info->name());
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + name});
    const bool ended = child.waitForFinished(280000);
    const QByteArray out = child.readAll();
    EXPECT_TRUE(ended) << name.toStdString() << " did not end in its own process";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << name.toStdString() << " failed in its own process:\n" << out.toStdString();
    return true;
}
}

namespace qlytest {
struct HangGuard::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread watcher;
};

HangGuard::HangGuard(std::string what, int seconds) : m_state(new State)
{
    State* s = m_state;
    s->watcher = std::thread([s, what = std::move(what), seconds] {
        std::unique_lock<std::mutex> lock(s->mutex);
        // False only when the time ran out with done still unset.
        if (!s->cv.wait_for(lock, std::chrono::seconds(seconds), [s] { return s->done; })) {
            std::fprintf(stderr, "\nHANG: %s (no return within %d s)\n", what.c_str(), seconds);
            std::fflush(stderr);
            std::abort();
        }
    });
}

HangGuard::~HangGuard()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // Set under the mutex, so the watcher cannot miss it between its check and its wait.
        m_state->done = true;
    }
    m_state->cv.notify_all();
    // Joined before the delete, since the thread reads the state.
    m_state->watcher.join();
    delete m_state;
}
} // namespace qlytest

namespace qlytest {
void defaultEndingSignals()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        ::sigaction(sig, &dfl, nullptr);
        sigaddset(&ending, sig);
    }
    ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}
} // namespace qlytest

namespace qlytest {
QWidget* FocusWidgetOf(QWidget* window, int ms)
{
    const QPointer<QWidget> w(window);
    const bool found = QTest::qWaitFor(
        [&w] {
            if (QApplication::focusWidget())
                return true;
            // Activates the window only while nothing is active and no modal dialog shows; the
            // QPointer covers a window deleted during the wait.
            if (w && w->isVisible() && !QApplication::activeWindow() && !QApplication::activeModalWidget())
                w->activateWindow();
            return false;
        },
        ms);
    return found ? QApplication::focusWidget() : nullptr;
}
}
