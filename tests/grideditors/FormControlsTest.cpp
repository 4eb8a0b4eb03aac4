// Form controls in mini-HTML cells and the translation of edit masks.
#include "Fixture.h"

#include "grid/ZodUvuzControls.h"
#include "grid/editors/EditMask.h"

#include <QAbstractItemView>
#include <QWindow>

using namespace gridedit;
using namespace grid::editors;

namespace {
QString ctrl(const QString& type, const QString& id, const QString& value, const QString& prop = QString())
{
    // Builds only the opening tag of a control with a fixed WIDTH of 40; the drawing test widens
    // its combo by replacing this exact attribute text.
    QString t = QStringLiteral("<CONTROL TYPE=\"%1\" ID=\"%2\" VALUE=\"%3\" WIDTH=\"40\"").arg(type, id, value);
    if (!prop.isEmpty())
        t += QStringLiteral(" PROP=\"%1\"").arg(prop);
    // No closing tag is added, so two calls joined with a space give a cell with two controls side
    // by side, as the tests below use.
    return t + QLatin1Char('>');
}
} // namespace

TEST_F(GridEditFixture, FocusCellControlOpensTheFirstEditAndWritesTheValueBack)
{
    grid->SetColWidths(2, 200);
    grid->SetCells(2, 2, ctrl("EDIT", "a", "abc") + " " + ctrl("EDIT", "b", ""));
    int done = 0;
    QString doneValue, doneID;
    // The handler checks where the edit ended and keeps the control ID and the raw value, so the
    // expectations below can compare them with the stored, escaped cell text.
    grid->OnControlEditDone = [&](QObject*, int row, int col, const QString& id, const QString& type, const QString& v) {
        ++done;
        EXPECT_EQ(row, 2);
        EXPECT_EQ(col, 2);
        EXPECT_EQ(type, "EDIT");
        doneID = id;
        doneValue = v;
    };
    // An empty ID opens the cell's first edit control: the test expects control "a" with its value
    // "abc", not "b".
    grid->FocusCellControl(2, 2, QString());
    auto* e = grid->ControlEdit();
    ASSERT_TRUE(e->isVisible());
    EXPECT_EQ(e->text(), "abc");
    EXPECT_TRUE(e->hasFocus());
    e->selectAll();
    // The typed quote checks escaping: the event receives x"y unchanged, while the cell text must
    // hold it as &quot; so the VALUE attribute stays well formed.
    QTest::keyClicks(e, "x\"y");
    // Moving the keyboard to another widget ends the edit, as Return would: the done event fires
    // once and the editor hides.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(doneID, "a");
    EXPECT_EQ(doneValue, "x\"y");
    EXPECT_TRUE(grid->Cells(2, 2).contains("VALUE=\"x&quot;y\"")) << grid->Cells(2, 2).toStdString();
    EXPECT_FALSE(e->isVisible());

    // Tab moves to the next edit control of the cell; from the last one nothing more opens.
    grid->FocusCellControl(2, 2, QString());
    // Tab goes from control "a" to control "b" in the same cell; the editor stays visible and now
    // shows b's empty value.
    QTest::keyClick(grid->ControlEdit(), Qt::Key_Tab);
    EXPECT_EQ(grid->ControlEdit()->text(), "");
    EXPECT_TRUE(grid->ControlEdit()->isVisible());
    QTest::keyClicks(grid->ControlEdit(), "2nd");
    QTest::keyClick(grid->ControlEdit(), Qt::Key_Return);
    EXPECT_FALSE(grid->ControlEdit()->isVisible());
    EXPECT_TRUE(grid->Cells(2, 2).contains("ID=\"b\" VALUE=\"2nd\""));

    // A cell without an editable control keeps the focus in the grid.
    grid->SetCells(1, 1, "plain");
    // A plain cell has no control to open, so the call must leave the keyboard with the grid.
    grid->FocusCellControl(1, 1, QString());
    EXPECT_TRUE(grid->hasFocus());
}

TEST_F(GridEditFixture, TabWithAdvanceAutoMovesToTheNextCell)
{
    grid->SetColWidths(2, 200);
    // With AdvanceAuto, Tab from the first control leaves the cell instead of opening the second
    // one; the current column goes from 2 to 3.
    grid->Navigation()->AdvanceAuto = true;
    grid->SetCells(2, 2, ctrl("EDIT", "a", "1") + " " + ctrl("EDIT", "b", "2"));
    grid->FocusCell(2, 2, true);
    grid->FocusCellControl(2, 2, QString());
    QTest::keyClick(grid->ControlEdit(), Qt::Key_Tab);
    EXPECT_FALSE(grid->ControlEdit()->isVisible());
    EXPECT_EQ(grid->Col(), 3);
}

TEST_F(GridEditFixture, PasswordMaskComboAndCheckControls)
{
    grid->SetColWidths(2, 200);
    grid->SetCells(2, 1, ctrl("PASSWORD", "p", ""));
    grid->FocusCellControl(2, 1, QString());
    // A PASSWORD control reuses the same line edit in password echo mode; two typed characters
    // therefore display as "**", while the cell stores "pw".
    EXPECT_EQ(grid->ControlEdit()->echoMode(), QLineEdit::Password);
    QTest::keyClicks(grid->ControlEdit(), "pw");
    EXPECT_EQ(grid->ControlEdit()->displayText(), "**");
    QTest::keyClick(grid->ControlEdit(), Qt::Key_Return);
    EXPECT_TRUE(grid->Cells(2, 1).contains("VALUE=\"pw\""));

    // The PROP attribute carries the control's edit mask; the editor shows its Qt translation, the
    // same one the EditMask test checks.
    grid->SetCells(2, 2, ctrl("MASK", "m", "", "00-00;0;_"));
    grid->FocusCellControl(2, 2, QString());
    EXPECT_EQ(grid->ControlEdit()->inputMask(), "99-99;_");
    // Places the cursor on the first mask position so that the four digits fill the places from
    // the start.
    grid->ControlEdit()->setCursorPosition(0);
    QTest::keyClicks(grid->ControlEdit(), "1234");
    QTest::keyClick(grid->ControlEdit(), Qt::Key_Return);
    // The mask's middle field is 0, so the literal "-" is dropped from the stored value: "12-34"
    // is saved as "1234".
    EXPECT_TRUE(grid->Cells(2, 2).contains("VALUE=\"1234\"")) << grid->Cells(2, 2).toStdString();

    // The combo list event fills the items and decides whether the combo accepts free text; both
    // answers are checked on the same cell.
    for (bool edit : {true, false}) {
        SCOPED_TRACE(edit);
        grid->OnControlComboList = [edit](QObject*, int, int, const QString&, const QString&, const QString&,
                                          QStringList& values, bool& e, int&) {
            values = {"rot", "blau"};
            e = edit;
        };
        grid->SetCells(2, 3, ctrl("COMBO", "c", "rot"));
        grid->FocusCellControl(2, 3, QString());
        auto* c = grid->ControlCombo();
        ASSERT_TRUE(c->isVisible());
        EXPECT_EQ(c->isEditable(), edit);
        EXPECT_EQ(c->currentText(), "rot");
        // Closes the list the combo shows when it opens, so the following change and Return go to
        // the combo itself.
        c->hidePopup();
        if (edit)
            c->setEditText("grün");
        else
            c->setCurrentIndex(1);
        QTest::keyClick(c, Qt::Key_Return);
        // An editable combo stores the typed text, which is not one of the items; a list-only
        // combo stores the item chosen by index, here "blau".
        EXPECT_TRUE(grid->Cells(2, 3).contains(edit ? QString::fromUtf8("VALUE=\"grün\"") : QStringLiteral("VALUE=\"blau\"")))
            << grid->Cells(2, 3).toStdString();
    }

    grid->SetCells(2, 4, ctrl("CHECK", "k", "FALSE"));
    std::vector<QString> clicks;
    grid->OnControlClick = [&](QObject*, int, int, const QString&, const QString&, const QString& v) { clicks.push_back(v); };
    // The value passed is the control's current one; the click toggles it, and the cell then holds
    // the opposite value.
    grid->ClickCellControl(2, 4, "k", "CHECK", "FALSE", QRect());
    EXPECT_TRUE(grid->Cells(2, 4).contains("VALUE=\"TRUE\""));
    grid->ClickCellControl(2, 4, "k", "CHECK", "TRUE", QRect());
    EXPECT_TRUE(grid->Cells(2, 4).contains("VALUE=\"FALSE\""));
    // OnControlClick receives the new value after each toggle, not the value passed in.
    EXPECT_EQ(clicks, (std::vector<QString>{"TRUE", "FALSE"}));
}

TEST(EditMask, Translations)
{
    struct Case {
        QString mask, qt;
        bool save;
    };
    // Each case lists a source mask, the Qt input mask expected for it, and whether literals are
    // saved. In the source form 0 becomes Qt's 9 and 9 becomes Qt's 0. L, l, a, A, c and C become
    // A, a, n, N, x and X. A blank character field is appended as ";_" unless the mask gives one,
    // and an empty mask stays empty. Literals are saved unless the mask's middle field is 0.
    const std::vector<Case> cases = {
        {"", "", true},
        {"00-00", "99-99;_", true},
        {"99/99/0000;1;_", "00/00/9999;_", true},
        {"LLL;0; ", "AAA; ", false},
        {"ll-aa-cc", "aa-nn-xx;_", true},
        {"AA#CC", "NN#XX;_", true},
        {">LL<ll", ">AA<aa;_", true},
        {"<>cc", "!xx;_", true},
        {"!9999", "0000;_", true},
        {"\\H0", "\\H9;_", true},      // an escaped literal that is a Qt mask character
        {"D0", "\\D9;_", true},        // an unescaped literal that is one too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask.toStdString());
        const TEditMask m = TranslateEditMask(c.mask);
        EXPECT_EQ(m.inputMask, c.qt);
        EXPECT_EQ(m.saveLiterals, c.save);
    }
    // MaskedText applies the same middle field to a text: 0 drops the literal "-" and 1 keeps it.
    EXPECT_EQ(MaskedText("00-00;0;_", "12-34"), "1234");
    EXPECT_EQ(MaskedText("00-00;1;_", "12-34"), "12-34");
}

TEST_F(GridEditFixture, DefaultEditTakesTheCellsMask)
{
    // The default in-place editor asks for a mask through OnGetEditMask and uses its translated
    // form, the same "00" to "99" mapping as above.
    grid->OnGetEditMask = [](QObject*, int, int, QString& mask) { mask = "00:00"; };
    open(1, 1, "", edNormal);
    ASSERT_NE(inplaceLine(), nullptr);
    EXPECT_EQ(inplaceLine()->inputMask(), "99:99;_");
}

namespace {
// A click as the window system delivers it: through the window, so that an open popup gets its
// share of the press and the release.
void windowClick(QWidget* w, QPoint at, int holdMs = 0)
{
    QWindow* win = w->window()->windowHandle();
    // QTest events sent to a QWindow take window coordinates, so the point is mapped from the
    // widget to its top-level window.
    const QPoint p = w->mapTo(w->window(), at);
    QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, p);
    // Handling the press before the release lets a control open on the press, so the release
    // reaches a control that is already shown.
    QApplication::processEvents();
    if (holdMs > 0)
        QTest::qWait(holdMs);
    QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, p);
    QApplication::processEvents();
}
} // namespace

TEST_F(GridEditFixture, FormControlsOpenOnAClickAsOnF2AndFitTheirRow)
{
    // Rows of the default height; the press is short or held, as a user's.
    grid->SetColWidths(2, 200);
    // The editors must fit into a row of the default height, which the test expects to be 21
    // pixels.
    ASSERT_EQ(grid->RowHeights(2), 21);
    grid->OnControlComboList = [](QObject*, int, int, const QString&, const QString&, const QString&,
                                  QStringList& values, bool&, int&) { values = {"rot", "blau", "gelb"}; };
    std::vector<QString> done;
    grid->OnControlEditDone = [&](QObject*, int, int, const QString&, const QString&, const QString& v) { done.push_back(v); };
    enum Start { Click, HeldClick, F2 };
    // Six runs: each control type is opened by a quick click, by a click held for 400 ms, and by
    // F2 on the focused cell.
    for (const char* type : {"COMBO", "EDIT"})
        for (const Start start : {Click, HeldClick, F2}) {
            SCOPED_TRACE(QStringLiteral("%1, start %2").arg(QLatin1String(type)).arg(int(start)).toStdString());
            const bool combo = QLatin1String(type) == QLatin1String("COMBO");
            grid->SetCells(2, 2, ctrl(type, "c", "rot"));
            // The current cell goes back to (1, 1) so that each run opens the control in (2, 2)
            // fresh rather than finding it already open.
            grid->FocusCell(1, 1, true);
            grid->setFocus();
            QTest::qWait(QApplication::doubleClickInterval() + 50);   // no double click with the last one
            done.clear();
            const QRect cell = grid->CellRect(2, 2);
            if (start == F2) {
                grid->FocusCell(2, 2, true);
                QTest::keyClick(grid, Qt::Key_F2);
            } else {
                // The click lands 20 pixels in from the cell's left edge, a point the test expects
                // to fall on the 40-pixel control.
                windowClick(grid->viewport(), QPoint(cell.left() + 20, cell.center().y()), start == HeldClick ? 400 : 0);
            }
            QTest::qWait(50);
            QWidget* editor = combo ? static_cast<QWidget*>(grid->ControlCombo()) : grid->ControlEdit();
            ASSERT_TRUE(editor->isVisible());
            // Opening a control must not end an edit: no done event is fired before the value is
            // changed below.
            EXPECT_TRUE(done.empty());
            EXPECT_GE(editor->geometry().top(), cell.top());
            EXPECT_LE(editor->geometry().bottom(), cell.bottom()) << "within its row";
            if (combo) {
                auto* c = grid->ControlCombo();
                EXPECT_TRUE(c->view()->isVisible()) << "the list is open after the release";
                EXPECT_EQ(c->currentText(), "rot");
                c->hidePopup();
                c->setCurrentIndex(1);
                QTest::keyClick(c, Qt::Key_Return);
                EXPECT_EQ(done, std::vector<QString>{"blau"});
                EXPECT_TRUE(grid->Cells(2, 2).contains("VALUE=\"blau\""));
            } else {
                EXPECT_TRUE(editor->hasFocus());
                // End places the caret after "rot", so the typed "e" makes "rote".
                QTest::keyClick(editor, Qt::Key_End);
                QTest::keyClicks(editor, "e");
                QTest::keyClick(editor, Qt::Key_Return);
                EXPECT_EQ(done, std::vector<QString>{"rote"});
            }
        }
}

TEST_F(GridEditFixture, FormControlsAreDrawnWithinADefaultRow)
{
    grid->SetColWidths(2, 200);
    grid->SetCells(2, 2, "<B></B>" + ctrl("EDIT", "e", "Text") + ctrl("COMBO", "c", "Wahl").replace("WIDTH=\"40\"", "WIDTH=\"80\""));
    // Moves the current cell away from (2, 2) before the viewport is grabbed.
    grid->FocusCell(1, 4, true);
    QApplication::processEvents();
    const QImage img = grid->viewport()->grab().toImage();
    if (qEnvironmentVariableIsSet("QLY_SCREENSHOT_DIR"))
        img.save(qEnvironmentVariable("QLY_SCREENSHOT_DIR") + QStringLiteral("/form-controls.png"));
    const QRect cell = grid->CellRect(2, 2);
    // Counts the pixels in a rectangle whose colour, with alpha masked off, equals the frame
    // colour the test looks for.
    auto frames = [&](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += (img.pixel(x, y) & 0xFFFFFF) == 0x808080;
        return n;
    };
    // The top and the bottom edge of both frames (40 and 80 pixels wide) lie in the cell.
    int edges = 0;
    // A pixel row counts as an edge when it holds at least 100 frame pixels. That happens only
    // where the edges of the 40 and 80 pixel frames share a row (about 120 pixels), so exactly two
    // rows mean both frames have their top and bottom edge inside the cell.
    for (int y = cell.top(); y < cell.bottom(); ++y)
        edges += frames(QRect(cell.left(), y, cell.width(), 1)) >= 100;
    EXPECT_EQ(edges, 2) << "both frames whole in the cell";
    // The first pixel row of the cell below is skipped, so a bottom edge drawn on the shared
    // border line is not counted.
    EXPECT_EQ(frames(grid->CellRect(2, 3).adjusted(0, 1, 0, 0)), 0) << "nothing drawn into the row below";
}
