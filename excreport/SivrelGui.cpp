#include "excreport/SivrelGui.h"
#include "excreport/SivrelDialog.h"
#include "excreport/SivrelExcept.h"
#include "excreport/SivrelListeners.h"
#include "excreport/SivrelLook.h"
#include "excreport/SivrelReport.h"
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace excreport {

namespace {

constexpr const char* HelperVariable = "QLY_SIVREL_HELPER";

// The top-level widget an input event's target belongs to. Qt hands mouse and key input to the
// window object (a QWindow) first and only then to the widget under the pointer or with the
// focus: both count.
QWidget* TopLevelOf(QObject* target)
{
    if (auto* widget = qobject_cast<QWidget*>(target))
        return widget->window();
    if (auto* window = qobject_cast<QWindow*>(target)) {
        for (QWindow* w = window; w; w = w->parent())
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == w)
                    return top;
    }
    return nullptr;
}

// While a GUI thread waits for a report: mouse-button, key and drop input is dropped with a beep,
// except for the reporter's own windows (and their popups) and a modal window the program opened
// above them meanwhile (a box from a timer or a queued call that runs in a report dialog's event
// loop): the report dialog can return only after it. The windows that were open when the wait
// began stay blocked, also when one of them is the modal window on top (the program's own box
// while its window thread waits for the report).
class InputBlocker : public QObject {
public:
    InputBlocker()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                m_open.push_back(top);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            RaiseAboveReport(watched);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            break;
        default:
            return false;
        }
        if (LetThrough(watched))
            return false;
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress || event->type() == QEvent::Drop)
            QApplication::beep();
        return true;
    }

private:
    // A modal window the program opens meanwhile goes where the user can reach it: above the
    // report's windows, which stay on top of the others (a window manager would keep it under
    // them, where only its keys reach it). Once it is shown, as a window manager takes it.
    void RaiseAboveReport(QObject* watched)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow() || !widget->isModal() || widget->property("sivrelReporterWindow").toBool()
            || std::find(m_open.begin(), m_open.end(), widget) != m_open.end())
            return;
        QTimer::singleShot(0, widget, [widget] {
            if (!widget->isVisible())
                return;
            if (QWindow* window = widget->windowHandle())
                window->setFlags(window->flags() | Qt::WindowStaysOnTopHint);
            widget->raise();
            widget->activateWindow();
        });
    }

    // The target's window, or the window a popup of it (a menu, a list of a combo box) belongs to,
    // is a reporter window or a modal window opened since the wait began that is now on top.
    bool LetThrough(QObject* target) const
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && std::find(m_open.begin(), m_open.end(), modal) != m_open.end())
            modal = nullptr;
        for (QWidget* top = TopLevelOf(target); top; top = top->parentWidget() ? top->parentWidget()->window() : nullptr) {
            if (top->property("sivrelReporterWindow").toBool() || top == modal)
                return true;
        }
        return false;
    }

    std::vector<QPointer<QWidget>> m_open;
};

bool AutoAnswer()
{
    return qEnvironmentVariableIsSet("QLY_SIVREL_AUTOANSWER");
}

bool CalledOnGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool DisplayExists()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
           || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

void ShowBox(const QString& caption, const QString& text, bool helper)
{
    if (AutoAnswer()) {
        const QByteArray line = (helper ? "[box from helper] " : "[box] ") + caption.toUtf8() + '|' + text.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setProperty("sivrelReporterWindow", true);
    SivrelTakeOnlyFreshKeys(&box);
    const TSivrelWindowOpen open;
    box.exec();
}

// The step's data for the helper: two texts, each as a 32-bit length and UTF-8 bytes.
QByteArray Pack(const QString& a, const QString& b)
{
    QByteArray out;
    for (const QString& s : {a, b}) {
        const QByteArray bytes = s.toUtf8();
        const uint32_t n = uint32_t(bytes.size());
        out.append(reinterpret_cast<const char*>(&n), 4);
        out.append(bytes);
    }
    return out;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The helper's window lives no longer than the program that started it: its input pipe ends
// when that program has ended.
void EndWithTheProgram()
{
    auto* watch = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(watch, &QSocketNotifier::activated, [] {
        char byte;
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n <= 0)
            std::_Exit(3);
    });
}

bool Unpack(const QByteArray& data, QString& a, QString& b)
{
    qsizetype at = 0;
    for (QString* s : {&a, &b}) {
        if (at + 4 > data.size())
            return false;
        uint32_t n = 0;
        std::memcpy(&n, data.constData() + at, 4);
        at += 4;
        if (n > uint32_t(data.size() - at))
            return false;
        *s = QString::fromUtf8(data.constData() + at, qsizetype(n));
        at += n;
    }
    return true;
}

} // namespace

namespace {

// Starts this program again in helper mode for the step; its input is a pipe whose write end
// comes back in input. Detached: in a session of its own, with statusFd as its descriptor 3.
pid_t SpawnHelper(const char* kind, int& input, bool detached = false, int statusFd = -1)
{
    int pipeFds[2];
    if (!DisplayExists() || pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    if (statusFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, statusFd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (detached)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, HelperVariable, std::strlen(HelperVariable)) != 0)
            env.emplace_back(*e);
    env.push_back(QByteArray(HelperVariable) + '=' + kind);
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "quillory-report-helper";
    char* argv[] = {name, nullptr};
    pid_t child = 0;
    const int error = posix_spawn(&child, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[0]);
    if (error != 0) {
        ::close(pipeFds[1]);
        return -1;
    }
    input = pipeFds[1];
    return child;
}

// The data with its length first.
bool SendData(int fd, const QByteArray& data)
{
    const uint32_t length = uint32_t(data.size());
    return WriteAll(fd, &length, sizeof length) && WriteAll(fd, data.constData(), size_t(data.size()));
}

int WaitForChild(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool XDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY");
}

// The keeper of a copied text: owns the clipboard until another program takes it. Writes "1" to
// descriptor 3 once it owns it, "0" when it cannot.
int KeepClipboard(int argc, char** argv, const QByteArray& data)
{
    // Detach from the program that started it, which waits only for this first process.
    const pid_t keeper = fork();
    if (keeper < 0)
        return 1;
    if (keeper > 0)
        return 0;
    const auto report = [](bool owned) {
        const char answer = owned ? '1' : '0';
        WriteAll(3, &answer, 1);
        ::close(3);
    };
    // Only an X display lets a process own the clipboard without the keyboard focus.
    if (XDisplay())
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QString::fromUtf8(data));
    if (AutoAnswer()) {
        const QByteArray line = "[clipboard from helper] " + clipboard->text().toUtf8().left(40) + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    const bool owned = QGuiApplication::platformName() == QLatin1String("xcb") && clipboard->ownsClipboard();
    report(owned);
    if (!owned || AutoAnswer())
        return owned ? 0 : 1;
    QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard, &app](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            app.quit();
    });
    return app.exec();
}

} // namespace

// Starts this program again in helper mode, hands it the step's data and waits for it.
int SivrelRunInHelper(const char* kind, const QByteArray& data)
{
    int input = -1;
    const pid_t child = SpawnHelper(kind, input);
    if (child < 0)
        return -1;
    // The pipe stays open while the helper runs: when this process ends, the helper sees its
    // input end and closes its window.
    const bool written = SendData(input, data);
    int status = 0;
    {
        const TSivrelWindowOpen open;
        status = WaitForChild(child);
    }
    ::close(input);
    return written && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SivrelClipboardOutlivesProgram()
{
    return XDisplay();
}

bool SivrelKeepOnClipboard(const QString& text)
{
    if (!XDisplay() && !AutoAnswer())
        return false;
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0)
        return false;
    int input = -1;
    const pid_t child = SpawnHelper("clipboard", input, true, status[1]);
    ::close(status[1]);
    if (child < 0) {
        ::close(status[0]);
        return false;
    }
    SendData(input, text.toUtf8());
    ::close(input);
    WaitForChild(child);
    // The keeper answers once it owns the clipboard (or cannot); a keeper that hangs is not
    // waited for long.
    char answer = 0;
    pollfd wait{status[0], POLLIN, 0};
    if (poll(&wait, 1, 10000) > 0)
        ReadAll(status[0], &answer, 1);
    ::close(status[0]);
    return answer == '1' || AutoAnswer();
}

namespace {
thread_local bool t_servingStep = false;
} // namespace

bool SivrelServingReportStep()
{
    return t_servingStep;
}

QObject* SivrelGuiThreadAnchor()
{
    static std::atomic<QObject*> anchor{nullptr};
    static std::mutex making;
    if (QObject* made = anchor.load())
        return made;
    std::lock_guard guard(making);
    if (QObject* made = anchor.load())
        return made;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    auto* made = new QObject;
    if (made->thread() != app->thread())
        made->moveToThread(app->thread());
    anchor.store(made);
    return made;
}

TSivrelBlockedInput::TSivrelBlockedInput(bool gui)
{
    if (gui) {
        m_blocker = std::make_unique<InputBlocker>();
        QCoreApplication::instance()->installEventFilter(m_blocker.get());
    }
}

TSivrelBlockedInput::~TSivrelBlockedInput()
{
    if (!m_blocker)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(m_blocker.get());
}

TSivrelGuiRun SivrelRunOnGuiThread(const std::function<void()>& step)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app))
        return TSivrelGuiRun::Held;
    if (CalledOnGuiThread()) {
        step();
        return TSivrelGuiRun::Done;
    }
    if (SivrelReport().Params.GuiThreadHeld)
        return TSivrelGuiRun::Held;
    const pid_t gui = SivrelMainThreadId();
    if (SivrelThreadHeld(gui))
        return TSivrelGuiRun::Lost;
    // The GUI thread waits for this report: it serves the listener slot.
    if (SivrelPublishedRecord() && SivrelWaitingThread() == gui)
        return RunInFaultingThread(step) ? TSivrelGuiRun::Done : TSivrelGuiRun::Lost;
    struct Shared {
        std::mutex lock;
        bool started = false, done = false, dropped = false;
    };
    auto shared = std::make_shared<Shared>();
    QMetaObject::invokeMethod(app, [shared, &step] {
        {
            std::lock_guard guard(shared->lock);
            if (shared->dropped)
                return;
            shared->started = true;
        }
        {
            const bool serving = t_servingStep;
            t_servingStep = true;
            const auto restore = qScopeGuard([serving] { t_servingStep = serving; });
            // Input typed at a window of the step that the thread has not got to when the window
            // closes is the window's, not the program's.
            TSivrelBlockedInput blocked(true);
            step();
        }
        std::lock_guard guard(shared->lock);
        shared->done = true;
    }, Qt::QueuedConnection);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        {
            std::lock_guard guard(shared->lock);
            if (shared->done)
                return TSivrelGuiRun::Done;
            if (!shared->started && (SivrelThreadHeld(gui) || waited.elapsed() >= 2000)) {
                shared->dropped = true;
                return SivrelThreadHeld(gui) ? TSivrelGuiRun::Lost : TSivrelGuiRun::Busy;
            }
            if (shared->started && SivrelThreadHeld(gui))
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The GUI thread was caught by a fatal signal inside the step: it never comes back.
    SivrelStrandReport();
}

void SivrelMessageBox(const QString& caption, const QString& text)
{
    const TSivrelGuiRun shown = SivrelRunOnGuiThread([&] { ShowBox(caption, text, false); });
    if (shown == TSivrelGuiRun::Held || shown == TSivrelGuiRun::Busy)
        SivrelRunInHelper("box", Pack(caption, text));
}

bool SivrelHelperRequested()
{
    return qEnvironmentVariableIsSet(HelperVariable);
}

int SivrelRunHelper(int argc, char** argv)
{
    uint32_t length = 0;
    if (!ReadAll(STDIN_FILENO, &length, sizeof length) || length > 256u * 1024 * 1024)
        return 2;
    QByteArray data(qsizetype(length), Qt::Uninitialized);
    if (!ReadAll(STDIN_FILENO, data.data(), length))
        return 2;
    if (qgetenv(HelperVariable) == "clipboard")
        return KeepClipboard(argc, argv, data);
    if (qgetenv(HelperVariable) == "dialog") {
        QApplication app(argc, argv);
        EndWithTheProgram();
        return RunDialogStep(data);
    }
    QString caption, text;
    if (qgetenv(HelperVariable) != "box" || !Unpack(data, caption, text))
        return 2;
    QApplication app(argc, argv);
    EndWithTheProgram();
    ShowBox(caption, text, true);
    return 0;
}

} // namespace excreport
