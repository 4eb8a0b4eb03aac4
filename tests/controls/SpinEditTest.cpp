/*
 * Drives TZedSpinEdit through Qt test events under a German default locale, so decimal commas,
 * dotted dates and the refused point as group separator can be checked. The fixture owns a shown
 * top-level window that parents each edit and a second line edit. Type focuses the edit and
 * selects all before typing, and Leave moves focus to the second edit so the edit's leave handling
 * rewrites its text. Threads and Minutes apply preset integer and float configurations. Each test
 * then steps by calls, keys or mouse clicks and reads back text and values.
 */
#include "controls/ZedSpin.h"
#include "QStringPrint.h"

#include <QApplication>
#include <QStyleFactory>
#include "platform/graphics/VisualStyles.h"
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class SpinEditTest : public ::testing::Test {
protected:
    // The default locale is set before any edit is made, so the comma decimals, day.month.year
    // dates and point group separator expected below apply; TearDown puts back the C locale so
    // later tests in the process see no German formats.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // A shown window with the edit and a second focus target.
    QWidget window;
    // Shows the window and makes it active; without an active window setFocus does nothing, and
    // Type and Leave could not move focus. The returned edit keeps its default limits, both zero.
    // other stays null until this is called.
    TZedSpinEdit* MakeEdit()
    {
        auto* e = new TZedSpinEdit(&window);
        e->setGeometry(10, 10, 80, 22);
        other = new QLineEdit(&window);
        other->setGeometry(10, 40, 80, 22);
        window.show();
        QApplication::setActiveWindow(&window);
        return e;
    }
    // selectAll makes the keys replace the whole text, so typing "0" over "100" gives "0", not
    // "1000"; unlike setText, every character passes the edit's key filtering.
    void Type(TZedSpinEdit* e, const QString& s)
    {
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, s);
    }
    void Leave() { other->setFocus(); }
    QLineEdit* other = nullptr;
};

// Limits the edit to 1..64 with value 1 and returns the same pointer, so it can wrap MakeEdit.
TZedSpinEdit* Threads(TZedSpinEdit* e)
{
    e->SetMinValue(1);
    e->SetMaxValue(64);
    e->SetValue(1);
    return e;
}

// Float edit from 0.1 to 1440 with one decimal, steps of 1.0 for arrows and pages, at most four
// typed characters, starting at 5.0 shown as "5,0".
TZedSpinEdit* Minutes(TZedSpinEdit* e)
{
    e->SetSpinType(sptFloat);
    e->SetMinFloatValue(0.1);
    e->SetMaxFloatValue(1440.0);
    e->SetPrecision(1);
    e->SetIncrementFloat(1.0);
    e->SetIncrementFloatPage(1.0);
    e->SetMaxLength(4);
    e->SetFloatValue(5.0);
    return e;
}

} // namespace

TEST_F(SpinEditTest, IntegerLimitsOnStepsTypingAndLeaving)
{
    TZedSpinEdit* e = Threads(MakeEdit());
    // UpClick at the maximum 64 does not go past it.
    e->SetValue(64);
    e->UpClick();
    EXPECT_EQ(e->text(), "64");

    Type(e, "100");
    EXPECT_EQ(e->text(), "100");
    EXPECT_EQ(e->Value(), 64) << "a read with the focus still in the edit is already clamped";
    Leave();
    EXPECT_EQ(e->text(), "64");

    Type(e, "0");
    Leave();
    EXPECT_EQ(e->text(), "1");

    // setText bypasses key filtering, so letters reach the text and Value falls back to MinValue
    // 1.
    e->setText("abc");
    EXPECT_EQ(e->Value(), 1) << "not a number reads MinValue";
}

// With MinValue and MaxValue both at their default zero no range applies: -5000 is kept, 123456
// steps up by 1 to 123457, and PageDown subtracts the page increment 10, giving 123447.
TEST_F(SpinEditTest, NoClampingWhenBothIntegerLimitsAreZero)
{
    TZedSpinEdit* e = MakeEdit();
    e->SetValue(-5000);
    EXPECT_EQ(e->Value(), -5000);
    e->SetValue(123456);
    e->UpClick();
    EXPECT_EQ(e->Value(), 123457);
    e->SetIncrementPage(10);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_PageDown);
    EXPECT_EQ(e->Value(), 123447);
}

TEST_F(SpinEditTest, LettersSignsAndGroupSeparatorsAreRefusedInIntegers)
{
    TZedSpinEdit* e = MakeEdit();
    // Under the German locale the point is the group separator: typed, it is dropped and "1440"
    // remains; set by setText it stays, and Value reads the default minimum 0.
    Type(e, "1.440");
    EXPECT_EQ(e->text(), "1440") << "the group separator cannot be typed";
    e->setText("1.440");
    EXPECT_EQ(e->Value(), 0) << "text with a group separator is not a number";
    Type(e, "12a+");
    EXPECT_EQ(e->text(), "12");
    QTest::keyClick(e, Qt::Key_Minus);
    EXPECT_EQ(e->text(), "12") << "minus does nothing unless Signed";
    // With Signed each minus key press toggles the sign: "12" becomes "-12", then "12" again.
    e->SetSigned(true);
    QTest::keyClick(e, Qt::Key_Minus);
    EXPECT_EQ(e->text(), "-12");
    QTest::keyClick(e, Qt::Key_Minus);
    EXPECT_EQ(e->text(), "12");
}

TEST_F(SpinEditTest, MinutesFieldWithGermanDecimalComma)
{
    TZedSpinEdit* e = Minutes(MakeEdit());
    EXPECT_EQ(e->text(), "5,0");
    e->UpClick();
    EXPECT_EQ(e->text(), "6,0");

    // With precision 1, after "2,5" both a second separator and a second decimal digit are
    // dropped.
    Type(e, "2.5");
    EXPECT_EQ(e->text(), "2,5") << "a typed point becomes the decimal comma";
    QTest::keyClick(e, Qt::Key_Comma);
    EXPECT_EQ(e->text(), "2,5") << "a second separator and a second decimal are refused";
    QTest::keyClick(e, Qt::Key_7);
    EXPECT_EQ(e->text(), "2,5");
    EXPECT_DOUBLE_EQ(e->FloatValue(), 2.5);

    Type(e, "12345");
    EXPECT_EQ(e->text(), "1234") << "MaxLength limits typing";
    e->SetFloatValue(1440.0);
    EXPECT_EQ(e->text(), "1440,0") << "MaxLength does not cut texts the program writes";

    // "0" is below MinFloatValue 0.1, so FloatValue already reads 0.1 while focused, and leaving
    // writes "0,1".
    Type(e, "0");
    EXPECT_DOUBLE_EQ(e->FloatValue(), 0.1);
    Leave();
    EXPECT_EQ(e->text(), "0,1");

    e->setText("x");
    EXPECT_DOUBLE_EQ(e->FloatValue(), 0.1) << "a non-number reads MinFloatValue";
    // Text set from code above the maximum reads as 1440.0.
    e->setText("2000");
    EXPECT_DOUBLE_EQ(e->FloatValue(), 1440.0);
}

TEST_F(SpinEditTest, FloatFormatsFollowPrecision)
{
    TZedSpinEdit* e = MakeEdit();
    e->SetSpinType(sptFloat);
    struct Case { int precision; double value; const char* text; };
    // Precision 2 rounds 3.14159 to "3,14", precision 0 shows 2.5 as "2,5", precision -1 rounds
    // 1234.5678 to "1235", and precision 1 shows 12345 as "12345,0" without a group separator.
    for (const Case& c : { Case{ 2, 3.14159, "3,14" }, Case{ 0, 2.5, "2,5" }, Case{ -1, 1234.5678, "1235" }, Case{ 1, 12345.0, "12345,0" } }) {
        e->SetPrecision(c.precision);
        e->SetFloatValue(c.value);
        EXPECT_EQ(e->text(), QString::fromLatin1(c.text)) << c.precision;
    }
}

// The smart step is a power of ten chosen by the digit just left of the caret: in "123" caret 2
// follows the tens digit, so Up gives 133; caret 3 follows the units, so Down gives 132; caret 0
// has no digit to its left and takes the plain step 1.
TEST_F(SpinEditTest, SmartIncrementChangesTheDigitLeftOfTheCaret)
{
    TZedSpinEdit* e = MakeEdit();
    e->SetIncrementSmart(true);
    e->setText("123");
    e->setFocus();
    e->setCursorPosition(2);
    QTest::keyClick(e, Qt::Key_Up);
    EXPECT_EQ(e->text(), "133");
    e->setCursorPosition(3);
    QTest::keyClick(e, Qt::Key_Down);
    EXPECT_EQ(e->text(), "132");
    e->setCursorPosition(0);
    QTest::keyClick(e, Qt::Key_Up);
    EXPECT_EQ(e->text(), "133") << "caret at 0: plain step";

    // In "12,34" caret 5 steps the hundredths (12,35), caret 4 the tenths (12,45), and caret 2 the
    // units (13,45).
    e->SetSpinType(sptFloat);
    e->SetPrecision(2);
    e->setText("12,34");
    e->setCursorPosition(5);
    QTest::keyClick(e, Qt::Key_Up);
    EXPECT_EQ(e->text(), "12,35");
    e->setCursorPosition(4);
    QTest::keyClick(e, Qt::Key_Up);
    EXPECT_EQ(e->text(), "12,45");
    e->setCursorPosition(2);
    QTest::keyClick(e, Qt::Key_Up);
    EXPECT_EQ(e->text(), "13,45");
}

TEST_F(SpinEditTest, HexadecimalKind)
{
    TZedSpinEdit* e = MakeEdit();
    e->SetSpinType(sptHex);
    EXPECT_EQ(e->text(), "0x0");
    // Digits show upper case after the "0x" prefix; 0xABC plus increment 16 is 0xACC.
    e->SetHexValue(0xABC);
    EXPECT_EQ(e->text(), "0xABC");
    EXPECT_EQ(e->HexValue(), 0xABC);
    e->SetIncrement(16);
    e->UpClick();
    EXPECT_EQ(e->text(), "0xACC");

    // Typing at caret 1, Backspace at caret 2 and Delete at caret 1 would each change the "0x"
    // prefix, and each leaves the text unchanged.
    e->setFocus();
    e->setCursorPosition(1);
    QTest::keyClick(e, Qt::Key_5);
    EXPECT_EQ(e->text(), "0xACC") << "nothing can be typed into the prefix";
    e->setCursorPosition(5);
    // 'f' is kept in lower case as typed and 'z' is dropped; HexValue reads 0xACCF regardless of
    // case.
    QTest::keyClicks(e, "fz");
    EXPECT_EQ(e->text(), "0xACCf");
    EXPECT_EQ(e->HexValue(), 0xACCF);
    e->setCursorPosition(2);
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), "0xACCf");
    e->setCursorPosition(1);
    QTest::keyClick(e, Qt::Key_Delete);
    EXPECT_EQ(e->text(), "0xACCf");

    // Leaving rewrites the text in upper case, clamped to MaxValue 0xFF.
    e->SetMaxValue(0xFF);
    Leave();
    EXPECT_EQ(e->text(), "0xFF") << "leaving always rewrites, clamped to the integer limits";
}

TEST_F(SpinEditTest, DateStepsByCaretField)
{
    TZedSpinEdit* e = MakeEdit();
    // In "31.01.2024" caret 0 picks the day, 4 the month and 8 the year. A day step from 31
    // January rolls into 1 February. A month step from 31 January clamps to 29 February because
    // 2024 is a leap year, and a year step then gives 28.02.2025.
    e->SetSpinType(sptDate);
    e->SetDateValue(QDateTime(QDate(2024, 1, 31), QTime(0, 0)));
    EXPECT_EQ(e->text(), "31.01.2024");
    e->setCursorPosition(0);
    e->UpClick();
    EXPECT_EQ(e->text(), "01.02.2024") << "day field";
    e->setCursorPosition(4);
    e->DownClick();
    EXPECT_EQ(e->text(), "01.01.2024") << "month field";
    e->SetDateValue(QDateTime(QDate(2024, 1, 31), QTime(0, 0)));
    e->setCursorPosition(4);
    e->UpClick();
    EXPECT_EQ(e->text(), "29.02.2024") << "a month step keeps the day where the month allows it";
    e->setCursorPosition(8);
    e->UpClick();
    EXPECT_EQ(e->text(), "28.02.2025");

    // With both limits in 2025, a year step from 28.02.2025 clamps to the maximum 31.12.2025, and
    // text that is no date reads the minimum.
    e->SetMinDateValue(QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
    e->SetMaxDateValue(QDateTime(QDate(2025, 12, 31), QTime(0, 0)));
    e->setCursorPosition(8);
    e->UpClick();
    EXPECT_EQ(e->text(), "31.12.2025");
    e->setText("kein Datum");
    EXPECT_EQ(e->DateValue().date(), QDate(2025, 1, 1));
}

TEST_F(SpinEditTest, TimeStepsAndSeconds)
{
    TZedSpinEdit* e = MakeEdit();
    e->SetSpinType(sptTime);
    // Time values are fractions of a day: (10*3600 + 30*60 + 15) / 86400 shows as 10:30:15. Caret
    // 0 steps hours, 4 minutes and 7 seconds.
    e->SetTimeValue((10 * 3600 + 30 * 60 + 15) / 86400.0);
    EXPECT_EQ(e->text(), "10:30:15");
    e->setCursorPosition(0);
    e->UpClick();
    EXPECT_EQ(e->text(), "11:30:15");
    e->setCursorPosition(4);
    e->UpClick();
    EXPECT_EQ(e->text(), "11:31:15");
    e->setCursorPosition(7);
    e->DownClick();
    EXPECT_EQ(e->text(), "11:31:14");
    // Hiding seconds reformats the current value at once.
    e->SetShowSeconds(false);
    EXPECT_EQ(e->text(), "11:31");

    e->SetTimeValue(0.5 / 24.0); // 0:30
    e->setCursorPosition(0);
    // An hour step down from 0:30 would go below zero, so the text stays; the hour has no leading
    // zero.
    e->DownClick();
    EXPECT_EQ(e->text(), "0:30") << "no step below zero";

    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, "8.15");
    EXPECT_EQ(e->text(), "8:15") << "a point becomes the time separator";
}

TEST_F(SpinEditTest, ArrowButtonClicksOnceOrRepeatsWhileHeld)
{
    TZedSpinEdit* e = MakeEdit();
    // A fresh edit starts at 0 with no limits, so one short click gives 1.
    DAvoRorurAroruDadaze* up = e->SpinButton()->UpButton();
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(e->Value(), 1) << "a short click steps once";

    QTest::mousePress(up, Qt::LeftButton);
    ASSERT_NE(up->RepeatTimer(), nullptr);
    EXPECT_EQ(up->RepeatTimer()->interval(), 400);
    // Held: a first step after 400 ms, then one every 100 ms (waited for as steps, not as time).
    ASSERT_TRUE(QTest::qWaitFor([&] { return e->Value() >= 3; }, 30000)) << "holding the button did not repeat";
    EXPECT_EQ(up->RepeatTimer()->interval(), 100);
    // The release counts as a click and adds one step after the repeated ones, then the repeat
    // timer stops.
    QTest::mouseRelease(up, Qt::LeftButton);
    EXPECT_GE(e->Value(), 4) << "the release click steps once more";
    EXPECT_FALSE(up->RepeatTimer()->isActive());

    const int before = e->Value();
    // A short click on the down button subtracts one step from whatever value the held button
    // reached.
    QTest::mouseClick(e->SpinButton()->DownButton(), Qt::LeftButton);
    EXPECT_EQ(e->Value(), before - 1);
}

TEST_F(SpinEditTest, ReadOnlyAndEditorDisabled)
{
    TZedSpinEdit* e = MakeEdit();
    e->SetValue(7);
    // ReadOnly blocks button steps. With the editor disabled, typing, Backspace and Delete change
    // nothing, but the Up key still steps.
    e->setReadOnly(true);
    e->UpClick();
    EXPECT_EQ(e->Value(), 7);
    e->setReadOnly(false);
    e->SetEditorEnabled(false);
    e->setFocus();
    e->setCursorPosition(1);
    QTest::keyClick(e, Qt::Key_3);
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClick(e, Qt::Key_Delete);
    EXPECT_EQ(e->text(), "7");
    QTest::keyClick(e, Qt::Key_Up);
    EXPECT_EQ(e->text(), "8") << "steps still work";
}

TEST_F(SpinEditTest, ChangeEventAndLabelFollowingEnabled)
{
    TZedSpinEdit* e = MakeEdit();
    int changes = 0;
    // OnChange runs once for SetValue(3).
    e->OnChange = [&] { ++changes; };
    e->SetValue(3);
    EXPECT_EQ(changes, 1);
    // The label is created in the edit's parent window. lpTopLeft aligns its left edge with the
    // edit and places it its own height plus 4 pixels above; disabling the edit disables the
    // label.
    e->SetLabelCaption("Anzahl");
    ASSERT_NE(e->Label(), nullptr);
    EXPECT_EQ(e->Label()->parentWidget(), &window);
    e->SetLabelPosition(lpTopLeft);
    EXPECT_EQ(e->Label()->x(), e->x());
    EXPECT_EQ(e->Label()->y(), e->y() - e->Label()->height() - 4);
    e->setEnabled(false);
    EXPECT_FALSE(e->Label()->isEnabled());
    EXPECT_EQ(TZedSpinEdit::Version(), "1.4.0.0");
}

TEST_F(SpinEditTest, ArrowsFollowTheVisualStyle)
{
    TZedSpinEdit* e = MakeEdit();
    // LoadThemeLibrary must succeed before IsThemeActive is asked. QStyleFactory::create returns
    // null for an unknown key, hence the assert. Switching the application style between a classic
    // and a themed one must switch IsThemeActive and change the grabbed button image.
    ASSERT_TRUE(visualstyles::LoadThemeLibrary());
    QStyle* themed = QStyleFactory::create("Fusion");
    QStyle* classic = QStyleFactory::create("Windows");
    ASSERT_TRUE(themed && classic);
    QApplication::setStyle(classic);
    EXPECT_FALSE(visualstyles::IsThemeActive());
    QImage a = e->SpinButton()->grab().toImage();
    QApplication::setStyle(themed);
    EXPECT_TRUE(visualstyles::IsThemeActive());
    QImage b = e->SpinButton()->grab().toImage();
    EXPECT_NE(a, b) << "the classic and the themed arrows look different";
    EXPECT_FALSE(a.isNull());
}
