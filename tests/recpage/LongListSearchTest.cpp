// The find dialog on a long list: the window keeps working while the rows are compared, the hit
// at the end of the list is reported, and "Abbrechen" clicked during the search ends it at once.
#include "RecipientsPageFixture.h"
#include "StallMeter.h"
#include "recipients/ADOSearch.h"
#include "recipients/views/FindDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <ctime>

namespace {

double ThreadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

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

    void FillList()
    {
        AddRows({{"erste@x.de", "Anfang", "Anna"}});
        const QString table = form->ListStore().TableName();
        Conn().Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                      "INSERT INTO \"%2\" (Status, Email, \"Last Name\", \"First Name\") "
                                      "SELECT 0, 'kunde' || i || '@beispiel.de', 'Nachname ' || i, 'Vorname' FROM n")
                           .arg(kRows - 2)
                           .arg(table));
        Conn().Execute(QStringLiteral("INSERT INTO \"%1\" (Status, Email, \"Last Name\", \"First Name\") "
                                      "VALUES (0, 'letzte@x.de', 'Zuletzt', 'Zora')")
                           .arg(table));
        DataSet().Requery();
        DataSet().First();
        ASSERT_EQ(DataSet().RecordCount(), kRows);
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
    qlytest::StallMeter stalls;
    const double cpuStart = ThreadCpuMs();
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentEmail() == QStringLiteral("letzte@x.de"); }, 60000))
        << "current row " << CurrentEmail().toStdString();
    // Comparing the rows took the thread far longer than any pause the window made meanwhile
    // (searched in one go, the pause is the whole search).
    const double walked = ThreadCpuMs() - cpuStart;
    // The meter notes a pause once the event loop runs again after it.
    QTest::qWait(50);
    EXPECT_LT(stalls.Longest(), 250) << "the window stood still while the list was searched";
    EXPECT_LT(double(stalls.Longest()), walked / 2) << "the search took " << walked << " ms of processor time";
    EXPECT_EQ(beeps, 0);

    // Again: no further hit, the beep once the list is through.
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return beeps == 1; }, 10000));
    EXPECT_EQ(CurrentEmail(), QStringLiteral("letzte@x.de"));
}

TEST_F(LongListSearch, AbbrechenDuringTheSearchEndsItAtOnce)
{
    FillList();
    // Two rows per turn: the search certainly still runs when Abbrechen is clicked.
    recipients::TADOSearch::MaxSliceRows = 2;
    recipients::TFindDialog* dialog = OpenDialog(QStringLiteral("zuletzt"));
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    const double walkStart = ThreadCpuMs();
    QTest::qWait(200);
    const double walking = ThreadCpuMs() - walkStart;
    ASSERT_EQ(CurrentEmail(), QStringLiteral("erste@x.de")) << "the search ended before it could be cancelled";

    // Once "Abbrechen" is clicked the window's thread does next to nothing, where comparing the
    // rows kept it busy just before.
    QTest::mouseClick(dialog->ButtonCancel, Qt::LeftButton);
    const double idleStart = ThreadCpuMs();
    QTest::qWait(200);
    const double afterCancel = ThreadCpuMs() - idleStart;
    EXPECT_LT(afterCancel, walking / 4 + 5) << "the search went on after Abbrechen (" << walking << " ms before it)";
    QTest::qWait(800);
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
