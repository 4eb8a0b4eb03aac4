// The find dialog on a long list: the window keeps working while the rows are compared, the hit
// at the end of the list is reported, and "Abbrechen" clicked during the search ends it at once.
#include "RecipientsPageFixture.h"
#include "StallMeter.h"
#include "recipients/ADOSearch.h"
#include "recipients/views/FindDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

class LongListSearch : public pagetest::RecipientsPageTest {
protected:
    // The window's thread reads the rows itself, a thousand per turn of the event loop, so the
    // search lasts many turns however fast the machine reads (on its own it reads a long list in
    // parts on threads of its own, as the dialog opened again at the end of Abbrechen's test does).
    static constexpr int kRows = 300000;
    void SetUp() override
    {
        pagetest::RecipientsPageTest::SetUp();
        recipients::TADOSearch::MaxSliceRows = 1000;
    }
    void TearDown() override
    {
        recipients::TADOSearch::MaxSliceRows = 0;
        pagetest::RecipientsPageTest::TearDown();
    }

    void FillList(int rows = kRows)
    {
        AddRows({{"erste@x.de", "Anfang", "Anna"}});
        const QString table = form->ListStore().TableName();
        Conn().Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                      "INSERT INTO \"%2\" (Status, Email, \"Last Name\", \"First Name\") "
                                      "SELECT 0, 'kunde' || i || '@beispiel.de', 'Nachname ' || i, 'Vorname' FROM n")
                           .arg(rows - 2)
                           .arg(table));
        Conn().Execute(QStringLiteral("INSERT INTO \"%1\" (Status, Email, \"Last Name\", \"First Name\") "
                                      "VALUES (0, 'letzte@x.de', 'Zuletzt', 'Zora')")
                           .arg(table));
        DataSet().Requery();
        DataSet().First();
        ASSERT_EQ(DataSet().RecordCount(), rows);
    }

    recipients::TFindDialog* OpenDialog(const QString& text)
    {
        QTest::mouseClick(form->SpeedButtonSearchRecipients, Qt::LeftButton);
        recipients::TFindDialog* dialog = Grid()->FindDialog();
        if (dialog) {
            dialog->EditFindText->clear();
            QTest::keyClicks(dialog->EditFindText, text);
        }
        return dialog;
    }
};

TEST_F(LongListSearch, TheWindowKeepsWorkingAndTheLastRowIsFound)
{
    FillList();
    recipients::TFindDialog* dialog = OpenDialog(QStringLiteral("zuletzt"));
    ASSERT_NE(dialog, nullptr);
    // A click posted while the search runs is handled before the search ends.
    bool clickedDuringSearch = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] { clickedDuringSearch = CurrentEmail() != QStringLiteral("letzte@x.de"); });
    });
    qlytest::TurnCounter turns;
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentEmail() == QStringLiteral("letzte@x.de"); }, 120000))
        << "current row " << CurrentEmail().toStdString();
    // A thousand rows a slice: the event loop turned at least once between slices, whatever the
    // machine's speed (in one go it would not have turned at all).
    EXPECT_GE(turns.Turns(), kRows / 1000 / 2) << "the window stood still while the list was searched";
    EXPECT_TRUE(clickedDuringSearch) << "an event posted during the search waited for its end";
    EXPECT_EQ(beeps, 0);

    // Again: no further hit, the beep once the list is through.
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return beeps == 1; }, 60000));
    EXPECT_EQ(CurrentEmail(), QStringLiteral("letzte@x.de"));
}

TEST_F(LongListSearch, AbbrechenDuringTheSearchEndsItAtOnce)
{
    // Two rows a slice over 2,000 rows: the walk needs at least 1,000 turns of the event loop.
    constexpr int kShortRows = 2000;
    FillList(kShortRows);
    recipients::TADOSearch::MaxSliceRows = 2;
    recipients::TFindDialog* dialog = OpenDialog(QStringLiteral("zuletzt"));
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    {
        qlytest::TurnCounter turns;
        ASSERT_TRUE(QTest::qWaitFor([&] { return turns.Turns() >= 20; }, 60000));
    }
    ASSERT_EQ(CurrentEmail(), QStringLiteral("erste@x.de")) << "the search ended before it could be cancelled";

    // After "Abbrechen" the walk does not go on: twice the turns it would need to reach the last
    // row report no hit.
    QTest::mouseClick(dialog->ButtonCancel, Qt::LeftButton);
    {
        qlytest::TurnCounter turns;
        ASSERT_TRUE(QTest::qWaitFor([&] { return turns.Turns() >= kShortRows; }, 120000));
    }
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(CurrentEmail(), QStringLiteral("erste@x.de")) << "a hit was reported after Abbrechen";
    EXPECT_EQ(beeps, 0);

    // The dialog opened again finds the row.
    recipients::TADOSearch::MaxSliceRows = 0;
    dialog = OpenDialog(QStringLiteral("zuletzt"));
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return CurrentEmail() == QStringLiteral("letzte@x.de"); }, 60000));
}

} // namespace
