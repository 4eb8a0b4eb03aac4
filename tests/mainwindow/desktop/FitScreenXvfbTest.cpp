// The main window and the import wizard on a small screen (1024 x 600) under openbox, at the
// desktop font sizes a user chooses (12 and 14 points) and with a dark colour scheme: the window
// stands within the screen, and on every page every control is reached by Tab (xdotool's keys)
// and then stands whole on the screen, scrolled into view where the page is larger than the room;
// every control the Tab chain does not take (the editor's tool bar) can be scrolled into view
// whole. Pictures of every page: <scheme>-<points>-<page>.png in QLY_SCREENSHOT_DIR.
// FitScreen.* start this program again under xvfb-run on the xcb platform; FitScreenInner does
// the work. The cases drawn and those left out are named in README.md beside this file.
#include "app/MainForm.h"
#include "controls/shell/OrvFileList.h"
#include "DesktopSession.h"
#include "ModalWatch.h"
#include "importwizard/ImportWizardForm.h"
#include "mailing/MailingLog.h"
#include "platform/grid/GridColors.h"
#include "recipients/views/RecipientsGrid.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QSet>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

constexpr const char* kInnerVar = "QLY_FIT_SCREEN_INNER";
constexpr const char* kPointsVar = "QLY_FIT_SCREEN_POINTS";
constexpr const char* kSchemeVar = "QLY_FIT_SCREEN_SCHEME";

using desktoptest::waitFor;
using desktoptest::xdo;

bool WindowManagerRuns()
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    p.waitForFinished(5000);
    return p.readAllStandardOutput().contains("window id");
}

// What the window system and the window manager say of a window that was not shown: for the
// message of a test that waited in vain.
std::string WindowReport(QWidget* w, const QProcess& wm)
{
    QString text = QStringLiteral("window manager %1; Qt: visible %2, exposed %3, geometry %4,%5 %6x%7\n")
                       .arg(wm.state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("ended (exit %1)").arg(wm.exitCode()))
                       .arg(w->isVisible())
                       .arg(w->windowHandle() && w->windowHandle()->isExposed())
                       .arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height());
    for (const QStringList& args : {QStringList{QStringLiteral("xwininfo"), QStringLiteral("-id"), QString::number(w->winId())},
                                    QStringList{QStringLiteral("xprop"), QStringLiteral("-id"), QString::number(w->winId()),
                                                QStringLiteral("WM_STATE"), QStringLiteral("_NET_WM_STATE")},
                                    QStringList{QStringLiteral("xprop"), QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")}}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(args.first(), args.mid(1));
        p.waitForFinished(10000);
        text += QStringLiteral("$ ") + args.join(u' ') + QStringLiteral("\n") + QString::fromLocal8Bit(p.readAll());
    }
    return text.toStdString();
}

QPalette DarkScheme()
{
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Button})
        dark.setColor(role, QColor(53, 53, 53));
    dark.setColor(QPalette::Base, QColor(61, 61, 61));
    dark.setColor(QPalette::AlternateBase, QColor(70, 70, 70));
    dark.setColor(QPalette::Midlight, QColor(70, 70, 70));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText, QPalette::BrightText})
        dark.setColor(role, QColor(235, 235, 235));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::ToolTipBase, QColor(53, 53, 53));
    dark.setColor(QPalette::ToolTipText, Qt::white);
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(140, 140, 140));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(140, 140, 140));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(140, 140, 140));
    return dark;
}

QString Name(const QWidget* w)
{
    if (!w)
        return QStringLiteral("none");
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
        name += QStringLiteral(" \"") + b->text() + QLatin1Char('"');
    return name;
}

// The controls a user works with: what takes input or is clicked.
bool IsControl(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w)
           || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w)
           || qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w)
           || qobject_cast<const recipients::TRecipientsGrid*>(w);
}

// A control inside another control (a box's own field, a view's header) is that control's part.
bool IsPartOfControl(const QWidget* w, const QWidget* top)
{
    for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        if (IsControl(p))
            return true;
    return false;
}

// The controls of `inside` the user sees: shown, enabled, not part of another control. Those the
// Tab chain takes and the others.
void ControlsOf(QWidget* inside, QWidget* window, QList<QWidget*>& tabbed, QList<QWidget*>& clicked)
{
    for (QWidget* w : inside->findChildren<QWidget*>()) {
        if (!IsControl(w) || !w->isVisibleTo(window) || !w->isEnabled() || IsPartOfControl(w, inside))
            continue;
        (w->focusPolicy() & Qt::TabFocus ? tabbed : clicked).append(w);
    }
}

class FitScreenInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside FitScreen.*, on the xcb platform of a virtual X server";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        points = qEnvironmentVariableIntValue(kPointsVar);
        scheme = qEnvironmentVariable(kSchemeVar, QStringLiteral("light"));
        ASSERT_GT(points, 0);
        QFont font = QApplication::font();
        font.setPointSize(points);
        QApplication::setFont(font);
        if (scheme == QLatin1String("dark"))
            QApplication::setPalette(DarkScheme());
        wm.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        wm.setStandardErrorFile(QProcess::nullDevice());
        wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(wm.waitForStarted(5000));
        ASSERT_TRUE(waitFor(WindowManagerRuns, 10000)) << "the window manager did not start";
    }
    void TearDown() override
    {
        f.reset();
        if (wm.state() != QProcess::NotRunning) {
            wm.terminate();
            wm.waitForFinished(5000);
        }
    }

    QString Shot(const QString& page) const
    {
        return QStringLiteral("%1-%2-%3.png").arg(scheme).arg(points).arg(page);
    }
    QRect ScreenRect() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // The part of the widget the user sees: within its ancestors (the scroll areas' views
    // among them) and the screen.
    static QRect Seen(const QWidget* w)
    {
        QRect seen(w->mapToGlobal(QPoint(0, 0)), w->size());
        for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            seen &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
        return seen & QGuiApplication::primaryScreen()->geometry();
    }
    // Whole on the screen; a control larger than the view it lies in (a grid, an editor) shows
    // as much of itself as that view holds.
    static bool ShownWhole(const QWidget* w, QScrollArea* box)
    {
        const QRect seen = Seen(w);
        if (seen.size() == w->size())
            return true;
        const QSize view = box ? box->viewport()->size() : w->size();
        return w->width() > view.width() || w->height() > view.height() ? seen.width() >= std::min(w->width(), view.width()) - 2
                                                                                && seen.height() >= std::min(w->height(), view.height()) - 2
                                                                          : false;
    }

    // The stop of the Tab chain a control is: a button of an exclusive group shares one with
    // its group (Tab goes to the checked one, the arrow keys go on inside the group).
    static const void* StopOf(const QWidget* c)
    {
        if (const auto* b = qobject_cast<const QAbstractButton*>(c)) {
            if (b->group() && b->group()->exclusive())
                return b->group();
            if (b->autoExclusive() && b->isCheckable())
                return b->parentWidget();
        }
        return c;
    }

    // Tab from `start` around the window's chain with the real keyboard, until the focus is back
    // at `start`: every control of `controls` (every stop, see StopOf) must have had the focus and
    // stood whole on the screen while it had it. A control that takes Tab itself (an editor, a grid
    // that moves between its cells) is left with Ctrl+Tab where it lets that go, else the chain
    // is gone through backwards with Shift+Tab from `start` up to it, as a user does.
    void SweepByTab(QWidget* window, QWidget* start, const QList<QWidget*>& controls, QScrollArea* box, const QString& where)
    {
        SCOPED_TRACE(where.toStdString());
        QSet<const void*> stops, reached;
        for (QWidget* c : controls)
            stops.insert(StopOf(c));
        reached.insert(StopOf(start));
        QStringList path;
        const auto owner = [&](QWidget* focus) -> QWidget* {
            for (QWidget* c : controls)
                if (c == focus || c->isAncestorOf(focus))
                    return c;
            return focus;
        };
        QWidget* trappedIn = nullptr;
        for (const bool forward : {true, false}) {
            start->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            ASSERT_TRUE(waitFor([&] { return window->focusWidget() == start; }, 30000)) << Name(window->focusWidget()).toStdString();
            path << (forward ? QStringLiteral("[Tab]") : QStringLiteral("[Shift+Tab]"));
            QWidget* focus = start;
            bool round = false;
            for (int i = 0; i < 3 * controls.size() + 40; ++i) {
                QWidget* before = owner(window->focusWidget());
                const auto left = [&] { return owner(window->focusWidget()) != before; };
                // The key is handled once the input has settled; the short wait after it only
                // gives work a control defers a turn of the loop.
                ASSERT_TRUE(xdo({"key", "--clearmodifiers", forward ? "Tab" : "shift+Tab"}));
                desktoptest::settleInput();
                bool moved = waitFor(left, 1500);
                if (!moved && forward) {
                    ASSERT_TRUE(xdo({"key", "ctrl+Tab"}));
                    desktoptest::settleInput();
                    moved = waitFor(left, 1500);
                }
                if (!moved) {
                    path << QStringLiteral("(keeps Tab)");
                    trappedIn = before;
                    break;
                }
                desktoptest::settleInput();
                focus = owner(window->focusWidget());
                path << Name(focus);
                if (focus == start) {
                    round = true;
                    break;
                }
                if (stops.contains(StopOf(focus))) {
                    reached.insert(StopOf(focus));
                    EXPECT_TRUE(ShownWhole(focus, box))
                        << Name(focus).toStdString() << " has the focus but is not whole on the screen: seen " << Seen(focus).width()
                        << "x" << Seen(focus).height() << " of " << focus->width() << "x" << focus->height();
                }
                if (!forward && focus == trappedIn)
                    break;
            }
            if (forward && round)
                break;
            EXPECT_TRUE(forward || round || focus == trappedIn) << "Shift+Tab did not come round: " << path.join(", ").toStdString();
        }
        for (QWidget* c : controls)
            EXPECT_TRUE(reached.contains(StopOf(c))) << Name(c).toStdString() << " is never reached by Tab: " << path.join(", ").toStdString();
    }

    // Each control the Tab chain does not take can be scrolled into view whole.
    void ExpectScrollsIntoView(const QList<QWidget*>& controls, QScrollArea* box, const QString& where)
    {
        SCOPED_TRACE(where.toStdString());
        for (QWidget* c : controls) {
            if (box)
                box->ensureWidgetVisible(c, 0, 0);
            QCoreApplication::processEvents();
            EXPECT_TRUE(ShownWhole(c, box)) << Name(c).toStdString() << " cannot be scrolled into view: seen "
                                            << Seen(c).width() << "x" << Seen(c).height() << " of " << c->width() << "x" << c->height();
        }
    }

    // The window with its frame within the screen's free area; maximised, the window manager
    // may lay the frame's border just beyond the edge: then the window's own area.
    void ExpectWithinScreen(QWidget* window, const char* what)
    {
        const QRect frame = window->isMaximized() ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size()) : window->frameGeometry();
        EXPECT_TRUE(ScreenRect().contains(frame)) << what << " lies beyond the screen: " << frame.x() << "," << frame.y() << " "
                                                  << frame.width() << "x" << frame.height();
    }

    int points = 0;
    QString scheme;
    QProcess wm;
    qlytest::TempDir dir;
    std::unique_ptr<app::TMainForm> f;
};

} // namespace

TEST_F(FitScreenInner, EveryControlOfEveryPageIsReachedAndShown)
{
    app::TMainFormSite site;
    site.programFolder = dir.path();
    site.appDataFolder = dir.file("data");
    site.messageBox = [](const QString&, const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
    site.onException = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            ADD_FAILURE() << ex.what();
        }
    };
    f = std::make_unique<app::TMainForm>(site);
    // A profile, a few recipients, a subject, a log with its colours.
    f->EditFrom->setText(QStringLiteral("anna.mustermann@beispiel-firma.de"));
    f->EditName->setText(QStringLiteral("Anna Mustermann"));
    f->EditSmtpServer->setText(QStringLiteral("mail.beispiel-firma.de:587"));
    f->SpeedButtonSaveUserClick();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(f->ListStore().InsertRow({QString::number(i % 3), QStringLiteral("person%1@beispiel.de").arg(i),
                                              QStringLiteral("Muster"), QStringLiteral("Erika")}));
    f->Grid()->Reopen();
    f->ComboBoxSubject->setEditText(QStringLiteral("Einladung für %First Name%"));
    f->MemoLogFile->PrepareLogHeader(QStringLiteral("anna.mustermann@beispiel-firma.de"), QStringLiteral("mail.beispiel-firma.de:587"));
    f->MemoLogFile->WriteToLog(QStringLiteral("10:00:00 E-Mail wird zum Versand vorbereitet."), mailcolors::Blue);
    f->MemoLogFile->WriteToLog(QStringLiteral("10:00:01 Thread 1 : person0@beispiel.de  gesendet."), mailcolors::Green);
    f->MemoLogFile->WriteToLog(QStringLiteral("10:00:02 Thread 1 : person1@beispiel.de Fehler: 550 unbekannt"), mailcolors::Red);
    f->MemoLogFile->AppendLine(QString());
    f->MemoLogFile->WriteToLog(QStringLiteral("1 Mail(s) gesendet.1 Mail(s) konnten nicht gesendet werden."), mailcolors::Blue);
    f->show();
    // (The window manager maps it when it gets to it: on a loaded machine that took over 30 s.)
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get(), 120000)) << "the main window was not shown\n" << WindowReport(f.get(), wm);
    f->activateWindow();
    ASSERT_TRUE(waitFor([&] { return f->isActiveWindow(); }));
    // The window manager has framed and placed the window.
    ASSERT_TRUE(waitFor([&] { return f->frameGeometry() != f->geometry(); }, 30000)) << "the window got no frame";
    desktoptest::settleInput();
    ExpectWithinScreen(f.get(), "the main window");
    EXPECT_LE(f->minimumHeight(), ScreenRect().height());
    EXPECT_LE(f->minimumWidth(), ScreenRect().width());

    // The user maximises as well: the window still fits, nothing moves out of reach.
    for (const bool maximized : {false, true}) {
        if (maximized) {
            const QPoint title = f->mapToGlobal(QPoint(f->width() / 2, -8));
            const int normalWidth = f->width();
            ASSERT_TRUE(xdo({"mousemove", "--sync", QString::number(title.x()), QString::number(title.y()), "click", "--repeat", "2", "1"}));
            ASSERT_TRUE(waitFor([&] { return f->isMaximized(); }, 30000)) << "double click on the title did not maximise";
            ASSERT_TRUE(waitFor([&] { return f->width() > normalWidth; }, 30000))
                << "the maximised window stayed " << f->width() << " wide";
            desktoptest::settleInput();
            ExpectWithinScreen(f.get(), "the maximised window");
        }
        const std::pair<QToolButton*, QWidget*> steps[] = {{f->SpeedButtonSender, f->TabSender},
                                                            {f->SpeedButtonRecipients, f->TabRecipients},
                                                            {f->SpeedButtonContent, f->TabContent},
                                                            {f->SpeedButtonPreview, f->TabPreview},
                                                            {f->SpeedButtonSendMail, f->TabSendMail}};
        for (const auto& [button, page] : steps) {
            const QString where = page->objectName() + (maximized ? QStringLiteral(" maximised") : QString());
            const QPoint at = button->mapToGlobal(button->rect().center());
            ASSERT_TRUE(ShownWhole(button, f->ScrollBoxSteps)) << Name(button).toStdString();
            ASSERT_TRUE(xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
            ASSERT_TRUE(waitFor([&] { return f->BackGroundBottom->currentWidget() == page; }, 30000)) << where.toStdString();
            if (page == f->TabContent) {
                ASSERT_TRUE(waitFor([&] { return f->ORVHTMLEditor1->BrowserCreated() && f->ORVHTMLEditor1->isVisible(); }, 30000))
                    << "the content page's editor did not show";
            }
            desktoptest::settleInput();
            f->ScrollBoxPages->ensureVisible(0, 0);
            desktoptest::settleInput();
            if (!maximized)
                desktoptest::saveScreen(Shot(page->objectName()));
            QList<QWidget*> tabbed, clicked;
            ControlsOf(page, f.get(), tabbed, clicked);
            ControlsOf(f->Panel1, f.get(), tabbed, clicked);
            SweepByTab(f.get(), button, tabbed, f->ScrollBoxPages, where);
            ExpectScrollsIntoView(clicked, f->ScrollBoxPages, where);
        }
    }
    if (f->isMaximized()) {
        f->showNormal();
        EXPECT_TRUE(waitFor([&] { return !f->isMaximized(); }, 30000)) << "the window stayed maximised";
    }
}

// The wizard opened with the recipients page's "Import", every page a CSV import passes and the
// file page of a workbook: each page's controls reached by Tab and whole on the screen.
TEST_F(FitScreenInner, EveryPageOfTheWizardIsReachedAndShown)
{
    const QString csv = dir.file("kunden.csv");
    qlytest::writeFileBytes(csv, "Name;Email;Vorname;Datenbankverbindung / Microsoft Access Datei\r\nMeier;meier@x.de;Hans;x\r\n");
    app::TMainFormSite site;
    site.programFolder = dir.path();
    site.appDataFolder = dir.file("data");
    site.messageBox = [](const QString&, const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
    f = std::make_unique<app::TMainForm>(site);
    f->show();
    // (The window manager maps it when it gets to it: on a loaded machine that took over 30 s.)
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get(), 120000)) << "the main window was not shown\n" << WindowReport(f.get(), wm);
    f->activateWindow();
    ASSERT_TRUE(waitFor([&] { return f->isActiveWindow(); }));
    const QPoint step = f->SpeedButtonRecipients->mapToGlobal(f->SpeedButtonRecipients->rect().center());
    ASSERT_TRUE(xdo({"mousemove", "--sync", QString::number(step.x()), QString::number(step.y()), "click", "1"}));
    ASSERT_TRUE(waitFor([&] { return f->SpeedButtonImport->isVisible(); })) << "the recipients page did not show";
    desktoptest::settleInput();

    // The wizard runs its own event loop inside the click on "Import": the pages are gone
    // through from a timer of that loop, once it is the active window.
    bool done = false;
    const std::function<void(TImportWizardForm*)> walk = [&](TImportWizardForm* wizard) {
        desktoptest::settleInput();
        ExpectWithinScreen(wizard, "the wizard");
        auto* pages = wizard->findChild<QStackedWidget*>(QStringLiteral("PageControlImportWizard"));
        auto* box = wizard->findChild<QScrollArea*>(QStringLiteral("ScrollBoxWizard"));
        auto* cancel = wizard->findChild<QPushButton*>(QStringLiteral("ButtonCancel"));
        const auto page = [&] { return pages->currentWidget()->objectName(); };
        const auto sweep = [&] {
            desktoptest::saveScreen(Shot(QStringLiteral("wizard-") + page()));
            // The source list shows its entries whole (wrapped where they are longer than it is wide).
            for (QListWidget* list : pages->currentWidget()->findChildren<QListWidget*>()) {
                for (int i = 0; i < list->count(); ++i) {
                    const QRect item = list->visualItemRect(list->item(i));
                    const QRect need = list->fontMetrics().boundingRect(item, Qt::TextWordWrap, list->item(i)->text());
                    EXPECT_LE(need.width(), list->viewport()->width()) << list->item(i)->text().toStdString();
                    EXPECT_GE(item.height(), need.height()) << list->item(i)->text().toStdString();
                }
                EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
                if (list->objectName() == QLatin1String("ListBoxSourceType")) {
                    EXPECT_FALSE(list->verticalScrollBar()->isVisible()) << "the sources do not all show";
                }
            }
            QList<QWidget*> tabbed, clicked;
            ControlsOf(pages->currentWidget(), wizard, tabbed, clicked);
            for (QWidget* b : wizard->findChildren<QPushButton*>())
                if (b->isVisibleTo(wizard) && b->isEnabled())
                    tabbed << b;
            SweepByTab(wizard, cancel, tabbed, box, QStringLiteral("wizard ") + page());
            ExpectScrollsIntoView(clicked, box, QStringLiteral("wizard ") + page());
        };
        const auto next = [&](const char* wanted) {
            auto* button = wizard->findChild<QPushButton*>(QStringLiteral("ButtonNext"));
            const QPoint at = button->mapToGlobal(button->rect().center());
            EXPECT_TRUE(xdo({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}));
            EXPECT_TRUE(waitFor([&] { return page() == QLatin1String(wanted); })) << page().toStdString();
            desktoptest::settleInput();
        };
        auto* sources = wizard->findChild<QListWidget*>(QStringLiteral("ListBoxSourceType"));
        sweep();
        // A workbook's file page.
        sources->setCurrentRow(3);
        next("TabSheetXLSFiles");
        sweep();
        wizard->findChild<QPushButton*>(QStringLiteral("ButtonBack"))->click();
        // The CSV import: file page, mapping (with an added field's row), overview.
        sources->setCurrentRow(0);
        next("TabSheetCSVFiles");
        sweep();
        wizard->findChild<QLineEdit*>(QStringLiteral("EditCSVFilename"))->setText(csv);
        next("TabSheetCSVAssociations");
        sweep();
        next("TabSheetOverview");
        sweep();
        cancel->click();
        done = true;
    };
    desktoptest::whenModal<TImportWizardForm>(QStringLiteral("the import wizard as the active window"), walk,
                                              [](TImportWizardForm* w) { return w->isActiveWindow(); });
    const QPoint at = f->SpeedButtonImport->mapToGlobal(f->SpeedButtonImport->rect().center());
    ASSERT_TRUE(xdo({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"}, 600000));
    ASSERT_TRUE(waitFor([&] { return done; }, 30000)) << "the wizard did not open";
}

namespace {
void RunInner(int points, const char* scheme)
{
    const QStringList missing = desktoptest::missingTools({"openbox", "xprop"});
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.join(", ").toStdString() << " (scripts/packages.txt lists them)";
    QProcessEnvironment env = desktoptest::desktopEnvironment(kInnerVar);
    env.insert(QString::fromLatin1(kPointsVar), QString::number(points));
    env.insert(QString::fromLatin1(kSchemeVar), QString::fromLatin1(scheme));
    // Each inner test on a server and window manager of its own.
    for (const char* inner : {"FitScreenInner.EveryControlOfEveryPageIsReachedAndShown", "FitScreenInner.EveryPageOfTheWizardIsReachedAndShown"}) {
        SCOPED_TRACE(inner);
        const desktoptest::XvfbRun run =
            desktoptest::runUnderXvfb(env, QString::fromLatin1(inner), 600000, QStringLiteral("1024x600x24"));
        desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 1 test");
    }
}
} // namespace

TEST(FitScreen, At12Points)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    RunInner(12, "light");
}

TEST(FitScreen, At14Points)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    RunInner(14, "light");
}

TEST(FitScreen, At12PointsDark)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    RunInner(12, "dark");
}
