#include "Application.h"
#include "EventGuard.h"
#include "KnownError.h"
#include "platform/db/Connection.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QThread>
#include <QtDebug>

namespace platform {

namespace {

void OwnHandleException(Application& app, std::exception_ptr error)
{
    if (app.OnException)
        app.OnException(error);
    else
        app.ShowException(error);
}

void OwnShowException(Application& app, std::exception_ptr error)
{
    const QString title = app.Title().isEmpty() ? QApplication::applicationName() : app.Title();
    QMessageBox box(QMessageBox::Critical, title, Application::ExceptionMessage(error), QMessageBox::Ok,
                    QApplication::activeWindow());
    // Closing the box must not end the program when no other window is open yet.
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    box.exec();
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
}

} // namespace

Application::ExceptionRoutine Application::HandleExceptionSlot = &OwnHandleException;
Application::ExceptionRoutine Application::ShowExceptionSlot = &OwnShowException;

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

Application::~Application() = default;

Application* Application::Instance()
{
    return qobject_cast<Application*>(QCoreApplication::instance());
}

QString Application::ExceptionMessage(std::exception_ptr error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

namespace {

bool OwnAskRetryBusy(Application* app, const QString& message)
{
    const QString title = !app || app->Title().isEmpty() ? QApplication::applicationName() : app->Title();
    QMessageBox box(QMessageBox::Warning, title,
                    db::BusyText() + QStringLiteral(" Die Aktion konnte deshalb nicht ausgeführt werden.\n\n(")
                        + message + QLatin1Char(')'),
                    QMessageBox::Retry | QMessageBox::Cancel, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("DatabaseBusy"));
    box.button(QMessageBox::Retry)->setText(QStringLiteral("Wiederholen"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    const int answer = box.exec();
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
    return answer == QMessageBox::Retry;
}

} // namespace

bool Application::notify(QObject* receiver, QEvent* event)
{
    // The boundary of the program's own windows; components that guard their own entry
    // (EventGuard.h) handle their failures the same way before they get here.
    return GuardEvent(receiver, event, [&] { return QApplication::notify(receiver, event); });
}

void Application::HandleException(std::exception_ptr error)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, error] { HandleException(error); }, Qt::QueuedConnection);
        return;
    }
    if (m_handling) {
        // An exception raised while another one is handled (by a window of that one): a handler
        // that took the place of the program's own (the exception reporter) gets it as well and
        // keeps it for after the first; the program's own would stack box on box.
        if (HandleExceptionSlot != &OwnHandleException && KnownErrorText(error).isEmpty()) {
            try {
                HandleExceptionSlot(*this, error);
            } catch (...) {
            }
            return;
        }
        qWarning().noquote() << QStringLiteral("Exception while another one is being handled: %1")
                                    .arg(ExceptionMessage(error));
        return;
    }
    // A failure the program knows is told in German; the exception handler (and with it the
    // exception reporter) is for faults of the program.
    const QString known = KnownErrorText(error);
    if (!known.isEmpty()) {
        ShowKnownError(known);
        return;
    }
    m_handling = true;
    try {
        HandleExceptionSlot(*this, error);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("Exception in the exception handler: %1")
                                    .arg(ExceptionMessage(std::current_exception()));
    }
    m_handling = false;
}

void Application::ShowException(std::exception_ptr error)
{
    ShowExceptionSlot(*this, error);
}

void Application::Terminate()
{
    m_terminated = true;
    quit();
    // quit() does nothing while no loop runs: the queued call ends the loop that starts next.
    QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection);
}

namespace {
bool g_busyQuestionOpen = false;
}

bool BusyQuestionOpen() { return g_busyQuestionOpen; }

bool AskRetryBusy(const QString& message)
{
    // One question at a time: the events its loop delivers may meet the busy database again
    // (the grid's key and then its focus leaving post the same edit); they are not asked about
    // a second time.
    if (g_busyQuestionOpen)
        return false;
    g_busyQuestionOpen = true;
    struct Closed {
        ~Closed() { g_busyQuestionOpen = false; }
    } closed;
    Application* app = Application::Instance();
    if (app && app->AskRetryBusy)
        return app->AskRetryBusy(message);
    return OwnAskRetryBusy(app, message);
}

void HandleException(std::exception_ptr error)
{
    if (Application* app = Application::Instance()) {
        app->HandleException(error);
        return;
    }
    const QString known = KnownErrorText(error);
    auto* gui = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!gui || QThread::currentThread() != gui->thread()) {
        qCritical().noquote() << QStringLiteral("Unhandled exception: %1")
                                     .arg(known.isEmpty() ? Application::ExceptionMessage(error) : known);
        return;
    }
    if (!known.isEmpty()) {
        ShowKnownError(known);
        return;
    }
    // Another program's application: its user is shown the fault, one box at a time.
    static bool showing = false;
    qCritical().noquote() << QStringLiteral("Unhandled exception: %1").arg(Application::ExceptionMessage(error));
    if (showing)
        return;
    showing = true;
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), Application::ExceptionMessage(error),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("UnhandledError"));
    box.setTextFormat(Qt::PlainText);
    const bool quitOnClose = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    box.exec();
    QApplication::setQuitOnLastWindowClosed(quitOnClose);
    showing = false;
}

} // namespace platform
