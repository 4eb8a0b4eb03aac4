// The status of many selected rows (Ctrl+A, then a mark command of the menu) is set by a thread
// while the window keeps running its events: whole, or after "Abbrechen" or a failure not at all.
#include "RecipientsPageFixture.h"

#include <QAction>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <sqlite3.h>
#include <QToolButton>

using namespace pagetest;

namespace {

constexpr int kRows = 12000; // more than one statement's worth of rows

class MarkManyRowsTest : public RecipientsPageTest {
protected:
    void SetUp() override
    {
        RecipientsPageTest::SetUp();
        Conn().Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kRows) +
                       ") INSERT INTO " + Table() + " (Email) SELECT 'r' || i || '@x.de' FROM n");
        Grid()->Reopen();
        ShowRecipientsPage();
        // A second program's connection: its write transaction holds the thread's first statement
        // until the test lets it go (the window's connection waits for it as long as needed).
        Conn().SetBusyTimeout(60000);
        other.SetBusyTimeout(60000);
        other.Open(Conn().FileName());
    }
    void TearDown() override
    {
        if (!sqlite3_get_autocommit(other.Handle()))
            other.Execute("ROLLBACK");
        other.Close();
        RecipientsPageTest::TearDown();
    }
    QString Table() const { return db::QuoteName(Grid()->TableName()); }
    int WithStatus(int status) const
    {
        return Conn().Scalar("SELECT count(*) FROM " + Table() + " WHERE Status = " + QString::number(status)).toInt();
    }
    void SelectAllByKeys()
    {
        Grid()->setFocus();
        QTest::keyClick(Grid(), Qt::Key_A, Qt::ControlModifier);
        ASSERT_EQ(Grid()->SelectedRows()->Count(), kRows);
    }
    QProgressDialog* Box() const { return form->findChild<QProgressDialog*>("ProgressDialogListWork"); }

    db::Connection other;
};

// The window serves its events while the rows are marked: a timer posted before the command runs
// while the thread waits, the grid is painted, and the mark comes out whole once the other
// program lets go.
TEST_F(MarkManyRowsTest, WindowRunsItsEventsWhileTheRowsAreMarkedAndAllAreMarked)
{
    SelectAllByKeys();
    other.Execute("BEGIN IMMEDIATE");
    bool commandReturned = false, timerRanDuringWork = false;
    int paintsDuringWork = 0;
    struct PaintCounter : QObject {
        int* count;
        const bool* returned;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && !*returned)
                ++*count;
            return false;
        }
    } painted;
    painted.count = &paintsDuringWork;
    painted.returned = &commandReturned;
    Grid()->viewport()->installEventFilter(&painted);
    QTimer::singleShot(0, form.get(), [&] {
        timerRanDuringWork = !commandReturned;
        EXPECT_EQ(WithStatus(1), 0) << "nothing is marked before the other program lets go";
        Grid()->viewport()->update();
        QTimer::singleShot(50, form.get(), [&] { other.Execute("COMMIT"); });
    });
    form->MenuMarkSent->trigger();
    commandReturned = true;
    Grid()->viewport()->removeEventFilter(&painted);

    EXPECT_TRUE(timerRanDuringWork);
    EXPECT_GT(paintsDuringWork, 0) << "the grid is painted while the rows are marked";
    EXPECT_EQ(WithStatus(1), kRows);
    EXPECT_EQ(Grid()->SelectedRows()->Count(), 0) << "the selection is cleared afterwards";
    EXPECT_EQ(Grid()->RowsToSent(), 0);
    EXPECT_EQ(DataSet().RecordCount(), kRows);
    DataSet().SetRecNo(kRows);
    EXPECT_EQ(DataSet().FieldByName("Status")->AsInteger(), 1) << "the grid shows the new status";
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    EXPECT_TRUE(form->SpeedButtonSaveFavorite->isEnabled());
}

// "Abbrechen" in the box while the rows are marked: none is marked, the list stays open with its
// selection, and the command works afterwards.
TEST_F(MarkManyRowsTest, AbbrechenLeavesEveryRowAsItWas)
{
    SelectAllByKeys();
    other.Execute("BEGIN IMMEDIATE");
    QTimer watch;
    bool clicked = false;
    QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
        QProgressDialog* box = Box();
        if (clicked || !box || !box->isVisible())
            return;
        EXPECT_EQ(box->labelText(), "Der Versandstatus wird gesetzt ...");
        QPushButton* cancel = box->findChild<QPushButton*>();
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), "Abbrechen");
        QTest::mouseClick(cancel, Qt::LeftButton);
        clicked = true;
        other.Execute("COMMIT");
    });
    watch.start(20);
    form->MenuMarkBlocked->trigger();
    watch.stop();

    ASSERT_TRUE(clicked);
    EXPECT_EQ(WithStatus(2), 0) << "cancelled: no row changed";
    EXPECT_EQ(WithStatus(0), kRows);
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    EXPECT_EQ(Grid()->SelectedRows()->Count(), kRows) << "the selection stays for another try";
    EXPECT_EQ(DataSet().RecordCount(), kRows);

    form->MenuMarkBlocked->trigger();
    EXPECT_EQ(WithStatus(2), kRows);
}

// A database failure in the middle (a row of the last statement refused): no row changed, the
// message says so, the list stays open and readable.
TEST_F(MarkManyRowsTest, FailureInTheMiddleChangesNoRow)
{
    Conn().Execute("CREATE TRIGGER stop AFTER UPDATE ON " + Table() + " WHEN NEW._ID = " + QString::number(kRows - 100) +
                   " BEGIN SELECT RAISE(ABORT, 'Zeile abgelehnt'); END");
    SelectAllByKeys();
    form->MenuMarkSent->trigger();
    EXPECT_EQ(WithStatus(1), 0);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("Zeile abgelehnt")) << shown[0].toStdString();
    EXPECT_EQ(DataSet().RecordCount(), kRows);
    DataSet().SetRecNo(1);
    EXPECT_EQ(DataSet().FieldByName("Status")->AsInteger(), 0);

    Conn().Execute("DROP TRIGGER stop");
    shown.clear();
    SelectAllByKeys();
    form->MenuMarkSent->trigger();
    EXPECT_EQ(WithStatus(1), kRows);
    EXPECT_TRUE(shown.isEmpty());
}

} // namespace
