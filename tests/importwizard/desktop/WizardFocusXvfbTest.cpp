// The wizard on a real X server, with openbox as the window manager and without one: the real
// file dialog and the real input box of "Feld hinzufügen", driven by xdotool as a user does -
// a click on "...", the path typed, Return; Return; a click on "Feld hinzufügen", the name typed,
// Return; Return. Each time the wizard goes on (it never closes on a Return that came after a
// dialog) and the mapping stays as it was.
// WizardFocus.UnderOpenbox and WizardFocus.WithoutWindowManager start this program again under
// xvfb-run on the xcb platform; WizardFocusInner does the work.
#include "../WizardTestSupport.h"
#include "DesktopSession.h"
#include "ModalWatch.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>

namespace {

constexpr const char* kInnerVar = "QLY_WIZARD_FOCUS_INNER";
constexpr const char* kWindowManagerVar = "QLY_WIZARD_FOCUS_WM";

using desktoptest::saveScreen;
using desktoptest::waitFor;
using desktoptest::xdo;

bool WindowManagerRuns()
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    p.waitForFinished(5000);
    return p.readAllStandardOutput().contains("window id");
}

class WizardFocusInner : public wiztest::WizardTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside WizardFocus.UnderOpenbox and WizardFocus.WithoutWindowManager, on a virtual X server";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        if (qEnvironmentVariable(kWindowManagerVar) == QLatin1String("openbox")) {
            wm.setProcessChannelMode(QProcess::ForwardedOutputChannel);
            wm.setStandardErrorFile(QProcess::nullDevice());
            wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            ASSERT_TRUE(wm.waitForStarted(5000));
            ASSERT_TRUE(waitFor(WindowManagerRuns, 10000)) << "the window manager did not start";
        }
    }
    void TearDown() override
    {
        if (wm.state() != QProcess::NotRunning) {
            wm.terminate();
            wm.waitForFinished(5000);
        }
    }
    static QString Shot(const char* name)
    {
        return qEnvironmentVariable(kWindowManagerVar, QStringLiteral("nowm")) + QLatin1Char('-') + QLatin1String(name);
    }
    QString FocusName() const
    {
        QWidget* w = form->focusWidget();
        return w ? w->objectName() + QLatin1Char('(') + QLatin1String(w->metaObject()->className()) + QLatin1Char(')')
                 : QStringLiteral("none");
    }
    // A click with the real pointer in the middle of a widget.
    static bool Click(QWidget* w)
    {
        const QPoint at = w->mapToGlobal(w->rect().center());
        return xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    static bool Key(const char* key) { return xdo({"key", "--clearmodifiers", QString::fromLatin1(key)}); }
    // A dialog runs its own event loop inside the click that opened it: once it shows and has
    // the focus, an xdotool of its own types the text while the dialog's loop goes on; then
    // Return, once more when the first one only closed the name field's completion list, as a
    // user would. `shown` runs first (a picture of it).
    // The dialog's loop holds the click until the dialog closes, so every step has a bound: a
    // dialog that never takes the text, a text that never arrives whole, a Return that never
    // closes it or another window in its place is told in answerProblem and closed.
    // The field's text stood unchanged for 20 looks (a second at least): the keys typed have
    // all been taken.
    static bool Settled(const QString& now, QString& last, int& still)
    {
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 20;
    }
    // The file dialog's own doing: it put the name of the file it selected in its folder (the
    // typed file's name) into the field while the keys came, and the rest of them followed. Any
    // other text in the field (one the program wrote, say) is not typed over.
    static bool AppliedSelection(const QString& now, const QString& typed)
    {
        const QString name = QFileInfo(typed).fileName();
        return now != typed && now.startsWith(name) && typed.endsWith(now.mid(name.size()));
    }
    template <typename Dialog>
    void AnswerWhenShown(const QString& text, std::function<void(Dialog*)> shown)
    {
        answered = false;
        answerProblem.clear();
        auto* timer = new QTimer(form.get());
        timer->setInterval(50);
        auto stage = std::make_shared<int>(0);
        auto since = std::make_shared<QElapsedTimer>();
        // The typing: an xdotool of its own; once it has ended and the field holds the file
        // dialog's own selection followed by the rest of the keys (on a loaded machine the dialog
        // can apply its folder's selection to the field while the keys come), the user selects
        // the field's text and types again (at most three times).
        auto typing = std::make_shared<QProcess>();
        auto typings = std::make_shared<int>(0);
        auto lastText = std::make_shared<QString>();
        auto stillTicks = std::make_shared<int>(0);
        auto typeText = [typing, typings, text](bool again) {
            ++*typings;
            if (again)
                xdo({"key", "--clearmodifiers", "ctrl+a"});
            typing->start(QStringLiteral("xdotool"), {"type", "--delay", "15", text});
        };
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        const QString kind = QLatin1String(Dialog::staticMetaObject.className());
        QObject::connect(timer, &QTimer::timeout, [this, timer, text, shown, stage, since, clock, kind, typing, typings,
                                                  typeText, lastText, stillTicks] {
            const auto stop = [timer] {
                timer->stop();
                timer->deleteLater();
            };
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = qobject_cast<Dialog*>(modal);
            const bool late = clock->elapsed() > kAnswerLimitMs;
            if (!dialog) {
                if (*stage > 0) {
                    stop();
                } else if (late) {
                    answerProblem = QStringLiteral("no %1 came within %2 s; the open dialog: %3")
                                        .arg(kind).arg(kAnswerLimitMs / 1000).arg(desktoptest::describeWindow(modal));
                    if (auto* other = qobject_cast<QDialog*>(modal))
                        other->reject();
                    stop();
                }
                return;
            }
            auto* edit = qobject_cast<QLineEdit*>(dialog->focusWidget());
            if (late) {
                if (*stage == 0)
                    answerProblem = QStringLiteral("the %1 did not take the text within %2 s (active: %3, active window: "
                                                   "%4, focus: %5)")
                                        .arg(kind).arg(kAnswerLimitMs / 1000).arg(dialog->isActiveWindow())
                                        .arg(desktoptest::describeWindow(QApplication::activeWindow()), desktoptest::focusOf(dialog));
                else if (*stage == 1)
                    answerProblem = QStringLiteral("the text typed into the %1 (%6 times) did not arrive within %2 s: "
                                                   "its field holds \"%3\", not \"%4\" (focus: %5)")
                                        .arg(kind).arg(kAnswerLimitMs / 1000).arg(edit ? edit->text() : QString(), text,
                                                                                  desktoptest::focusOf(dialog))
                                        .arg(*typings);
                else
                    answerProblem = QStringLiteral("%1 Return(s) did not close the %2 within %3 s (focus: %4)")
                                        .arg(*stage - 2).arg(kind).arg(kAnswerLimitMs / 1000).arg(desktoptest::focusOf(dialog));
                answered = false;
                dialog->reject();
                stop();
                return;
            }
            if (*stage == 0 && dialog->isActiveWindow() && edit) {
                *stage = 1;
                if (shown)
                    shown(dialog);
                typeText(false);
            } else if (*stage == 1 && edit && edit->text() == text) {
                *stage = 2;
                since->start();
            } else if (*stage == 1 && typing->state() == QProcess::NotRunning && *typings < 3
                       && Settled(edit ? edit->text() : QString(), *lastText, *stillTicks)
                       && AppliedSelection(edit ? edit->text() : QString(), text)) {
                std::printf("[typing] the %s's field holds \"%s\" after typing \"%s\": typed again\n", qPrintable(kind),
                            qPrintable(edit ? edit->text() : QString()), qPrintable(text));
                *stillTicks = 0;
                typeText(true);
            } else if (*stage >= 2 && since->elapsed() > 700 * (*stage - 1)) {
                // Return after the text has stood a moment; again a while later when the dialog is still open.
                ++*stage;
                answered = QProcess::startDetached(QStringLiteral("xdotool"), {"key", "--clearmodifiers", "Return"});
            }
        });
        timer->start();
    }
    // A dialog's whole answer, under a loaded machine's slowest first show of the file dialog.
    static constexpr int kAnswerLimitMs = desktoptest::kModalLimitMs;
    QString answerProblem;
    // The program shows no message on this way: one that comes is a failure with its text.
    void WatchForMessages() { messages = std::make_unique<desktoptest::MessageWatch>(QStringLiteral("the wizard")); }
    std::unique_ptr<desktoptest::MessageWatch> messages;
    bool answered = false;
    // The wizard's focus (where the keys go) where the user left it, under a window manager
    // once it has given the wizard back its activation, a moment after the dialog has gone
    // (without one, the keys go to the window under the X focus, activated or not).
    bool SettledOn(const std::function<bool(QWidget*)>& wanted)
    {
        const bool managed = wm.state() != QProcess::NotRunning;
        return waitFor([&] { return (!managed || form->isActiveWindow()) && wanted(form->focusWidget()); }, 10000)
               && (desktoptest::runFor(600), wanted(form->focusWidget()));
    }
    QProcess wm;
};

} // namespace

TEST_F(WizardFocusInner, ReturnAfterTheFileDialogAndFeldHinzufuegenGoesOn)
{
    Store("CSVAssociations", "2\r\n0\r\n1\r\n");
    const QString path = WriteFile("kunden.csv", "Name;Email;Vorname\r\nMeier;meier@x.de;Hans\r\nSchulz;schulz@x.de;Eva\r\n");
    Make();
    form->SetDialogs(nullptr);  // the real file dialog and input box
    WatchForMessages();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get())) << "the wizard was not activated";
    desktoptest::runFor(300);
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(waitFor([&] { return Page() == "TabSheetCSVFiles"; }))
        << "Return did not lead to the file page: " << Page().toStdString();
    auto* fileName = Find<QLineEdit>("EditCSVFilename");
    Find<QComboBox>("BegrenzerComboBox")->setCurrentIndex(2);  // ",": the guess must find ";"

    // "...": the file dialog, the path typed, Return.
    AnswerWhenShown<QFileDialog>(path, [](QFileDialog*) { saveScreen(Shot("wizard-file-dialog.png")); });
    ASSERT_TRUE(Click(Find<QToolButton>("SpeedButtonFilenameDialog")));
    ASSERT_TRUE(waitFor([&] { return !qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }))
        << "the file dialog stayed open";
    ASSERT_TRUE(answered) << (answerProblem.isEmpty() ? QStringLiteral("the file dialog was not answered") : answerProblem)
                                 .toStdString();
    ASSERT_TRUE(waitFor([&] { return fileName->text() == path; }))
        << "the file page's field holds " << fileName->text().toStdString();
    EXPECT_TRUE(SettledOn([&](QWidget* w) { return w == fileName; })) << "the focus is on " << FocusName().toStdString();
    EXPECT_EQ(Find<QComboBox>("BegrenzerComboBox")->currentText(), QStringLiteral(";"));
    saveScreen(Shot("wizard-after-file-dialog.png"));

    // Return: the wizard goes on to the mapping.
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(waitFor([&] { return Page() == "TabSheetCSVAssociations" || !form->isVisible(); }))
        << "Return did not lead to the mapping: " << Page().toStdString();
    ASSERT_TRUE(form->isVisible()) << "Return closed the wizard";
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    const QStringList mapped = Mapping();
    EXPECT_EQ(mapped, QStringList({"2", "0", "1"}));

    // "Feld hinzufügen": the input box, the name typed, Return.
    AnswerWhenShown<QInputDialog>(QStringLiteral("Firma"), [](QInputDialog*) { saveScreen(Shot("wizard-feld-hinzufuegen.png")); });
    ASSERT_TRUE(Click(Button("ButtonAddField")));
    ASSERT_TRUE(waitFor([&] { return !qobject_cast<QInputDialog*>(QApplication::activeModalWidget()); }))
        << "the input box stayed open";
    ASSERT_TRUE(answered) << (answerProblem.isEmpty() ? QStringLiteral("the input box was not answered") : answerProblem)
                                 .toStdString();
    EXPECT_EQ(owner.newColumns, QStringList({"Firma"}));
    EXPECT_TRUE(SettledOn([&](QWidget* w) { return w && form->AssociationBox()->isAncestorOf(w); }))
        << "the focus is on " << FocusName().toStdString();
    EXPECT_EQ(Mapping(), QStringList({"-1", "2", "0", "1"}));
    saveScreen(Shot("wizard-after-feld-hinzufuegen.png"));

    // Return: the overview, the mapping kept; Return runs, Return closes.
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(waitFor([&] { return Page() == "TabSheetOverview" || !form->isVisible(); }))
        << "Return did not lead to the overview: " << Page().toStdString();
    ASSERT_TRUE(form->isVisible()) << "Return closed the wizard";
    EXPECT_EQ(Mapping(), QStringList({"-1", "2", "0", "1"}));
    saveScreen(Shot("wizard-overview.png"));
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(waitFor([&] { return Next()->text() == QStringLiteral("Schließen"); }))
        << "the run did not end; the button reads " << Next()->text().toStdString();
    EXPECT_EQ(owner.rows, QList<QStringList>({{"meier@x.de", "Meier", "Hans", ""}, {"schulz@x.de", "Schulz", "Eva", ""}}));
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(waitFor([&] { return !form->isVisible(); })) << "Return did not close the wizard";
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

namespace {
void RunInner(const char* windowManager)
{
    const QStringList missing = desktoptest::missingTools({"openbox", "xprop"});
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.join(", ").toStdString() << " (scripts/packages.txt lists them)";
    QProcessEnvironment env = desktoptest::desktopEnvironment(kInnerVar);
    env.insert(QString::fromLatin1(kWindowManagerVar), QString::fromLatin1(windowManager));
    const desktoptest::XvfbRun run =
        desktoptest::runUnderXvfb(env, QStringLiteral("WizardFocusInner.*"), 240000, QStringLiteral("1024x600x24"));
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 1 test");
}
} // namespace

TEST(WizardFocus, UnderOpenbox)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    RunInner("openbox");
}

TEST(WizardFocus, WithoutWindowManager)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    RunInner("none");
}
