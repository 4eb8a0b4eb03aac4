// Editors, form controls and hints of the string grid with the real keyboard and pointer of an X
// server (xdotool): date and time editors keep what is typed however the edit starts, in German
// and English sessions; a COMBO control in a cell opens on a click; Space on a radio cell reports
// its choice; a balloon and a cell hint stay while the pointer rests. The DesktopEditHint tests
// start this program again under xvfb-run on the xcb platform, where the inner tests do the work.
#include "DesktopSession.h"
#include "grid/GridHints.h"
#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"
#include "grid/ZodUvuzControls.h"
#include "grid/ZodUvuzFooter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace grid;
using desktoptest::runFor;
using desktoptest::settleInput;
using desktoptest::saveScreen;
using desktoptest::waitFor;
using desktoptest::xdo;

namespace {

constexpr const char* kInnerVar = "QLY_DESKTOP_EDIT_INNER";

// Starts this program under xvfb-run with the locale and runs the inner tests the filter names
// there; every one of them must pass, none skipped.
void runUnderXvfb(const char* filter, const char* locale)
{
    const QStringList missing = desktoptest::missingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.join(", ").toStdString() << " (scripts/packages.txt lists them)";
    QProcessEnvironment env = desktoptest::desktopEnvironment(kInnerVar);
    env.insert("LC_ALL", QString::fromLatin1(locale));
    env.insert("QLY_SESSION_LOCALE", "1");
    env.insert("LANG", QString::fromLatin1(locale));
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(env, QString::fromLatin1(filter), 280000);
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ]");
    EXPECT_FALSE(run.out.contains("[  FAILED  ]")) << run.out.toStdString();
}

QString num(int v) { return QString::number(v); }

// The keys the application received, as a failure message shows them: "0" for a digit, "0*" for
// one the server repeated while the key was held, "<F2>" for a key without text.
class KeyLog : public QObject {
public:
    KeyLog() { qApp->installEventFilter(this); }
    ~KeyLog() override { qApp->removeEventFilter(this); }
    QString text;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Each press once, at the window that received it from the server.
        if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
            auto* k = static_cast<QKeyEvent*>(event);
            const QString t = k->text();
            text += (t.isEmpty() || !t.at(0).isPrint()) ? QStringLiteral("<%1>").arg(QKeySequence(k->key()).toString()) : t;
            if (k->isAutoRepeat())
                text += QLatin1Char('*');
        }
        return false;
    }
};

// A top-level window holding a grid, active, with the pointer on it.
class DesktopInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside DesktopEditHint's runs under xvfb-run, on the xcb platform";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        SetGridLocale(GridLocale::FromSystem());
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Gitter"));
        window->setGeometry(20, 20, 620, 320);
        grid = new TZedEzeravIvur;
        grid->setParent(window.get());
        grid->setGeometry(0, 0, 600, 300);
        grid->SetColCount(5);
        grid->SetRowCount(8);
        grid->SetDefaultColWidth(110);
        grid->SetGridOptions(grid->GridOptions() | tk::goEditing);
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        pointerTo(global(0, 0));
        window->activateWindow();
        ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); })) << "the window takes the keyboard";
        grid->setFocus();
        settleInput();
    }

    QPoint global(int col, int row) const { return grid->viewport()->mapToGlobal(grid->CellRect(col, row).center()); }
    // Moves the pointer and waits until the server has it there.
    static bool pointerTo(QPoint at)
    {
        return xdo({"mousemove", num(at.x()), num(at.y())}, 60000) && waitFor([&] { return QCursor::pos() == at; }, 30000);
    }
    // A click where the pointer is; a click near the last one waits out the double-click time.
    bool click(QPoint at, int holdMs = 0)
    {
        if (m_lastClick.isValid()) {
            const qint64 due = QApplication::doubleClickInterval() + 100;
            waitFor([&] { return m_lastClick.elapsed() > due; }, int(due) + 100);
        }
        if (!pointerTo(at))
            return false;
        m_lastClick.start();
        if (holdMs <= 0)
            return xdo({"click", "1"});
        if (!xdo({"mousedown", "1"}))
            return false;
        runFor(holdMs);  // the press held: the time is the input itself, not a wait for a result
        return xdo({"mouseup", "1"});
    }
    static bool key(const char* keys) { return xdo({"key", "--delay", "40", QString::fromLatin1(keys)}, 60000); }
    // Runs xdotool while this program is busy (as on a loaded machine or under a fast typist): the
    // keys wait for the program and reach it together once it runs again.
    static ::testing::AssertionResult whileBusy(const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return ::testing::AssertionFailure() << "xdotool " << args.join(' ').toStdString() << " did not end within a minute";
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return ::testing::AssertionFailure() << "xdotool " << args.join(' ').toStdString() << " failed (" << p.exitCode()
                                                 << "): " << p.readAll().toStdString();
        return ::testing::AssertionSuccess();
    }
    // Types the text while this program is busy.
    static ::testing::AssertionResult type(const QString& text) { return whileBusy({"type", "--delay", "12", text}); }
    // Presses the keys (xdotool's names) one after another while this program is busy.
    static ::testing::AssertionResult keysAhead(const QStringList& keys)
    {
        return whileBusy(QStringList{"key", "--delay", "12"} + keys);
    }
    // xdotool's names of the keys that type the text.
    static QStringList keyNames(const QString& text)
    {
        QStringList names;
        for (const QChar c : text)
            names << (c == ':' ? QStringLiteral("colon") : c == '/' ? QStringLiteral("slash")
                      : c == '.' ? QStringLiteral("period") : QString(c));
        return names;
    }

    std::unique_ptr<QWidget> window;
    TZedEzeravIvur* grid = nullptr;

private:
    QElapsedTimer m_lastClick;
};

using DesktopDateTimeInner = DesktopInner;
using DesktopControlsInner = DesktopInner;

} // namespace

TEST(DesktopEditHint, GermanSessionUnderXvfb) { runUnderXvfb("DesktopDateTimeInner.*:DesktopControlsInner.*", "de_DE.UTF-8"); }
TEST(DesktopEditHint, EnglishSessionUnderXvfb) { runUnderXvfb("DesktopDateTimeInner.*", "en_US.UTF-8"); }

TEST_F(DesktopDateTimeInner, TypedDatesAndTimesAreStoredHoweverTheEditStarts)
{
    const bool german = QLocale::system().decimalPoint() == QStringLiteral(",");
    grid->DatePickerSupported = true;
    TEditorType kind = edNormal;
    grid->OnGetEditorType = [&kind](QObject*, int col, int row, TEditorType& k) {
        if (col == 1 && row == 1)
            k = kind;
    };
    // F2TypedAhead: F2, Ctrl+A, the value and Return reach the grid together, before it has
    // opened the editor.
    enum Start { F2, ClickAndType, F2CtrlA, F2TypedAhead };
    const char* startNames[] = {"F2", "click and type", "F2, Ctrl+A", "F2, Ctrl+A typed ahead"};
    struct Kind {
        TEditorType kind;
        bool time;
    };
    int checked = 0;
    for (const Kind k : {Kind{edDateEdit, false}, Kind{edDateEditUpDown, false}, Kind{edDateSpinEdit, false},
                         Kind{edTimeEdit, true}, Kind{edTimeSpinEdit, true}, Kind{edNormal, false}}) {
        for (const Start start : {F2, ClickAndType, F2CtrlA, F2TypedAhead}) {
            const QString before = k.time ? QStringLiteral("12:30:00") : german ? QStringLiteral("01.02.2024")
                                                                                : QStringLiteral("2/1/2024");
            const QString typed = k.time ? QStringLiteral("08:15:00") : german ? QStringLiteral("24.12.2024")
                                                                               : QStringLiteral("12/24/2024");
            SCOPED_TRACE(QStringLiteral("kind %1, %2, typed %3").arg(int(k.kind)).arg(QLatin1String(startNames[start]), typed).toStdString());
            KeyLog keys;
            kind = k.kind;
            grid->SetCells(1, 1, before);
            grid->FocusCell(2, 3, true);
            grid->setFocus();
            settleInput();
            if (start == F2TypedAhead) {
                grid->FocusCell(1, 1, true);
                ASSERT_TRUE(keysAhead(QStringList{"F2", "ctrl+a"} + keyNames(typed) + QStringList{"Return"}));
            } else if (start == ClickAndType) {
                ASSERT_TRUE(click(global(1, 1)));
                ASSERT_TRUE(waitFor([&] { return grid->Col() == 1 && grid->Row() == 1; }, 30000))
                    << "under the pointer: " << (QApplication::widgetAt(global(1, 1)) ? QApplication::widgetAt(global(1, 1))->metaObject()->className() : "none")
                    << " focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
                    << " active: " << window->isActiveWindow();
            } else {
                grid->FocusCell(1, 1, true);
                settleInput();
                ASSERT_TRUE(key("F2"));
                ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() != grid; }, 30000)) << "an editor opened";
                if (start == F2CtrlA) {
                    ASSERT_TRUE(key("ctrl+a"));
                }
            }
            if (start != F2TypedAhead) {
                ASSERT_TRUE(type(typed));
                ASSERT_TRUE(key("Return"));
            }
            // Return stores the value once it has arrived (and what it posted has run).
            ASSERT_TRUE(waitFor([&] { return keys.text.endsWith(QLatin1String("<Return>")); }, 30000))
                << "Return did not arrive; keys received: " << keys.text.toStdString();
            QCoreApplication::processEvents();
            EXPECT_EQ(grid->Cells(1, 1).toStdString(), typed.toStdString()) << "keys received: " << keys.text.toStdString();
            if (grid->EditorControlActive())
                grid->EndInplaceEdit();
            grid->HideEditor();
            grid->setFocus();
            ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == grid; }, 30000));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 24);
}

TEST_F(DesktopControlsInner, ComboControlOpensOnAClickAndKeepsTheChoice)
{
    grid->SetColWidths(2, 220);
    grid->OnControlComboList = [](QObject*, int, int, const QString&, const QString&, const QString&,
                                  QStringList& values, bool&, int&) { values = {"rot", "blau", "gelb"}; };
    std::vector<QString> done;
    grid->OnControlEditDone = [&](QObject*, int, int, const QString&, const QString&, const QString& v) { done.push_back(v); };
    const QString cell = QStringLiteral("<B>Farbe</B> <CONTROL TYPE=\"COMBO\" ID=\"c\" VALUE=\"rot\" WIDTH=\"100\">");
    for (const int hold : {0, 500}) {
        SCOPED_TRACE(hold);
        grid->SetCells(2, 2, cell);
        grid->FocusCell(1, 4, true);
        done.clear();
        settleInput();
        // On the control: right of the bold word, where the renderer puts it.
        const QRect r = grid->CellRect(2, 2);
        const int word = QFontMetrics([&] { QFont f = grid->font(); f.setBold(true); return f; }()).horizontalAdvance("Farbe ");
        const QPoint at = grid->viewport()->mapToGlobal(QPoint(r.left() + grid->CellMarginX() + 1 + word + 30, r.center().y()));
        ASSERT_TRUE(click(at, hold));
        TControlCombo* combo = grid->ControlCombo();
        ASSERT_TRUE(waitFor([&] { return combo->isVisible() && combo->view()->isVisible(); }, 30000))
            << "the list opens on the click";
        runFor(400);  // a check that the list does not close again by itself
        EXPECT_TRUE(combo->view()->isVisible()) << "and stays open";
        EXPECT_TRUE(done.empty());
        saveScreen(QStringLiteral("combo-open-%1.png").arg(hold));
        ASSERT_TRUE(key("Down"));
        ASSERT_TRUE(key("Return"));
        ASSERT_TRUE(waitFor([&] { return !combo->view()->isVisible(); }, 30000));
        ASSERT_TRUE(key("Return"));
        ASSERT_TRUE(waitFor([&] { return !done.empty(); }, 30000));
        EXPECT_EQ(done, std::vector<QString>{"blau"});
        EXPECT_TRUE(grid->Cells(2, 2).contains("VALUE=\"blau\"")) << grid->Cells(2, 2).toStdString();
    }
}

TEST_F(DesktopControlsInner, ComboControlOpensAgainAfterEscapeClosedItsList)
{
    grid->SetColWidths(2, 220);
    grid->OnControlComboList = [](QObject*, int, int, const QString&, const QString&, const QString&,
                                  QStringList& values, bool&, int&) { values = {"rot", "blau", "gelb"}; };
    grid->SetCells(2, 2, QStringLiteral("<B>Farbe</B> <CONTROL TYPE=\"COMBO\" ID=\"c\" VALUE=\"rot\" WIDTH=\"100\">"));
    grid->FocusCell(1, 4, true);
    settleInput();
    const QRect r = grid->CellRect(2, 2);
    const int word = QFontMetrics([&] { QFont f = grid->font(); f.setBold(true); return f; }()).horizontalAdvance("Farbe ");
    ASSERT_TRUE(click(grid->viewport()->mapToGlobal(QPoint(r.left() + grid->CellMarginX() + 1 + word + 30, r.center().y())), 0));
    TControlCombo* combo = grid->ControlCombo();
    ASSERT_TRUE(waitFor([&] { return combo->isVisible() && combo->view()->isVisible(); }, 30000));
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(waitFor([&] { return !combo->view()->isVisible(); }, 30000));
    runFor(300);  // a check that the control does not go with its list
    ASSERT_TRUE(combo->isVisible());
    ASSERT_TRUE(click(combo->mapToGlobal(QPoint(combo->width() / 2, combo->height() / 2)), 0));
    EXPECT_TRUE(waitFor([&] { return combo->view()->isVisible(); }, 30000)) << "a click opens the list again";
    saveScreen(QStringLiteral("combo-reopened.png"));
}

TEST_F(DesktopControlsInner, SpaceOnARadioCellReportsItsChoice)
{
    grid->SetRowHeights(3, 60);
    TCellGraphic* radio = grid->CreateCellGraphic(2, 3);
    radio->CellType = ctRadio;
    radio->Options = {"eins", "zwei", "drei"};
    radio->CellIndex = -1;   // the choice is the cell's text
    grid->SetCells(2, 3, "zwei");
    std::vector<int> clicks;
    grid->OnRadioClick = [&](QObject*, int, int, int index) { clicks.push_back(index); };
    grid->FocusCell(2, 3, true);
    grid->setFocus();
    settleInput();
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitFor([&] { return !clicks.empty(); }, 30000));
    EXPECT_EQ(clicks, std::vector<int>{2});
    EXPECT_EQ(grid->Cells(2, 3), "drei");
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(waitFor([&] { return clicks.size() == 2; }, 30000));
    EXPECT_EQ(clicks.back(), 0);
    EXPECT_EQ(grid->Cells(2, 3), "eins");
}

TEST_F(DesktopControlsInner, BalloonAndCellHintStayWhileThePointerRests)
{
    TBalloonSettings* balloon = grid->Balloon();
    balloon->SetEnable(true);
    balloon->InitialDelay = 300;
    balloon->AutoHideDelay = 600000;   // hiding by itself is not what is watched here
    balloon->BackgroundColor = 0x00FFFF;   // yellow
    QString words;
    while (words.size() < 1024)
        words += QStringLiteral("Langer Hinweis ");
    grid->SetCells(1, 2, QStringLiteral("Ein Hinweis"));
    grid->SetCells(3, 4, words);
    TBalloonWindow* w = GridHints(grid)->BalloonWindow();
    ASSERT_TRUE(w);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Hides of a window shown while the pointer rests, over rounds of the event loop in which the
    // hint timers and what showing a window under the pointer causes have run.
    auto hidesWhileResting = [](QWidget* window) {
        int hides = 0;
        for (int round = 0; round < 40; ++round) {
            runFor(50);
            hides += !window->isVisible();
        }
        return hides;
    };
    // Beside the grid, in the window: no cell, no balloon.
    const QPoint besideGrid = window->mapToGlobal(QPoint(610, 310));

    struct Case {
        int col, row;
        const char* shot;
    };
    for (const Case c : {Case{1, 2, "balloon.png"}, Case{3, 4, "balloon-long.png"}}) {
        SCOPED_TRACE(c.shot);
        ASSERT_TRUE(pointerTo(besideGrid));
        ASSERT_TRUE(waitFor([&] { return !w->isVisible(); }, 30000)) << "the balloon goes with the pointer";
        QCoreApplication::processEvents();   // the cells' new texts painted
        const QImage under = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        ASSERT_TRUE(pointerTo(global(c.col, c.row)));
        ASSERT_TRUE(waitFor([&] { return w->isVisible(); }, 30000)) << "the balloon shows while the pointer rests";
        EXPECT_EQ(hidesWhileResting(w), 0) << "and stays";
        ASSERT_TRUE(w->isVisible());
        EXPECT_EQ(GridHints(grid)->BalloonCell(), QPoint(c.col, c.row));
        EXPECT_TRUE(screen.contains(w->frameGeometry())) << "within the screen";
        // On the screen as the server shows it: the balloon's colour over most of its body.
        const QImage img = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        saveScreen(QLatin1String(c.shot));
        const QRect body = w->geometry().adjusted(10, 22, -10, -10);
        int yellow = 0;
        for (int y = body.top(); y <= body.bottom(); y += 2)
            for (int x = body.left(); x <= body.right(); x += 2)
                yellow += (img.pixel(x, y) & 0xFFFFFF) == 0xFFFF00;
        EXPECT_GT(yellow, (body.width() / 2) * (body.height() / 2) / 3);
        // Beside the tail the grid below shows through (not a black box without a compositor).
        const QPoint besideTail = w->geometry().topRight() + QPoint(-3, 2);
        EXPECT_EQ(img.pixel(besideTail) & 0xFFFFFF, under.pixel(besideTail) & 0xFFFFFF);
    }
    balloon->SetEnable(false);

    // The cell hint rises to the cell's top, under the pointer: it stays as well.
    grid->HintShowCells = true;
    ASSERT_TRUE(pointerTo(besideGrid));
    THTMLHintWindow* hint = GridHints(grid)->HintWindow();
    ASSERT_TRUE(waitFor([&] { return !hint->isVisible(); }, 30000));
    ASSERT_TRUE(pointerTo(global(1, 2)));
    ASSERT_TRUE(waitFor([&] { return hint->isVisible(); }, 30000)) << "the hint shows";
    EXPECT_EQ(hidesWhileResting(hint), 0) << "and stays";
    EXPECT_EQ(hint->Text(), "Ein Hinweis");
    saveScreen(QStringLiteral("cell-hint.png"));
}

TEST_F(DesktopControlsInner, FooterUnderItsColumnsOnScreen)
{
    // The floating footer as the server shows it: each footer cell's colour starts and ends with
    // its column's.
    grid->FloatingFooter()->SetVisible(true);
    const QRgb colours[] = {qRgb(230, 40, 40), qRgb(40, 200, 40), qRgb(40, 40, 230), qRgb(230, 200, 40)};
    const int last = grid->RowCount() - 1;
    for (int col = 1; col < 5; ++col) {
        grid->SetColWidths(col, 60 + 13 * col);
        const QRgb c = colours[col - 1];
        const TColor t = TColor(qRed(c) | qGreen(c) << 8 | qBlue(c) << 16);
        grid->GetCellProperties(col, 2)->SetBrushColor(t);
        grid->GetCellProperties(col, last)->SetBrushColor(t);
        grid->SetCells(col, 1, QString::number(col * 10));
        grid->SetFooterCalc(col, 1);
    }
    grid->FocusCell(1, 4, true);
    settleInput();
    const QImage img = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    saveScreen(QStringLiteral("footer.png"));
    const QWidget* panel = grid->FooterPanel();
    ASSERT_TRUE(panel->isVisible());
    const int cellY = grid->viewport()->mapToGlobal(grid->CellRect(1, 2).center()).y();
    const int footerY = panel->mapToGlobal(QPoint(0, panel->height() / 2)).y();
    auto run = [&](int y, QRgb c, int from) {
        int first = -1, lastX = -1;
        for (int x = from; x < img.width(); ++x) {
            if ((img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF)) {
                if (first < 0)
                    first = x;
                lastX = x;
            } else if (first >= 0) {
                break;
            }
        }
        return std::make_pair(first, lastX);
    };
    for (int col = 1; col < 5; ++col) {
        SCOPED_TRACE(col);
        const int from = grid->viewport()->mapToGlobal(grid->CellRect(col, 2).topLeft()).x() - 3;
        const auto above = run(cellY, colours[col - 1], from);
        ASSERT_GE(above.first, 0);
        EXPECT_EQ(run(footerY, colours[col - 1], from), above);
    }
}
