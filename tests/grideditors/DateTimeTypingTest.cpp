// Date and time editors keep what the user types, however the edit starts: F2 and typing, a click
// on the cell and typing straight away, F2 with Ctrl+A and typing. The table runs in German and in
// English sessions (the test starts itself again under LC_ALL, as a user's session starts the
// program), for the grid's in-place editors and for the spin editor on its own.
#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"
#include "grid/editors/GridEditors.h"
#include "grid/editors/SpinEdit.h"

#include <QApplication>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace grid;
using namespace grid::editors;

namespace {

// Runs the event loop three times with short waits between. Events posted while a key or click is
// handled, such as focus moves or an editor opening, are then processed before the next step looks
// at the widgets.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QTest::qWait(5);
    }
}

// Keys go where a keyboard sends them: to the widget that has the focus at that moment.
void typeIntoFocus(const QString& text)
{
    // The focus widget is looked up again for every character, because the first key may open an
    // editor and move the focus into it. toLatin1 suffices since the typed values hold only
    // digits, '.', '/' and ':'.
    for (const QChar c : text) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_TRUE(w);
        QTest::keyClick(w, c.toLatin1());
        settle();
    }
}

void keyIntoFocus(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* w = QApplication::focusWidget();
    ASSERT_TRUE(w);
    QTest::keyClick(w, key, mods);
    settle();
}

// A German system locale has ',' as its decimal point and an English one '.', so this tells the
// two sessions apart from inside the child process.
bool german() { return QLocale::system().decimalPoint() == QStringLiteral(","); }

// The values of a session: a cell's text before and the text typed, in the session's format.
struct Values {
    QString before, typed;
};
// Both pairs name the same dates in their own format. Before is the 1st of February and typed is
// the 24th of December 2024, which the spin editor test checks as QDate(2024, 12, 24).
Values dateValues() { return german() ? Values{"01.02.2024", "24.12.2024"} : Values{"2/1/2024", "12/24/2024"}; }
// Times are written the same way in both sessions.
Values timeValues() { return {"12:30:00", "08:15:00"}; }

void runSession(const char* locale)
{
    // Starts this same test binary again with LC_ALL and LANG set to the locale, so the child's
    // system locale is the session's. QLY_DATETIME_SESSION lets the session tests run instead of
    // skipping, and the filter runs only them.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    env.insert(QStringLiteral("QLY_SESSION_LOCALE"), QStringLiteral("1"));
    env.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
    env.insert(QStringLiteral("QLY_DATETIME_SESSION"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DateTimeTypingSession.*")});
    // The child gets two minutes; if it has not finished by then, the session fails here.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The output must report both session tests as passed. A skipped test is not counted as
    // passed, so a child that skipped them fails here too.
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 2 tests"))) << out.toStdString();
}

} // namespace

TEST(DateTimeTyping, GermanSession) { runSession("de_DE.UTF-8"); }
TEST(DateTimeTyping, EnglishSession) { runSession("en_US.UTF-8"); }

TEST(DateTimeTypingSession, InPlaceEditorsStoreWhatWasTyped)
{
    if (!qEnvironmentVariableIsSet("QLY_DATETIME_SESSION"))
        GTEST_SKIP() << "runs in the sessions its parent tests start";
    // The grid's locale is taken from the system locale the parent process set, before any editor
    // opens.
    SetGridLocale(GridLocale::FromSystem());

    QWidget window;
    window.resize(600, 300);
    auto* grid = new TZedEzeravIvur;
    grid->setParent(&window);
    grid->setGeometry(0, 0, 580, 280);
    grid->SetColCount(4);
    grid->SetRowCount(4);
    grid->SetDefaultColWidth(120);
    grid->SetGridOptions(grid->GridOptions() | tk::goEditing);
    grid->DatePickerSupported = true;
    TEditorType kind = edNormal;
    // The callback reads kind by reference, so setting kind before each round changes which editor
    // cell (1,1) opens; other cells keep the type they are given.
    grid->OnGetEditorType = [&kind](QObject*, int col, int row, TEditorType& k) {
        if (col == 1 && row == 1)
            k = kind;
    };
    window.show();
    QApplication::setActiveWindow(&window);
    grid->setFocus();
    settle();

    enum Start { F2, ClickAndType, F2CtrlA };
    const char* startNames[] = {"F2", "click and type", "F2, Ctrl+A"};
    struct Kind {
        TEditorType kind;
        bool time;
    };
    // edNormal also gets the date texts, so the plain editor is held to the same result for all
    // three starts.
    for (const Kind k : {Kind{edDateEdit, false}, Kind{edDateEditUpDown, false}, Kind{edDateSpinEdit, false},
                         Kind{edTimeEdit, true}, Kind{edTimeSpinEdit, true}, Kind{edNormal, false}}) {
        for (const Start start : {F2, ClickAndType, F2CtrlA}) {
            const Values v = k.time ? timeValues() : dateValues();
            SCOPED_TRACE(QStringLiteral("kind %1, %2, typed %3")
                             .arg(int(k.kind))
                             .arg(QLatin1String(startNames[start]), v.typed)
                             .toStdString());
            kind = k.kind;
            // The cell is reset to the before text each round, so a start that kept the old text
            // would show in the result.
            grid->SetCells(1, 1, v.before);
            grid->FocusCell(2, 2, true);   // elsewhere first: the click moves onto the cell
            grid->setFocus();
            settle();
            if (start == ClickAndType) {
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->CellRect(1, 1).center());
                settle();
                ASSERT_EQ(grid->Col(), 1);
                ASSERT_EQ(grid->Row(), 1);
            } else {
                grid->FocusCell(1, 1, true);
                grid->setFocus();
                settle();
                keyIntoFocus(Qt::Key_F2);
                // Ctrl+A selects the whole text so typing replaces it; the other two starts must
                // also end with exactly the typed text, not with it added to the old one.
                if (start == F2CtrlA)
                    keyIntoFocus(Qt::Key_A, Qt::ControlModifier);
            }
            typeIntoFocus(v.typed);
            // Return ends the edit. If an editor control is still active afterwards,
            // EndInplaceEdit ends it, so the cell is read after its value has been stored.
            keyIntoFocus(Qt::Key_Return);
            if (grid->EditorControlActive())
                grid->EndInplaceEdit();
            settle();
            EXPECT_EQ(grid->Cells(1, 1).toStdString(), v.typed.toStdString());
        }
    }
}

TEST(DateTimeTypingSession, StandAloneSpinEditorsKeepWhatWasTyped)
{
    if (!qEnvironmentVariableIsSet("QLY_DATETIME_SESSION"))
        GTEST_SKIP() << "runs in the sessions its parent tests start";
    QWidget window;
    auto* spin = new DAveVevaDiza(&window);
    // The line edit is a second focus target: Shift+Tab from it moves back to the spin editor, and
    // giving it the focus again ends the typing.
    auto* other = new QLineEdit(&window);
    spin->setGeometry(0, 0, 150, 24);
    other->setGeometry(0, 40, 150, 24);
    // The maximum lies after 2024-12-24, so the typed date is within range.
    spin->MaxDateValue = QDateTime(QDate(2100, 1, 1), QTime(0, 0));
    window.show();
    QApplication::setActiveWindow(&window);
    settle();

    enum Start { TabIn, ClickCtrlA };
    for (const bool time : {false, true}) {
        for (const Start start : {TabIn, ClickCtrlA}) {
            const Values v = time ? timeValues() : dateValues();
            SCOPED_TRACE(QStringLiteral("%1, typed %2").arg(start == TabIn ? "Tab" : "click, Ctrl+A", v.typed).toStdString());
            spin->SetSpinType(time ? sptTime : sptDate);
            // Each round starts from the before text with the focus elsewhere, so the spin editor
            // is entered afresh.
            spin->setText(v.before);
            other->setFocus();
            settle();
            if (start == TabIn) {
                keyIntoFocus(Qt::Key_Backtab, Qt::ShiftModifier);
            } else {
                // Clicks near the left edge inside the editor, then Ctrl+A selects its whole text.
                QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, QPoint(10, spin->height() / 2));
                settle();
                keyIntoFocus(Qt::Key_A, Qt::ControlModifier);
            }
            // Typing goes to whatever has the focus, so this makes sure that is the spin editor.
            ASSERT_TRUE(spin->hasFocus());
            typeIntoFocus(v.typed);
            other->setFocus();
            settle();
            EXPECT_EQ(spin->text().toStdString(), v.typed.toStdString());
            // Besides the text, the parsed value must match. "08:15:00" read as HH:mm:ss is
            // 8:15:00, and the date must be the 24th of December 2024 in both sessions.
            if (time)
                EXPECT_EQ(spin->TimeValue(), QTime::fromString(v.typed, QStringLiteral("HH:mm:ss")));
            else
                EXPECT_EQ(spin->DateValue().date(), QDate(2024, 12, 24));
        }
    }
}
