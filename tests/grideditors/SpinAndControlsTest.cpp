// The spin editor, the combo, the edit-with-button editors, the check box and the button.
#include "Fixture.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>

using namespace gridedit;
using namespace grid::editors;

namespace {
// Types characters QTest cannot map to keys (press and release, as the keyboard would).
void typeText(QWidget* w, const QString& text)
{
    // Each QChar becomes its own key press and release with key code 0, so only the event's text
    // carries the character. A QString holds UTF-16 units, so a character outside the Basic
    // Multilingual Plane would arrive as two events.
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// Comma for decimals, dot for thousands and dots between day, month and year. The tests below rely
// on this when they type "1,25" or "31.01.2024" and when they expect dates back in that form.
TEditorLocale german()
{
    TEditorLocale l;
    l.decimalSeparator = QLatin1Char(',');
    l.thousandSeparator = QLatin1Char('.');
    l.dateSeparator = QLatin1Char('.');
    l.shortDateFormat = QStringLiteral("dd.MM.yyyy");
    return l;
}
} // namespace

// From 0, the 150 single steps stop at 100. Once both bounds are set to the same value, clamping
// no longer applies, so 150 steps up to 151.
TEST(SpinEdit, BoundsClampExceptWhenEqual)
{
    DAveVevaDiza s;
    s.setText("0");
    for (int i = 0; i < 150; ++i)
        s.StepUp();
    EXPECT_EQ(s.text(), "100");
    s.MinValue = s.MaxValue = 0;
    s.SetValue(150);
    s.StepUp();
    EXPECT_EQ(s.text(), "151");
}

// Text that cannot be parsed reads as the lower bound of the asked type. Value gives MinValue (7),
// FloatValue gives MinFloatValue (2.5), and a date spin reading "0" gives today's date.
TEST(SpinEdit, UnreadableTextsReadAsTheMinimum)
{
    DAveVevaDiza s;
    s.Locale = german();
    s.MinValue = 7;
    s.MinFloatValue = 2.5;
    s.setText("abc");
    EXPECT_EQ(s.Value(), 7);
    EXPECT_DOUBLE_EQ(s.FloatValue(), 2.5);   // the float minimum, not the integer one
    s.SetSpinType(sptDate);
    s.setText("0");
    EXPECT_EQ(s.DateValue().date(), QDate::currentDate());
}

// The caret picks the field that steps. In "dd.MM.yyyy", caret 1 is the day, 4 the month and 8 the
// year. In "HH:mm:ss", caret 0 or 1 is the hour, 4 the minute and 7 the second.
TEST(SpinEdit, DateAndTimeStepTheFieldUnderTheCaret)
{
    DAveVevaDiza s;
    s.Locale = german();
    s.SetSpinType(sptDate);
    struct Case {
        QString text;
        int caret;
        bool up;
        QString result;
    };
    const std::vector<Case> dates = {
        {"31.01.2024", 4, true, "29.02.2024"},   // month: the day is cut to February
        {"29.02.2024", 8, true, "28.02.2025"},   // year from 29 February
        {"31.12.2024", 1, true, "01.01.2025"},   // day
        {"01.03.2024", 1, false, "29.02.2024"},
    };
    // setText moves the caret to the end of the text, so the caret is placed only after the text
    // is set.
    for (const Case& c : dates) {
        SCOPED_TRACE(c.text.toStdString());
        s.setText(c.text);
        s.setCursorPosition(c.caret);
        c.up ? s.StepUp() : s.StepDown();
        EXPECT_EQ(s.text(), c.result);
    }
    // Hours wrap within the day with no carry: 00 down gives 23 and 23 up gives 00. Minutes and
    // seconds carry or borrow into the field above: 10:59:00 minute up gives 11:00:00, and
    // 10:00:00 second down gives 09:59:59.
    s.SetSpinType(sptTime);
    const std::vector<Case> times = {
        {"00:00:00", 0, false, "23:00:00"},
        {"23:30:00", 1, true, "00:30:00"},
        {"10:59:00", 4, true, "11:00:00"},
        {"10:00:00", 7, false, "09:59:59"},
    };
    for (const Case& c : times) {
        SCOPED_TRACE(c.text.toStdString());
        s.setText(c.text);
        s.setCursorPosition(c.caret);
        c.up ? s.StepUp() : s.StepDown();
        EXPECT_EQ(s.text(), c.result);
    }
}

TEST(SpinEdit, TypedCharactersAndTheStepKeys)
{
    // The hook counts refused keystrokes. It captures the local counter by reference, so it is set
    // back to null before the test returns.
    int beeps = 0;
    SetBeepHook([&] { ++beeps; });
    DAveVevaDiza s;
    s.Locale = german();
    std::vector<int> seen;
    s.OnKeyDown = [&](QObject*, int& key, Qt::KeyboardModifiers) { seen.push_back(key); };
    s.show();
    s.setText("5");
    // Up then Down, and PageUp then PageDown, cancel each other out, so the text is back to 5. The
    // empty seen list shows that the spin consumes all four keys before OnKeyDown.
    for (Qt::Key k : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown})
        QTest::keyClick(&s, k);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(s.text(), "5");

    s.setCursorPosition(1);
    // With the caret after the 5, both the letter and the minus sign are refused, each with one
    // beep.
    QTest::keyClicks(&s, "a-");
    EXPECT_EQ(s.text(), "5");
    EXPECT_EQ(beeps, 2);

    // With precision 2 a third digit after the comma is dropped, while a digit typed in front of
    // the integer part is kept.
    s.SetSpinType(sptFloat);
    s.SetPrecision(2);
    s.setText("1,25");
    s.setCursorPosition(4);
    QTest::keyClicks(&s, "7");          // a third digit after the separator
    EXPECT_EQ(s.text(), "1,25");
    s.setCursorPosition(0);
    QTest::keyClicks(&s, "3");          // in front of it
    EXPECT_EQ(s.text(), "31,25");

    // Without typing, nothing changes the text but the steps.
    s.SetSpinType(sptNormal);
    s.setText("12");
    // With the editor disabled, the clipboard holds "99" so that a working paste would show.
    // selectAll makes a working cut empty the text. The Up arrow still steps, 12 to 13.
    s.SetEditorEnabled(false);
    QGuiApplication::clipboard()->setText("99");
    s.setCursorPosition(2);
    QTest::keyClicks(&s, "3");
    QTest::keyClick(&s, Qt::Key_Backspace);
    QTest::keyClick(&s, Qt::Key_Delete);
    QTest::keyClick(&s, Qt::Key_V, Qt::ControlModifier);
    s.selectAll();
    QTest::keyClick(&s, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(s.text(), "12");
    QTest::keyClick(&s, Qt::Key_Up);
    EXPECT_EQ(s.text(), "13");
    SetBeepHook(nullptr);
}

TEST(SpinEdit, ArrowsRepeatAfter400ThenEvery100Milliseconds)
{
    DAveVevaDiza s;
    s.resize(80, 24);
    s.show();
    auto* up = s.Button()->UpButton();
    // Holding the mouse on the up arrow starts a repeat timer at 400 ms. The wait passes once the
    // first repeat has shortened it to 100 ms. Release stops the timer, and the value shows that
    // at least one step was taken.
    QTest::mousePress(up, Qt::LeftButton);
    ASSERT_NE(up->RepeatTimer(), nullptr);
    EXPECT_EQ(up->RepeatTimer()->interval(), 400);
    // The first repeat switches the timer to its shorter interval.
    ASSERT_TRUE(QTest::qWaitFor([&] { return up->RepeatTimer()->interval() == 100; }, 30000))
        << "the held arrow never repeated (interval still " << up->RepeatTimer()->interval() << ")";
    QTest::mouseRelease(up, Qt::LeftButton);
    EXPECT_FALSE(up->RepeatTimer()->isActive());
    EXPECT_GT(s.Value(), 0);
}

TEST(SpinEdit, AlignmentFlatAndTransparentArrowsAndTheirGlyphs)
{
    DAveVevaDiza s;
    s.resize(90, 24);
    s.show();
    auto* up = s.Button()->UpButton();
    auto* down = s.Button()->DownButton();

    const std::pair<TEditAlign, Qt::Alignment> aligns[] = {
        {eaRight, Qt::AlignRight}, {eaCenter, Qt::AlignHCenter}, {eaLeft, Qt::AlignLeft}};
    // The horizontal mask drops any vertical alignment bits before the comparison.
    for (auto [align, qt] : aligns) {
        s.SetEditAlign(align);
        EXPECT_EQ(s.EditAlign(), align);
        EXPECT_EQ(s.alignment() & Qt::AlignHorizontal_Mask, qt);
    }
    // Flat and transparent are set on the spin as a whole but apply to both arrow buttons.
    // Transparency also turns on WA_NoSystemBackground.
    s.SetSpinFlat(true);
    EXPECT_TRUE(up->Flat() && down->Flat());
    s.SetSpinTransparent(true);
    EXPECT_TRUE(up->Transparent() && down->Transparent());
    EXPECT_TRUE(up->testAttribute(Qt::WA_NoSystemBackground));
    s.SetSpinFlat(false);
    s.SetSpinTransparent(false);
    EXPECT_FALSE(up->Flat() || down->Flat() || up->Transparent() || down->Transparent());

    // The default arrows: 9 x 6, one image each, pointing up and down.
    const QImage upArrow = s.Button()->UpGlyph().toImage();
    const QImage downArrow = s.Button()->DownGlyph().toImage();
    ASSERT_EQ(upArrow.size(), QSize(9, 6));
    ASSERT_EQ(downArrow.size(), QSize(9, 6));
    EXPECT_EQ(s.Button()->UpNumGlyphs(), 1);
    EXPECT_EQ(qAlpha(upArrow.pixel(4, 1)), 255) << "the up arrow's tip is at the top";
    EXPECT_EQ(qAlpha(upArrow.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(downArrow.pixel(4, 4)), 255) << "the down arrow's tip is at the bottom";
    EXPECT_EQ(qAlpha(downArrow.pixel(1, 4)), 0);

    // A glyph of two images: the first shows while enabled, the second while disabled (classic look).
    QPixmap strip(12, 6);
    strip.fill(Qt::red);
    {
        QPainter p(&strip);
        p.fillRect(6, 0, 6, 6, Qt::blue);
    }
    s.Button()->SetUpGlyph(strip);
    s.Button()->SetUpNumGlyphs(2);
    EXPECT_EQ(s.Button()->UpNumGlyphs(), 2);
    // Asking for nine images is clamped to four. The count is then set back to two for the pixel
    // checks.
    s.Button()->SetUpNumGlyphs(9);
    EXPECT_EQ(s.Button()->UpNumGlyphs(), 4) << "at most four images";
    s.Button()->SetUpNumGlyphs(2);
    // With visual styles off the classic look is drawn, and the button's middle pixel is the
    // chosen image: red while enabled, blue while disabled.
    up->SetUsesVisualStyles(false);
    const QPoint middle = up->rect().center();
    EXPECT_EQ(up->grab().toImage().pixel(middle), qRgb(255, 0, 0));
    up->setEnabled(false);
    EXPECT_EQ(up->grab().toImage().pixel(middle), qRgb(0, 0, 255));
    up->setEnabled(true);
    // Only when this environment variable is set, an image of the spin in its classic look with
    // the default arrows is saved to that directory.
    if (qEnvironmentVariableIsSet("QLY_SCREENSHOT_DIR")) {
        s.Button()->SetUpGlyph(QPixmap());
        down->SetUsesVisualStyles(false);
        s.grab().save(qEnvironmentVariable("QLY_SCREENSHOT_DIR") + QStringLiteral("/spin-classic-glyphs.png"));
    }
    // No glyph given: the default arrow and one image again.
    s.Button()->SetUpGlyph(QPixmap());
    EXPECT_EQ(s.Button()->UpGlyph().size(), QSize(9, 6));
    EXPECT_EQ(s.Button()->UpNumGlyphs(), 1);
}

// Each step reports the new value and its direction. Up from 5 reports 6, true. Home reports 100
// and End reports 0, both with false. The editor stays open throughout. In a float spin, Home
// reports 100.0.
TEST_F(GridEditFixture, SpinEventsIncludingHomeAndEnd)
{
    std::vector<std::pair<int, bool>> spins;
    std::vector<std::pair<double, bool>> floats;
    grid->OnSpinClick = [&](QObject*, int, int, int v, bool up) { spins.push_back({v, up}); };
    grid->OnFloatSpinClick = [&](QObject*, int, int, double v, bool up) { floats.push_back({v, up}); };
    open(1, 1, "5", edSpinEdit);
    auto* s = grid->GridSpin();
    QTest::keyClick(s, Qt::Key_Up);
    QTest::keyClick(s, Qt::Key_Home);
    QTest::keyClick(s, Qt::Key_End);
    EXPECT_EQ(spins, (std::vector<std::pair<int, bool>>{{6, true}, {100, false}, {0, false}}));
    EXPECT_TRUE(s->isVisible());
    grid->EndInplaceEdit();

    open(1, 2, "1", edFloatSpinEdit);
    QTest::keyClick(grid->GridSpin(), Qt::Key_Home);
    ASSERT_EQ(floats.size(), 1u);
    EXPECT_DOUBLE_EQ(floats[0].first, 100.0);
    EXPECT_FALSE(floats[0].second);
}

TEST_F(GridEditFixture, SpinEnterCommitsAndARefusalKeepsTheEditor)
{
    // Validation refuses "7". Return then keeps the editor open with the text selected and leaves
    // the cell at 5. A valid 8 is written and closes the editor.
    grid->OnCellValidate = [](QObject*, int, int, QString& value, bool& valid) { valid = value != "7"; };
    open(1, 1, "5", edSpinEdit);
    auto* s = grid->GridSpin();
    s->setText("7");
    QTest::keyClick(s, Qt::Key_Return);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->text(), "7");   // the refused value stays, selected, to be mended
    EXPECT_EQ(s->selectedText(), "7");
    EXPECT_EQ(grid->Cells(1, 1), "5");
    s->setText("8");
    QTest::keyClick(s, Qt::Key_Return);
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(grid->Cells(1, 1), "8");
}

TEST_F(GridEditFixture, ComboKeysLeaveOrOpenTheList)
{
    grid->GridCombo()->addItems({"one", "two"});
    open(1, 1, "one", edComboEdit);
    auto* c = grid->GridCombo();
    // Alt+Down opens the list. A plain Down with the list closed ends the edit and moves to row 2,
    // and the unchanged text leaves the cell as it was.
    QTest::keyClick(c, Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(c->IsDroppedDown());
    c->hidePopup();
    QTest::keyClick(c, Qt::Key_Down);
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(grid->Cells(1, 1), "one");
}

// Completion tries the combo's items first. "ap" matches "Apricot" only when case is ignored; it
// then shows the whole item with the untyped rest "ricot" selected. When case counts, nothing
// completes.
TEST_F(GridEditFixture, ComboCompletesFromItemsThenTheLookupList)
{
    grid->Lookup = true;
    auto* c = grid->GridCombo();
    c->addItems({"Banana", "Apricot"});
    for (bool sensitive : {false, true}) {
        SCOPED_TRACE(sensitive);
        grid->LookupCaseSensitive = sensitive;
        open(1, 1, "", edComboEdit);
        QTest::keyClicks(c, "ap");
        if (sensitive) {
            EXPECT_EQ(c->currentText(), "ap");
        } else {
            EXPECT_EQ(c->currentText(), "Apricot");
            EXPECT_EQ(c->lineEdit()->selectedText(), "ricot");
            EXPECT_EQ(c->currentIndex(), 1);
        }
        grid->EndInplaceEdit();
    }
    grid->LookupCaseSensitive = false;
    grid->SetLookupItemsList({"Monday"});
    // The index is cleared so that no earlier item is left in the edit. "m" then completes from
    // the lookup list, keeps the typed lower case in front ("monday"), and does not add the lookup
    // word to the combo's items.
    c->setCurrentIndex(-1);
    open(1, 2, "", edComboEdit);
    QTest::keyClicks(c, "m");
    EXPECT_EQ(c->currentText(), "monday");
    EXPECT_EQ(c->lineEdit()->selectedText(), "onday");
    EXPECT_EQ(c->findText("Monday"), -1);
}

TEST_F(GridEditFixture, ComboHistoryAndWheel)
{
    // With history on, text typed into the combo joins its items once focus leaves it.
    grid->LookupHistory = true;
    auto* c = grid->GridCombo();
    c->addItems({"a", "b"});
    open(1, 1, "", edComboEdit);
    QTest::keyClicks(c, "new");
    other->setFocus();
    QApplication::processEvents();
    EXPECT_GE(c->findText("new"), 0);

    int changes = 0;
    grid->OnComboChange = [&](QObject*, int, int, int, const QString&) { ++changes; };
    open(1, 2, "", edComboEdit);
    // Index 2 is "new", the last of a, b and new. A delta of -120 is one wheel notch down. At the
    // last item it stays put, and with nothing selected the wheel changes nothing; one change is
    // counted over these steps.
    c->setCurrentIndex(2);
    QWheelEvent down(QPointF(5, 5), c->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &down);
    EXPECT_EQ(c->currentIndex(), 2);   // the last item stays
    c->setCurrentIndex(-1);
    QApplication::sendEvent(c, &down);
    EXPECT_EQ(c->currentIndex(), -1);
    EXPECT_EQ(changes, 1);             // none while nothing is selected
}

TEST_F(GridEditFixture, EditButtonClicksOnReleaseAndF4)
{
    int clicks = 0;
    grid->OnEllipsClick = [&](QObject*, int, int, QString& value) {
        ++clicks;
        value = "picked";
    };
    open(1, 1, "x", edEditBtn);
    auto* e = grid->GridEditBtn();
    // The ellipsis handler fires on release, not on press, and its value replaces the editor text.
    // A right click does not fire it, while F4 does.
    QTest::mousePress(e->Button(), Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    QTest::mouseRelease(e->Button(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(e->text(), "picked");
    QTest::mouseClick(e->Button(), Qt::RightButton);
    EXPECT_EQ(clicks, 1);
    QTest::keyClick(e, Qt::Key_F4);
    EXPECT_EQ(clicks, 2);
}

TEST_F(GridEditFixture, UnitMenuAndEscape)
{
    auto* u = grid->GridUnitEditBtn();
    // The unit is split from the number, so "3m" has unit "m". Escape clears the unit, hides the
    // editor and leaves "3m" in the cell.
    open(1, 2, "3m", edUnitEditBtn);
    ASSERT_EQ(grid->ShownEditorControl(), u);
    EXPECT_EQ(u->UnitID(), "m");
    QTest::keyClick(u, Qt::Key_Escape);
    EXPECT_EQ(u->UnitID(), "");
    EXPECT_FALSE(u->isVisible());
    EXPECT_EQ(grid->Cells(1, 2), "3m");

    // With three units the button shows a menu of three actions. Choosing the second one switches
    // the unit to "cm", and Return writes number and unit back as "12cm". An empty Units list
    // gives an empty menu.
    u->Units = {"mm", "cm", "m"};
    open(1, 1, "12mm", edUnitEditBtn);
    QTest::mouseClick(u->Button(), Qt::LeftButton);
    ASSERT_EQ(u->UnitMenu()->actions().size(), 3);
    u->UnitMenu()->actions().at(1)->trigger();
    EXPECT_EQ(u->UnitID(), "cm");
    u->UnitMenu()->hide();
    QApplication::processEvents();
    u->setFocus();
    QTest::keyClick(u, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(grid->Cells(1, 1), "12cm");

    u->Units.clear();
    open(1, 3, "3", edUnitEditBtn);
    QTest::mouseClick(u->Button(), Qt::LeftButton);
    EXPECT_TRUE(u->UnitMenu()->actions().isEmpty());
    u->UnitMenu()->hide();
}

TEST_F(GridEditFixture, NumericAndFloatEditButtonsFilter)
{
    open(1, 1, "1,5", edFloatEditBtn);
    auto* e = grid->GridEditBtn();
    e->setCursorPosition(3);
    // The counter is reset here rather than declared in the test. A second comma is dropped
    // silently, while a minus in the middle and a letter in the numeric editor are each refused
    // with a beep.
    beeps = 0;
    QTest::keyClicks(e, ",");
    EXPECT_EQ(e->text(), "1,5");
    EXPECT_EQ(beeps, 0);
    e->setCursorPosition(2);
    QTest::keyClicks(e, "-");
    EXPECT_EQ(beeps, 1);
    grid->EndInplaceEdit();
    open(1, 2, "", edNumericEditBtn);
    QTest::keyClicks(grid->GridEditBtn(), "4a");
    EXPECT_EQ(grid->GridEditBtn()->text(), "4");
    EXPECT_EQ(beeps, 2);
}

TEST_F(GridEditFixture, CheckBoxTogglesOnPressOnce)
{
    open(1, 1, "c", edCheckBox);
    auto* b = grid->GridCheckBox();
    // The check box toggles on press, and the release does not toggle it back. Down then ends the
    // edit and moves to row 2.
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(b->isChecked());
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(b->isChecked());
    QTest::keyClick(b, Qt::Key_Down);
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(grid->Row(), 2);
}

TEST_F(GridEditFixture, GridButtonSpaceReleaseRaisesTheEllipsis)
{
    int clicks = 0;
    grid->OnEllipsClick = [&](QObject*, int col, int row, QString& value) {
        ++clicks;
        EXPECT_EQ(col, 1);
        EXPECT_EQ(row, 1);
        value = "done";
    };
    open(1, 1, "go", edButton);
    auto* b = grid->GridButton();
    // Space fires the ellipsis handler only on release, with the edited cell's column and row, and
    // the handler's value becomes the button's text. Escape hides the button and keeps "go" in the
    // cell.
    QTest::keyPress(b, Qt::Key_Space);
    EXPECT_EQ(clicks, 0);
    QTest::keyRelease(b, Qt::Key_Space);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(b->text(), "done");
    QTest::keyClick(b, Qt::Key_Escape);
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(grid->Cells(1, 1), "go");
}

TEST_F(GridEditFixture, RowModifiedRefusesRowsOutsideTheGrid)
{
    // Row -1 and RowCount, one past the last row, are ignored both when setting and when reading;
    // a row inside the grid takes the mark.
    grid->SetRowModified(-1, true);
    grid->SetRowModified(grid->RowCount(), true);
    EXPECT_FALSE(grid->RowModified(-1));
    EXPECT_FALSE(grid->RowModified(grid->RowCount()));
    grid->SetRowModified(2, true);
    EXPECT_TRUE(grid->RowModified(2));
}

TEST_F(GridEditFixture, AdvanceWithoutAnEditableCellStopsAfterOnePass)
{
    // No cell can be edited, so advancing makes one pass and stops where it began, at (1, 1).
    grid->OnCanEditCell = [](QObject*, int, int, bool& can) { can = false; };
    grid->FocusCell(1, 1, true);
    grid->AdvanceCell(1, 1, false, true, false, true);
    EXPECT_EQ(grid->Col(), 1);
    EXPECT_EQ(grid->Row(), 1);
}

TEST_F(GridEditFixture, ValidationRecordsTheChangeAndMarksTheRow)
{
    // Down commits the replaced text "b" and marks row 1 as modified. The change arrives as
    // QRect(1, 1, 1, 1): one cell wide and one cell high, at column 1, row 1.
    grid->ShowModified()->Enabled = true;
    std::vector<QRect> changed;
    grid->OnCellsChanged = [&](QObject*, const QRect& r) { changed.push_back(r); };
    open(1, 1, "a", edNormal);
    inplace()->SelectAll();
    QTest::keyClicks(inplaceWidget(), "b");
    QTest::keyClick(inplaceWidget(), Qt::Key_Down);
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(grid->Cells(1, 1), "b");
    EXPECT_TRUE(grid->RowModified(1));
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.front(), QRect(1, 1, 1, 1));
}

TEST_F(GridEditFixture, UnicodeEditorsStoreWideText)
{
    // The editor sits at the merged cell's corner, moved in by the cell margins plus 2 pixels.
    // Omega goes through typeText because QTest cannot map it to a key. Return stores the value as
    // wide text.
    open(1, 1, "", edUniEdit);
    ASSERT_EQ(grid->ShownEditorControl(), grid->GridUniEdit());
    const QRect cell = grid->MergedCellRect(1, 1);
    EXPECT_EQ(grid->GridUniEdit()->geometry().topLeft(),
              cell.topLeft() + QPoint(grid->CellMarginX() + 2, grid->CellMarginY() + 2));
    typeText(grid->GridUniEdit(), QString::fromUtf8("Ωmega"));
    QTest::keyClick(grid->GridUniEdit(), Qt::Key_Return);
    EXPECT_TRUE(grid->IsWideCell(1, 1));
    EXPECT_EQ(QString::fromStdU16String(grid->WideCells(1, 1)), QString::fromUtf8("Ωmega"));

    // The combo completes in UTF-16; Alt+Down leaves it.
    grid->Lookup = true;
    auto* c = grid->GridUniCombo();
    c->addItems({QString::fromUtf8("Ωmega"), "beta"});
    open(1, 2, "", edUniComboEdit);
    typeText(c, QString::fromUtf8("ω"));
    EXPECT_EQ(c->currentText(), QString::fromUtf8("Ωmega"));
    EXPECT_EQ(c->lineEdit()->selectedText(), "mega");
    QTest::keyClick(c, Qt::Key_Down, Qt::AltModifier);
    EXPECT_FALSE(c->isVisible());
    EXPECT_EQ(QString::fromStdU16String(grid->WideCells(1, 2)), QString::fromUtf8("Ωmega"));

    // A refused wide value keeps the editor with the refused text.
    grid->OnCellValidateWide = [](QObject*, int, int, std::u16string& v, bool& valid) { valid = v != u"bad"; };
    open(1, 3, "ok", edUniEditBtn);
    auto* b = grid->GridUniEditBtn();
    b->setText("bad");
    QTest::keyClick(b, Qt::Key_Tab);
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(b->text(), "bad");
    EXPECT_EQ(QString::fromStdU16String(grid->WideCells(1, 3)), "ok");
}

TEST(UnicodeControls, KeyPressSeesRealCharactersAndCommitsOneByOne)
{
    TZeiUniEdit e;
    QString seen;
    // OnKeyPress gets each character as typed, non-ASCII included. An input-method commit of two
    // characters is passed on one character at a time, and each is appended.
    e.OnKeyPress = [&](QObject*, QChar& ch) { seen += ch; };
    e.show();
    typeText(&e, QString::fromUtf8("λx€"));
    EXPECT_EQ(seen, QString::fromUtf8("λx€"));
    EXPECT_EQ(e.text(), QString::fromUtf8("λx€"));

    seen.clear();
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("日本"));
    QApplication::sendEvent(&e, &commit);
    EXPECT_EQ(seen, QString::fromUtf8("日本"));
    EXPECT_EQ(e.text(), QString::fromUtf8("λx€日本"));

    // Switching word wrap off and on and changing both scroll bar policies leaves the memo's text,
    // line break included, as it was.
    TZeiUniMemo m;
    m.setPlainText(QString::fromUtf8("Zeile 1\nZeile 2"));
    m.SetWordWrap(false);
    m.SetScrollBars(Qt::ScrollBarAlwaysOn, Qt::ScrollBarAlwaysOn);
    m.SetWordWrap(true);
    EXPECT_EQ(m.toPlainText(), QString::fromUtf8("Zeile 1\nZeile 2"));
}

TEST_F(GridEditFixture, UnicodeComboClearKeepsTheEditText)
{
    auto* c = grid->GridUniCombo();
    c->addItems({"a", "b"});
    open(1, 1, QString::fromUtf8("ünï"), edUniComboEdit);
    // ClearItems empties the list but keeps the text in the edit.
    c->ClearItems();
    EXPECT_EQ(c->count(), 0);
    EXPECT_EQ(c->currentText(), QString::fromUtf8("ünï"));
}

TEST_F(GridEditFixture, SpinsStoreWhatTheirBoundsAllowHoweverTheEditEnds)
{
    // Cell (3, 5) is used only to learn how the grid writes 5.0, which is the stored text when the
    // float spin clamps to its maximum of 5.
    grid->SetFloatCell(3, 5, 5.0);
    const QString five = grid->Cells(3, 5);   // the grid's own text of 5
    auto* s = grid->GridSpin();
    s->MinValue = 1;
    s->MaxValue = 10;
    s->MinFloatValue = 0;
    s->MaxFloatValue = 5;
    s->MinDateValue = QDateTime(QDate(2024, 1, 1), QTime(0, 0));
    s->MaxDateValue = QDateTime(QDate(2024, 12, 31), QTime(0, 0));
    const std::vector<std::pair<const char*, std::function<void()>>> ends = {
        {"Return", [s] { QTest::keyClick(s, Qt::Key_Return); }},
        {"Tab", [s] { QTest::keyClick(s, Qt::Key_Tab); }},
        {"a click on another cell", [this] {
             QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->CellRect(3, 4).center());
         }},
    };
    struct Case {
        TEditorType kind;
        const char* start;
        const char* typed;
        QString stored;
    };
    // Out-of-range input is clamped to the nearest bound, however the edit ends. 99 becomes 10, -3
    // becomes 1, 77,5 becomes the float maximum 5, and 1990 becomes 01.01.2024.
    const Case cases[] = {
        {edSpinEdit, "5", "99", "10"},
        {edSpinEdit, "5", "-3", "1"},
        {edFloatSpinEdit, "1", "77,5", five},
        {edDateSpinEdit, "01.06.2024", "01.01.1990", "01.01.2024"},
    };
    for (const auto& [how, end] : ends) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(how) + " " + c.typed);
            open(1, 1, c.start, c.kind);
            ASSERT_TRUE(s->isVisible());
            s->selectAll();
            QTest::keyClicks(s, c.typed);
            end();
            QApplication::processEvents();
            EXPECT_EQ(grid->Cells(1, 1), c.stored);
            grid->EndInplaceEdit();
        }
    }

    // A date or time that does not exist is refused: Return keeps the editor on it, and leaving
    // otherwise keeps the cell's value; nothing is turned into another date.
    struct Impossible {
        TEditorType kind;
        const char* start;
        const char* typed;
    };
    // 31 February and 25:61 do not exist. Return keeps them in the open editor, and a click on
    // another cell leaves the cell's value unchanged.
    for (const Impossible& c : {Impossible{edDateSpinEdit, "01.06.2024", "31.02.2024"},
                                Impossible{edTimeSpinEdit, "10:00:00", "25:61:00"}}) {
        SCOPED_TRACE(c.typed);
        open(1, 1, c.start, c.kind);
        s->selectAll();
        QTest::keyClicks(s, c.typed);
        QTest::keyClick(s, Qt::Key_Return);
        EXPECT_TRUE(s->isVisible());
        EXPECT_EQ(s->text(), c.typed);
        EXPECT_EQ(grid->Cells(1, 1), c.start);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->CellRect(3, 4).center());
        QApplication::processEvents();
        EXPECT_EQ(grid->Cells(1, 1), c.start);
        grid->EndInplaceEdit();
    }

    // Without bounds the value stops at the end of the integer range.
    s->MinValue = s->MaxValue = 0;
    open(1, 1, "2147483647", edSpinEdit);
    QTest::keyClick(s, Qt::Key_Up);
    EXPECT_EQ(s->text(), "2147483647");
    s->setText("-2147483648");
    QTest::keyClick(s, Qt::Key_Down);
    EXPECT_EQ(s->text(), "-2147483648");
}
