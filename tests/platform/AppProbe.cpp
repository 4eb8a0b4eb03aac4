// Runs the application object in one scenario (argv[1]) and prints what happened, one
// "key=value" per line, for ApplicationTest.cpp.
#include "platform/app/Application.h"
#include "platform/app/KnownError.h"
#include "platform/db/Connection.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

using platform::Application;

namespace {
QStringList g_log;
void CollectLog(QtMsgType, const QMessageLogContext&, const QString& msg) { g_log << msg; }
void Out(const QString& key, const QString& value) { std::printf("%s=%s\n", qPrintable(key), qPrintable(value)); }
void Out(const QString& key, int value) { Out(key, QString::number(value)); }
} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(CollectLog);
    Application app(argc, argv);
    app.SetTitle(QStringLiteral("Quillory"));
    const QString scenario = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    QStringList handled;
    int alive = 0;

    if (scenario == QLatin1String("slot")) {
        // A slot throws; the loop goes on and serves the next timer.
        app.OnException = [&](std::exception_ptr e) { handled << Application::ExceptionMessage(e); };
        QTimer::singleShot(0, &app, [] { throw std::runtime_error("Fehler im Slot: äö"); });
        QTimer::singleShot(20, &app, [&] { ++alive; app.quit(); });
        Out("exec", app.exec());
    } else if (scenario == QLatin1String("reentry")) {
        // While the handler is busy (its own event loop runs), a second exception is logged only.
        app.OnException = [&](std::exception_ptr e) {
            handled << Application::ExceptionMessage(e);
            QEventLoop inner;
            QTimer::singleShot(0, &app, [] { throw std::runtime_error("second"); });
            QTimer::singleShot(50, &inner, &QEventLoop::quit);
            inner.exec();
        };
        QTimer::singleShot(0, &app, [] { throw std::runtime_error("first"); });
        QTimer::singleShot(200, &app, [&] { ++alive; app.quit(); });
        Out("exec", app.exec());
    } else if (scenario == QLatin1String("reentry-replaced")) {
        // A handler that took the place of the program's own (as the exception reporter does)
        // gets the second exception too, raised while it handles the first.
        static QStringList* seen = &handled;
        Application::HandleExceptionSlot = [](Application& a, std::exception_ptr e) {
            *seen << Application::ExceptionMessage(e);
            if (seen->size() > 1)
                return;
            QEventLoop inner;
            QTimer::singleShot(0, &a, [] { throw std::runtime_error("second"); });
            QTimer::singleShot(50, &inner, &QEventLoop::quit);
            inner.exec();
        };
        QTimer::singleShot(0, &app, [] { throw std::runtime_error("first"); });
        QTimer::singleShot(200, &app, [&] { ++alive; app.quit(); });
        Out("exec", app.exec());
    } else if (scenario == QLatin1String("box")) {
        // The default handler: a message box with the title; an exception raised while it is
        // open does not open a second box.
        int boxes = 0;
        auto openBox = [] () -> QMessageBox* {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    return box;
            return nullptr;
        };
        QTimer poll;
        int step = 0;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            QMessageBox* box = openBox();
            if (step == 0 && box) {
                ++boxes;
                ++step;
                Out("boxTitle", box->windowTitle());
                Out("boxText", box->text());
                throw std::runtime_error("while open");
            }
            if (step == 1) { // the second exception has been dealt with: still the one box?
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                        ++boxes;
                ++step;
                if (box)
                    box->accept();
                return;
            }
            if (step == 2 && !box) {
                poll.stop();
                QTimer::singleShot(0, &app, [&] { ++alive; app.quit(); });
            }
        });
        poll.start(10);
        QTimer::singleShot(0, &app, [] { throw std::runtime_error("Verbindung fehlgeschlagen"); });
        Out("exec", app.exec());
        Out("boxesSeen", boxes);
    } else if (scenario == QLatin1String("thread")) {
        // An exception in another thread's event loop is handled in the main thread.
        QThread worker;
        QObject target;
        target.moveToThread(&worker);
        worker.start();
        app.OnException = [&](std::exception_ptr e) {
            handled << Application::ExceptionMessage(e)
                           + (QThread::currentThread() == app.thread() ? QStringLiteral("@main") : QStringLiteral("@other"));
        };
        QMetaObject::invokeMethod(&target, [] { throw std::runtime_error("worker"); }, Qt::QueuedConnection);
        QTimer::singleShot(200, &app, [&] { ++alive; app.quit(); });
        Out("exec", app.exec());
        worker.quit();
        worker.wait();
    } else if (scenario == QLatin1String("known")) {
        // Failures the program knows, raised by a real key in a window: each is told once in a
        // German box, none reaches the exception handler; what the program does not know does.
        app.OnException = [&](std::exception_ptr e) { handled << Application::ExceptionMessage(e); };
        struct Field : QLineEdit {
            int code = 13; // SQLITE_FULL
            void keyPressEvent(QKeyEvent* e) override
            {
                if (e->key() == Qt::Key_Up)
                    throw db::EDatabaseError(QStringLiteral("database or disk is full"), code);
                if (e->key() == Qt::Key_Down)
                    throw platform::EKnownError(QStringLiteral("Die Datei „a.csv“ ist keine gewöhnliche Datei."),
                                                QStringLiteral("Is a directory"));
                if (e->key() == Qt::Key_F2)
                    throw db::EDatabaseError(QStringLiteral("no such table: RL9"), 1);
                QLineEdit::keyPressEvent(e);
            }
        } field;
        field.show();
        QStringList texts;
        int boxesAtOnce = 0;
        auto boxes = [] {
            QList<QMessageBox*> open;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    open << box;
            return open;
        };
        // Each step presses a key on the field, or, while a box is open, a second key on the field
        // (not stacked) and Return on the box.
        const QList<int> keys{Qt::Key_Up, Qt::Key_Down, Qt::Key_F2};
        int step = 0;
        bool secondPressed = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            const auto open = boxes();
            boxesAtOnce = std::max(boxesAtOnce, int(open.size()));
            if (!open.isEmpty()) {
                if (!secondPressed) {
                    secondPressed = true;
                    QTest::keyClick(&field, Qt::Key_Up);
                    return;
                }
                texts << open.first()->objectName() + QLatin1Char(':') + open.first()->text();
                QTest::keyClick(open.first(), Qt::Key_Return);
                return;
            }
            if (step < keys.size()) {
                secondPressed = false;
                // From a timer of its own: the box's loop runs inside this key's delivery, and a
                // timer is not fired again while its own slot runs.
                const int key = keys[step++];
                QTimer::singleShot(0, &field, [&field, key] { QTest::keyClick(&field, Qt::Key(key)); });
                return;
            }
            poll.stop();
            ++alive;
            app.quit();
        });
        poll.start(20);
        QTimer::singleShot(15000, &app, [&] { app.exit(4); });
        Out("exec", app.exec());
        Out("texts", texts.join(QLatin1Char('|')).replace(QLatin1Char('\n'), QLatin1String("\\n")));
        Out("boxesAtOnce", boxesAtOnce);
    } else if (scenario == QLatin1String("knownThread")) {
        // A known failure of another thread is shown by the main thread.
        app.OnException = [&](std::exception_ptr e) { handled << Application::ExceptionMessage(e); };
        QThread* worker = QThread::create([] {
            platform::RunGuarded([] { throw db::EDatabaseError(QStringLiteral("disk I/O error"), 10); },
                                 QStringLiteral("Die Liste wurde nicht gespeichert."));
        });
        QString text;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    text = box->text();
                    box->accept();
                    poll.stop();
                    ++alive;
                    QTimer::singleShot(0, &app, &QCoreApplication::quit);
                }
        });
        poll.start(20);
        worker->start();
        QTimer::singleShot(10000, &app, [&] { app.exit(4); });
        Out("exec", app.exec());
        worker->wait();
        delete worker;
        Out("text", QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n")));
    } else if (scenario == QLatin1String("busyClick")) {
        // A click whose handler meets a busy database: "Wiederholen" runs the click again (the
        // button's release, delivered once, is no click any more). A handler that disabled its
        // button before the database refused is told, not asked: its click cannot be repeated.
        app.OnException = [&](std::exception_ptr e) { handled << Application::ExceptionMessage(e); };
        int asked = 0;
        app.AskRetryBusy = [&](const QString&) {
            ++asked;
            return true;
        };
        QPushButton button(QStringLiteral("Speichern"));
        QPushButton disabling(QStringLiteral("Fertigstellen"));
        int clicks = 0, disablingClicks = 0;
        QObject::connect(&button, &QPushButton::clicked, [&] {
            if (++clicks == 1)
                throw db::EDatabaseError(QStringLiteral("database is locked"), 5);
        });
        QObject::connect(&disabling, &QPushButton::clicked, [&] {
            ++disablingClicks;
            disabling.setEnabled(false);
            throw db::EDatabaseError(QStringLiteral("database is locked"), 5);
        });
        button.show();
        disabling.show();
        QString known;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    known += box->objectName() + QLatin1Char(':') + box->text();
                    box->accept();
                }
        });
        poll.start(20);
        QTimer::singleShot(0, &app, [&] {
            QTest::mouseClick(&button, Qt::LeftButton);
            Out("clicks", clicks);
            Out("asked", asked);
            QTest::mouseClick(&disabling, Qt::LeftButton);
            Out("disablingClicks", disablingClicks);
            Out("askedAfterDisabling", asked);
            QTimer::singleShot(300, &app, [&] { ++alive; app.quit(); });
        });
        Out("exec", app.exec());
        Out("known", QString(known).replace(QLatin1Char('\n'), QLatin1String("\\n")));
    } else if (scenario == QLatin1String("terminate")) {
        app.Terminate();
        QTimer::singleShot(5000, &app, [&] { ++alive; app.exit(3); });
        Out("exec", app.exec());
        Out("terminated", app.Terminated() ? 1 : 0);
    } else {
        return 2;
    }
    Out("handled", handled.join(QLatin1Char('|')));
    Out("alive", alive);
    Out("log", g_log.join(QLatin1Char('|')));
    return 0;
}
