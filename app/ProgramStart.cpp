#include "ProgramStart.h"

#include "app/MainForm.h"
#include "app/RunJournal.h"
#include "app/OrvDownloadDialog.h"
#include "core/DatabaseLocation.h"
#include "core/OrvDBUtils.h"
#include "platform/app/Application.h"
#include "platform/app/Synchronize.h"
#include "platform/db/Connection.h"
#include "platform/settings/RegIniFile.h"
#include "recipients/Schema.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <atomic>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <dlfcn.h>
#include <errno.h>
extern "C" {
#include <X11/SM/SMlib.h>
}
#include <cstdio>
#include <sqlite3.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace app {

namespace {
const QString kTitle = QStringLiteral("Quillory");
const QString kHelpFile = QStringLiteral("Quillory.chm");
} // namespace

bool MdacVersionTooOld(double version)
{
    return version > MdacLowerBound && version < MdacUpperBound;
}

QString MdacQuestionText(double version, const QLocale& locale)
{
    QString v = locale.toString(version, 'g', QLocale::FloatingPointShortest);
    const qsizetype comma = v.indexOf(QLatin1Char(','));
    if (comma >= 0)
        v[comma] = QLatin1Char('.');
    return QStringLiteral("Quillory needs a newer version of Microsoft MDAC driver. Installed version is V") + v
           + QStringLiteral(". Quillory\r\ncan automatically download the needed driver. This may need some minutes. "
                            "After finish the system will reboot.\r\nStart updare now?");
}

bool CheckMdacVersion(double version, const QLocale& locale, const std::function<bool(const QString&)>& ask,
                      const std::function<void()>& download)
{
    if (!MdacVersionTooOld(version))
        return true;
    if (ask && ask(MdacQuestionText(version, locale)) && download)
        download();
    return false;
}

QString SqliteVersionText(int v)
{
    return QStringLiteral("%1.%2.%3").arg(v / 1000000).arg(v / 1000 % 1000).arg(v % 1000);
}

QString SqliteTooOldText(int installed)
{
    return QStringLiteral("Quillory benötigt die SQLite-Bibliothek in Version %1 oder neuer, installiert ist Version %2.\n"
                          "Bitte installieren Sie eine neuere Version des Debian-Pakets \"libsqlite3-0\" und starten Sie "
                          "Quillory danach erneut.")
        .arg(SqliteVersionText(SqliteMinimumVersion), SqliteVersionText(installed));
}

DataAccessStart& DataAccessSettings()
{
    static DataAccessStart settings{[] { return sqlite3_libversion_number(); }};
    return settings;
}

bool CheckDataAccess()
{
    const int v = DataAccessSettings().VersionNumber ? DataAccessSettings().VersionNumber() : sqlite3_libversion_number();
    if (v >= SqliteMinimumVersion)
        return true;
    QMessageBox box(QMessageBox::Critical, kTitle, SqliteTooOldText(v), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("DataAccessMessage"));
    box.exec();
    return false;
}

const QString MdacInstallerName = QStringLiteral("mdac_typ25sp3.exe");

MdacStart& MdacStartSettings()
{
    static MdacStart settings{
        [] { return core::GetMdacVersion(); },
        [](const QString& text) {
            return QMessageBox::question(nullptr, kTitle, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        },
        QString(), QString(), {}};
    return settings;
}

void DownloadMdac()
{
    const MdacStart& s = MdacStartSettings();
    if (!s.Version || s.Version() >= MdacUpperBound)
        return;
    TOrvDownloadDialog dialog;
    dialog.AlwaysOverwrite = true;
    dialog.Source = s.Source;
    const QString folder = s.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : s.ProgramFolder;
    dialog.Destination = folder + QLatin1Char('/') + MdacInstallerName;
    dialog.ExecFile = true;
    dialog.FormHandle = nullptr;
    if (s.Prepare)
        s.Prepare(dialog);
    dialog.Execute();
}

bool CheckMdacVersion()
{
    const MdacStart& s = MdacStartSettings();
    return CheckMdacVersion(s.Version ? s.Version() : 0.0, QLocale(), s.Ask, [] { DownloadMdac(); });
}

bool OpenAndUpgradeDatabase(db::Connection& conn, settings::TRegIniFile& settings, const core::DatabaseSite& site,
                            const core::DatabaseOpenHandlers& handlers,
                            const std::function<void(const QString&)>& showMessage)
{
    if (!core::OpenDatabase(conn, settings, site, handlers))
        return false;
    recipients::UpgradeSchema(conn, showMessage);
    core::ChooseJournalMode(conn);
    return true;
}

QMessageBox::StandardButtons DatabaseQuestionButtons()
{
    return QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Abort;
}

core::DatabaseChoice DatabaseChoiceOf(QMessageBox::StandardButton answer)
{
    switch (answer) {
    case QMessageBox::Retry:
        return core::DatabaseChoice::Retry;
    case QMessageBox::Ignore:
        return core::DatabaseChoice::FallbackThisRun;
    default:
        return core::DatabaseChoice::Quit;
    }
}

std::unique_ptr<QMessageBox> MakeDatabaseQuestionBox(const QString& title, const QString& text, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, title, text, DatabaseQuestionButtons(), parent);
    box->setObjectName(QStringLiteral("DatabaseQuestion"));
    box->button(QMessageBox::Retry)->setText(QStringLiteral("Erneut versuchen"));
    box->button(QMessageBox::Ignore)->setText(QStringLiteral("Nur diesmal Ersatzdatenbank verwenden"));
    box->button(QMessageBox::Abort)->setText(QStringLiteral("Quillory beenden"));
    box->setDefaultButton(QMessageBox::Retry);
    box->setEscapeButton(QMessageBox::Abort);
    return box;
}

// ---- the ends of a run ------------------------------------------------------------------------

// The session library's save request tells whether it is a logout; the toolkit passes that on
// to nobody. The program therefore stands between the toolkit's session client and the library
// (the executable exports SmcOpenConnection, which the toolkit's platform plugin binds to first)
// and notes the flag of each request before the toolkit handles it.
namespace {
std::atomic<int> g_saveIsShutdown{-1};
SmcSaveYourselfProc g_toolkitSaveYourself = nullptr;

void NoteSaveYourself(SmcConn conn, SmPointer data, int saveType, Bool shutdown, int interactStyle, Bool fast)
{
    g_saveIsShutdown = shutdown ? 1 : 0;
    if (g_toolkitSaveYourself)
        g_toolkitSaveYourself(conn, data, saveType, shutdown, interactStyle, fast);
}
} // namespace

int SessionSaveIsShutdown() { return g_saveIsShutdown; }

} // namespace app

extern "C" __attribute__((visibility("default"))) SmcConn SmcOpenConnection(char* networkIds, SmPointer context, int major,
                                                                           int minor, unsigned long mask,
                                                                           SmcCallbacks* callbacks, const char* previousId,
                                                                           char** clientId, int errorLength, char* error)
{
    using TOpen = SmcConn (*)(char*, SmPointer, int, int, unsigned long, SmcCallbacks*, const char*, char**, int, char*);
    static const TOpen real = [] {
        void* lib = ::dlopen("libSM.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            lib = ::dlopen("libSM.so.6", RTLD_NOW);
        return lib ? reinterpret_cast<TOpen>(::dlsym(lib, "SmcOpenConnection")) : nullptr;
    }();
    if (!real) {
        if (error && errorLength > 0)
            std::snprintf(error, size_t(errorLength), "%s", "libSM.so.6 not found");
        return nullptr;
    }
    if (callbacks && (mask & SmcSaveYourselfProcMask) && callbacks->save_yourself.callback != &app::NoteSaveYourself) {
        app::g_toolkitSaveYourself = callbacks->save_yourself.callback;
        callbacks->save_yourself.callback = &app::NoteSaveYourself;
    }
    return real(networkIds, context, major, minor, mask, callbacks, previousId, clientId, errorLength, error);
}

// The exception reporter's, where the program carries one (the program links it, the tests of
// the windows do not).
namespace excreport {
__attribute__((weak)) void SivrelKeepReportsInFlight();
}

namespace app {

namespace {
// Error reports that wait behind an open report (for the report lock, in its queue, a fatal
// signal's not begun) go into the log before the run ends: nothing of them is stored yet. Every
// ending calls it first.
void KeepReportsInFlight()
{
    if (&excreport::SivrelKeepReportsInFlight)
        excreport::SivrelKeepReportsInFlight();
}
} // namespace

QList<int> EndingSignals() { return {SIGTERM, SIGHUP, SIGINT, SIGQUIT}; }

void EndProcess(int signal)
{
    std::fflush(nullptr);
    if (signal > 0) {
        // The signal's own end: its default action, from this thread, with the signal let through.
        ::signal(signal, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }
    ::_exit(1);
}

namespace {
int g_signalPipe[2] = {-1, -1};

// Reads the signal pipe on a thread of its own, so that an end comes whatever the window's
// thread is doing (a wait for the database, a long action, a dialog).
class TEndSignals : public QObject {
public:
    TEndSignals(TMainForm& window, std::function<void(int)> end) : m_window(window), m_end(std::move(end))
    {
        m_thread = std::thread([this] { Watch(); });
    }
    ~TEndSignals() override
    {
        // Each signal taken gets back what it had before (a signal ignored then was not taken).
        for (const auto& [sig, before] : Taken)
            ::sigaction(sig, &before, nullptr);
        const char stop = 0;
        [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &stop, 1);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Watch()
    {
        for (;;) {
            pollfd p{g_signalPipe[0], POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                return;
            unsigned char c = 0;
            const ssize_t n = ::read(g_signalPipe[0], &c, 1);
            if (n <= 0)
                continue;
            if (c == 0)
                return;
            End(int(c));
            return;
        }
    }

    void End(int sig)
    {
        QElapsedTimer t;
        t.start();
        KeepReportsInFlight();
        // The window's thread makes the journal current (the mail as last reported, the cell in
        // its editor, the list's place, the marks not written); also from inside a dialog's
        // loop, which never returns to its caller after this.
        auto done = std::make_shared<std::atomic<bool>>(false);
        QPointer<TMainForm> window(&m_window);
        QMetaObject::invokeMethod(
            &m_window,
            [window, done] {
                if (window)
                    window->EndRun(EndingBudgetMs / 2);
                *done = true;
            },
            Qt::QueuedConnection);
        while (!*done && t.elapsed() < EndingBudgetMs * 3 / 4)
            QThread::msleep(5);
        // A window's thread that did not come in time (held by a long statement): what the
        // journal has, which is at most a moment old, goes to the disk.
        if (!*done)
            if (TRunJournal* journal = m_window.RunJournal(); journal && journal->Journal())
                journal->Journal()->Flush(int(std::max<qint64>(50, EndingBudgetMs * 9 / 10 - t.elapsed())));
        m_end(sig);
    }

public:
    // The signals whose handler this installation set, with what they had before.
    std::vector<std::pair<int, struct sigaction>> Taken;

private:
    TMainForm& m_window;
    std::function<void(int)> m_end;
    std::thread m_thread;
};

// A dialog of the program, a menu, or a loop other than the main one is running.
bool InsideAnotherLoop()
{
    return QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
           QThread::currentThread()->loopLevel() > 1;
}

// Watches the application's quit requests and answers the session manager's save requests.
class TSessionEnd : public QObject {
public:
    explicit TSessionEnd(TMainForm& window) : m_window(window)
    {
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) { CommitData(manager); },
                Qt::DirectConnection);
    }
    ~TSessionEnd() override
    {
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The session manager's end, or any other request to quit that did not come through the
        // window's own closing: the run ends as at a signal (the application then quits).
        // The answers of a logout were carried out, and then the user works in the program
        // again: while a logout goes on, the toolkit lets no input through, so the logout was
        // cancelled (another program refused it) and the window goes on.
        if (m_closedForLogout && IsUserInput(e->type())) {
            m_closedForLogout = false;
            m_window.CloseDidNotGoThrough();
        }
        if (watched == qApp && e->type() == QEvent::Quit && !m_window.Closing()) {
            const bool interrupted = InsideAnotherLoop();
            KeepReportsInFlight();
            m_window.EndRun(EndingBudgetMs / 2);
            // A dialog's caller would go on with an answer nobody gave.
            if (interrupted)
                EndProcess(0);
        }
        return QObject::eventFilter(watched, e);
    }

private:
    void CommitData(QSessionManager& manager)
    {
        if (m_window.Closing())
            return;
        // A save that is not a logout, or a logout that may not ask: nothing is asked and no
        // mailing is touched; the journal holds the work, and success is answered.
        if (SessionSaveIsShutdown() == 0 || !manager.allowsInteraction()) {
            if (TRunJournal* journal = m_window.RunJournal())
                journal->MakeCurrent(EndingBudgetMs / 2);
            return;
        }
        bool goOn = false;
        try {
            goOn = m_window.AskCloseQuestions();
        } catch (...) {
            if (m_window.OnApplicationException)
                m_window.OnApplicationException(std::current_exception());
        }
        if (goOn) {
            // The answers are carried out now; the session's end follows.
            m_window.CloseAnswered();
            m_closedForLogout = m_window.Closing();
            manager.release();
        } else {
            manager.cancel();
        }
    }

    static bool IsUserInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::InputMethod:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

    TMainForm& m_window;
    // The window closed for a logout that has not ended the program yet.
    bool m_closedForLogout = false;
};
} // namespace

std::unique_ptr<QObject> InstallSessionEnd(TMainForm& window)
{
    return std::make_unique<TSessionEnd>(window);
}

namespace {
// The window whose journal is made current when the display goes away (one at a time).
TMainForm* g_displayWindow = nullptr;
QtMessageHandler g_previousMessageHandler = nullptr;
bool g_displayHooksInstalled = false;

// Once: the journal made current. The toolkit ends the process right after (exit), so no event
// of the window system is processed any more; the run ends here, before exit's clean-up runs
// beside the toolkit's other threads.
void EndForLostDisplay()
{
    static std::atomic<bool> done{false};
    TMainForm* window = g_displayWindow;
    if (!window || done.exchange(true))
        return;
    platform::SetWindowSystemGone();
    KeepReportsInFlight();
    if (qApp && QThread::currentThread() == qApp->thread())
        window->EndRun(EndingBudgetMs / 2);
    else if (TRunJournal* journal = window->RunJournal(); journal && journal->Journal())
        journal->Journal()->Flush(EndingBudgetMs / 2);
    EndProcess(0);
}

class TDisplayLoss : public QObject {
public:
    explicit TDisplayLoss(TMainForm& window)
    {
        g_displayWindow = &window;
        if (g_displayHooksInstalled)
            return;
        g_displayHooksInstalled = true;
        // The toolkit's display connection reports its breaking with a warning and then calls
        // exit() (its own check and Xlib's I/O error handler alike): the warning is the first
        // moment, exit the last one for a path that did not warn.
        g_previousMessageHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                             const QString& message) {
            if (type != QtDebugMsg && type != QtInfoMsg && message.contains(QLatin1String("X11 connection broke")))
                EndForLostDisplay();
            if (g_previousMessageHandler)
                g_previousMessageHandler(type, context, message);
            else
                std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        });
        std::atexit([] {
            if (g_displayWindow && !g_displayWindow->Closing())
                EndForLostDisplay();
        });
    }
    ~TDisplayLoss() override { g_displayWindow = nullptr; }
};
} // namespace

std::unique_ptr<QObject> InstallDisplayLoss(TMainForm& window)
{
    return std::make_unique<TDisplayLoss>(window);
}

std::unique_ptr<QObject> InstallEndSignals(TMainForm& window, std::function<void(int)> end)
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    // Drained: a signal of an earlier installation does not end this one.
    unsigned char c;
    while (::read(g_signalPipe[0], &c, 1) > 0) {
    }
    auto watcher = std::make_unique<TEndSignals>(window, std::move(end));
    struct sigaction sa {};
    // Only the pipe is written here; the rest runs on the watcher's thread.
    sa.sa_handler = [](int sig) {
        const int saved = errno;
        const unsigned char c = static_cast<unsigned char>(sig);
        [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
        errno = saved;
    };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : EndingSignals()) {
        // A signal the program was started with ignored stays ignored: nohup's SIGHUP, SIGINT and
        // SIGQUIT of a background job started by a script. Whoever started it asked for that.
        struct sigaction before {};
        if (::sigaction(sig, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(sig, &sa, &before) == 0)
            watcher->Taken.emplace_back(sig, before);
    }
    return watcher;
}

int RunProgram(platform::Application& app)
{
    if (!CheckDataAccess())
        return 0;
    app.SetTitle(kTitle);
    app.SetHelpFile(kHelpFile);

    // The main window reads the settings and opens the database in its set-up.
    TMainForm window;
    if (app.Terminated())
        return 0;

    const std::unique_ptr<QObject> endSignals = InstallEndSignals(window);
    const std::unique_ptr<QObject> sessionEnd = InstallSessionEnd(window);
    const std::unique_ptr<QObject> displayLoss = InstallDisplayLoss(window);

    window.show();
    if (qEnvironmentVariableIsSet("QLY_QUIT_AFTER_SHOW")) {
        // Used by the start-up test: report the shown window and end as a user's run ends, by
        // closing the window (nothing to ask about right after the start). Quitting the
        // application instead would end the run as one that never closed its window: the next
        // start would take its journal up as a gone run's.
        QTimer::singleShot(0, &app, [&] {
            std::printf("shown=%s visible=%d icon=%d\n", qPrintable(window.windowTitle()), window.isVisible() ? 1 : 0,
                        window.windowIcon().isNull() ? 0 : 1);
            std::fflush(stdout);
            if (!window.close())
                app.quit();
        });
    }
    return app.exec();
}

} // namespace app
