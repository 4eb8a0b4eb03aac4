#pragma once
// Dialogs that run their own event loop inside the click, key or call that opened them: a test
// answers them from a timer of that loop. Every such answer has a bound, so a dialog that never
// comes, or another window in its place, ends in a failure that names it instead of an exec()
// waiting for a user for ever; a message box nobody expected is a failure with its text.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace desktoptest {

// A window for a failure: its class, its title and, for a message box, its text.
inline QString describeWindow(QWidget* w)
{
    if (!w)
        return QStringLiteral("none");
    QString text = QLatin1String(w->metaObject()->className()) + QStringLiteral(" \"") + w->windowTitle()
                   + QLatin1Char('"');
    if (auto* box = qobject_cast<QMessageBox*>(w))
        text += QStringLiteral(" saying \"") + box->text() + QLatin1Char('"');
    return text;
}

// The widget inside w that has the focus, for a failure.
inline QString focusOf(QWidget* w)
{
    QWidget* focus = w ? w->focusWidget() : nullptr;
    return focus ? QLatin1String(focus->metaObject()->className()) + QLatin1Char(' ') + focus->objectName()
                 : QStringLiteral("none");
}

// How long a test waits for a dialog it answers: a loaded machine's slowest first show, with room.
constexpr int kModalLimitMs = 60000;

// The watches of whenModal still waiting for their dialog. A watch belongs to the test that set
// it: when that test ends, a watch whose dialog never came is a failure of that test naming what
// it waited for, and it is gone with the test (its timer, and the act and ready that may hold the
// test's locals), so it never runs in a later test.
class ModalWatches : public ::testing::EmptyTestEventListener {
public:
    static void Add(QTimer* timer, const QString& what)
    {
        static ModalWatches* self = [] {
            auto* listener = new ModalWatches;
            ::testing::UnitTest::GetInstance()->listeners().Append(listener);
            return listener;
        }();
        self->m_watches.emplace_back(timer, what);
    }

private:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (auto& [timer, what] : std::exchange(m_watches, {}))
            if (timer) {
                if (timer->isActive())
                    ADD_FAILURE() << what.toStdString() << " did not come before the test ended";
                delete timer.data();
            }
    }
    std::vector<std::pair<QPointer<QTimer>, QString>> m_watches;
};

// Runs `act` once a Dialog is the active modal widget and `ready` holds for it, from a timer of
// the event loop that dialog runs (act runs once; the timer is gone before it starts, so act may
// wait and click at will). A message box in its place is a failure with its text and is closed;
// when no such Dialog came within limitMs, the failure names `what` and the window that was open,
// and the open modal dialog is rejected so the exec() that holds the test returns. The watch ends
// with the test at the latest (ModalWatches).
template <typename Dialog>
void whenModal(const QString& what, std::function<void(Dialog*)> act, std::function<bool(Dialog*)> ready = {},
               int limitMs = kModalLimitMs)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    ModalWatches::Add(timer, what);
    timer->setInterval(20);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, what, act, ready, limitMs] {
        const auto stop = [timer] {
            timer->stop();
            timer->deleteLater();
        };
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<Dialog*>(modal);
        if (dialog && (!ready || ready(dialog))) {
            stop();
            act(dialog);
            return;
        }
        if (!dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                ADD_FAILURE() << "while waiting for " << what.toStdString()
                              << ", a message came: " << describeWindow(box).toStdString();
                box->reject();
                return;
            }
        }
        if (clock->elapsed() > limitMs) {
            ADD_FAILURE() << what.toStdString() << " did not come within " << limitMs / 1000
                          << " s; the open dialog: " << describeWindow(modal).toStdString()
                          << ", the active window: " << describeWindow(QApplication::activeWindow()).toStdString()
                          << " (focus: " << focusOf(modal).toStdString() << ")";
            if (auto* open = qobject_cast<QDialog*>(modal))
                open->reject();
            stop();
        }
    });
    timer->start();
}

// While it lives, every message box that shows is a failure with its text and is closed: where
// the program shows none on the way a test goes, one that came would wait for a user without end
// inside the key or click that brought it.
class MessageWatch {
public:
    explicit MessageWatch(QString who = QStringLiteral("the program")) : who_(std::move(who))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) {
                    ADD_FAILURE() << who_.toStdString() << " showed a message: " << describeWindow(box).toStdString();
                    box->reject();
                }
            }
        });
        timer_.start(100);
    }

private:
    QString who_;
    QTimer timer_;
};

} // namespace desktoptest
