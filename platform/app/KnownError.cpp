/*
 * Turns a caught exception into either a German text for the user or a hand-off to the exception
 * handler. KnownErrorText rethrows the exception_ptr to look at what it holds, and
 * RethrowWithAction and RunGuarded both build on that answer. ShowKnownError shows one modal box
 * at a time through g_knownErrorOpen, which a scope object clears however exec() ends.
 */
#include "KnownError.h"
#include "Application.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcError, "qly.error", QtWarningMsg)

bool g_knownErrorOpen = false;

} // namespace

QString DefaultActionText() { return QStringLiteral("Die Aktion konnte nicht ausgeführt werden."); }

// what() joins message and detail on one line: message "A" with detail "B" gives "A (B)", while
// Text() gives "A", a blank line, then "(B)"; an empty detail leaves the message alone.
EKnownError::EKnownError(const QString& message, const QString& detail)
    : std::runtime_error((detail.isEmpty() ? message : message + QStringLiteral(" (") + detail + QLatin1Char(')'))
                             .toStdString()),
      m_message(message), m_detail(detail)
{
}

EKnownError::EKnownError(const QString& message, const QString& detail, const QString& what)
    : std::runtime_error(what.toStdString()), m_message(message), m_detail(detail)
{
}

EKnownError::~EKnownError() = default;

// A plain known failure names its own action, so `action` is ignored here; a subclass that
// overrides this puts the action in front.
QString EKnownError::KnownText(const QString&) const { return Text(); }

QString EKnownError::Text() const
{
    return m_detail.isEmpty() ? m_message : m_message + QStringLiteral("\n\n(") + m_detail + QLatin1Char(')');
}

QString KnownErrorText(std::exception_ptr error, const QString& action)
{
    if (!error)
        return QString();
    try {
        // Rethrowing is the only way to test an exception_ptr's type; the catch-all makes any
        // other type, std or not, give an empty text.
        std::rethrow_exception(error);
    } catch (const EKnownError& e) {
        return e.IsKnown() ? e.KnownText(action) : QString();
    } catch (...) {
        return QString();
    }
}

void RethrowWithAction(const QString& action)
{
    const std::exception_ptr error = std::current_exception();
    const QString known = KnownErrorText(error, action);
    // The object being handled is raised again unchanged, so outer handlers still see its own
    // type.
    if (known.isEmpty())
        std::rethrow_exception(error);
    // The new error keeps the whole text as its message with no detail, and its KnownText ignores
    // any later action, so an outer boundary does not put a second lead sentence in front.
    throw EKnownError(known);
}

bool KnownErrorOpen() { return g_knownErrorOpen; }

void ShowKnownError(const QString& text)
{
    // With no application object there is no box to show, so the text goes to the log.
    if (!QCoreApplication::instance()) {
        qCWarning(lcError).noquote() << text;
        return;
    }
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // Queued to the application object, so the box is built in the thread that owns it; the
        // lambda holds its own copy of the text.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [text] { ShowKnownError(text); }, Qt::QueuedConnection);
        return;
    }
    // A second failure met while the user reads the first (the events of the box's loop run on)
    // is the same cause seen again by another action: it is logged, not stacked on the first.
    if (g_knownErrorOpen || BusyQuestionOpen()) {
        qCInfo(lcError).noquote() << "Not shown, a message is open:" << text;
        return;
    }
    g_knownErrorOpen = true;
    // The flag falls back in a destructor, so it is cleared even when exec() raises.
    struct Closed {
        ~Closed() { g_knownErrorOpen = false; }
    } closed;
    Application* app = Application::Instance();
    const QString title = app && !app->Title().isEmpty() ? app->Title() : QApplication::applicationName();
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("KnownError"));
    // The text comes from files, the database and peers: shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    // The box's parent is null when no window is active; with quitting on the last window switched
    // off, closing it cannot end the application, and the setting is put back afterwards.
    QApplication::setQuitOnLastWindowClosed(false);
    box.exec();
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
}

bool RunGuarded(const std::function<void()>& work, const QString& action)
{
    try {
        work();
        return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString known = KnownErrorText(error, action);
        if (!known.isEmpty())
            ShowKnownError(known);
        else
            HandleException(error);
        // Whether shown or handed on, the failure ends here with false, so the caller can stop or
        // go on with its next item.
        return false;
    }
}

} // namespace platform
