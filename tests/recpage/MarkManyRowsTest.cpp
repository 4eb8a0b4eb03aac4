// The status of many selected rows (Ctrl+A, then a mark command of the menu) is set by a thread
// while the window keeps running its events: whole, or after "Abbrechen" or a failure not at all.
#include "RecipientsPageFixture.h"

#include <QAction>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <cstring>
#include <QTimer>
#include <functional>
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
        if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
            box->grab().save(shots + "/mark-many-rows-progress.png");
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

// The commands for the whole list ("Alle ..."): on a thread as well. The window serves a timer
// while another program holds the database, "Abbrechen" in the real box changes no row, and
// the command then changes exactly the rows it names; the grid shows them.
TEST_F(MarkManyRowsTest, WholeListCommandsRunWhileTheWindowServesItsEvents)
{
    struct Command {
        QAction* action;
        int from; // the status of the rows the command changes
        int to;
    };
    const Command commands[] = {{form->MenuAllBlocked, -1, 2}, {form->MenuAllBlockedToSend, 2, 0}, {form->MenuAllSentToSend, 1, 0}};
    for (const Command& c : commands) {
        SCOPED_TRACE(c.action->text().toStdString());
        // A third of the rows sent, a third blocked, the rest to send.
        Conn().Execute("UPDATE " + Table() + " SET Status = _ID % 3");
        Grid()->Reopen();
        const int counts[] = {WithStatus(0), WithStatus(1), WithStatus(2)};
        const int changed = c.from < 0 ? kRows - counts[c.to] : counts[c.from];

        other.Execute("BEGIN IMMEDIATE");
        QTimer watch;
        bool clicked = false, returned = false, timerRan = false;
        QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
            timerRan = !returned;
            QProgressDialog* box = Box();
            if (clicked || !box || !box->isVisible())
                return;
            EXPECT_EQ(box->labelText(), "Der Versandstatus wird gesetzt ...");
            QPushButton* cancel = box->findChild<QPushButton*>();
            ASSERT_TRUE(cancel);
            QTest::mouseClick(cancel, Qt::LeftButton);
            clicked = true;
            other.Execute("COMMIT");
        });
        watch.start(20);
        c.action->trigger();
        returned = true;
        watch.stop();
        ASSERT_TRUE(clicked);
        EXPECT_TRUE(timerRan);
        EXPECT_EQ(WithStatus(0), counts[0]) << "cancelled: no row changed";
        EXPECT_EQ(WithStatus(1), counts[1]);
        EXPECT_EQ(WithStatus(2), counts[2]);

        c.action->trigger();
        EXPECT_EQ(WithStatus(c.to), counts[c.to] + changed);
        if (c.from >= 0) {
            EXPECT_EQ(WithStatus(c.from), 0);
        }
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        auto& ds = DataSet();
        ASSERT_EQ(ds.RecordCount(), kRows);
        int wrong = 0;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            const int before = int(ds.FieldByName("_ID")->AsLargeInt() % 3);
            const int now = (c.from < 0 || before == c.from) ? c.to : before;
            if (ds.FieldByName("Status")->AsInteger() != now)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "rows shown with another status than stored";
    }
}

// After the mark the grid shows every row with its new status, in the list's order: unordered
// (the keys stay, the rows already read are read anew) and ordered by the status, where the mark
// moves rows (the blocked ones were last; all marked, the list is back in the order of its keys).
TEST_F(MarkManyRowsTest, MarkedRowsShowTheirNewStatusInTheListsOrder)
{
    constexpr int kBlocked = 6000;
    for (const bool byStatus : {false, true}) {
        SCOPED_TRACE(byStatus ? "ordered by status" : "unordered");
        Conn().Execute("UPDATE " + Table() + " SET Status = CASE WHEN _ID <= " + QString::number(kBlocked) + " THEN 2 ELSE 0 END");
        Grid()->Reopen();
        if (byStatus) {
            xdb::TXColumn* status = nullptr;
            for (int i = 0; i < Grid()->Columns()->Count(); ++i)
                if (Grid()->Columns()->Items(i)->FieldName() == "Status")
                    status = Grid()->Columns()->Items(i);
            ASSERT_TRUE(status);
            Grid()->OnTitleClick(status);
        }
        auto& ds = DataSet();
        // Rows on both sides of the change are read (and kept) before the mark.
        for (const int rec : {1, kBlocked, kBlocked + 1, kRows}) {
            ds.SetRecNo(rec);
            const qint64 id = ds.FieldByName("_ID")->AsLargeInt();
            EXPECT_EQ(ds.FieldByName("Status")->AsInteger(), id <= kBlocked ? 2 : 0);
            if (byStatus) {
                EXPECT_EQ(id, rec <= kRows - kBlocked ? rec + kBlocked : rec - (kRows - kBlocked));
            }
        }
        SelectAllByKeys();
        form->MenuMarkSent->trigger();
        ASSERT_EQ(WithStatus(1), kRows);
        ASSERT_EQ(ds.RecordCount(), kRows);
        int wrong = 0;
        qint64 expected = 1;
        for (ds.First(); !ds.Eof(); ds.Next(), ++expected)
            if (ds.FieldByName("_ID")->AsLargeInt() != expected || ds.FieldByName("Status")->AsInteger() != 1)
                ++wrong;
        EXPECT_EQ(wrong, 0) << "rows shown with an old status or in an old place";
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    }
}

// Ctrl+A, one row let go again with Ctrl+click, and the mark: every row but that one is marked,
// in the list's order of keys and sorted by a title click (the row let go is the one clicked).
// The first try is cancelled: the selection comes back without that row as well.
TEST_F(MarkManyRowsTest, MarkAllButOneRowMarksEveryOtherRow)
{
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted by Email" : "in the order of keys");
        Conn().Execute("UPDATE " + Table() + " SET Status = 0");
        Grid()->Reopen();
        if (sorted) {
            ClickTitleOf("Email");
            ASSERT_EQ(form->ListStore().SortField(), "Email");
        }
        // The first rows as the list shows them: in the language's order (not the keys') when sorted.
        QStringList first;
        for (const QVariantList& r : Conn().Select("SELECT Email FROM " + Table() +
                                                   (sorted ? " ORDER BY Email COLLATE LOCALE, _ID LIMIT 3" : " ORDER BY _ID LIMIT 3")))
            first << r[0].toString();
        if (sorted) {
            ASSERT_NE(first, QStringList({"r1@x.de", "r2@x.de", "r3@x.de"}));
        }
        SelectAllByKeys();
        DataSet().First();
        QApplication::processEvents();
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          Grid()->ColumnCellRect(Grid()->Columns()->Items(1), 3).center());
        const qint64 left = DataSet().FieldByName("_ID")->AsLargeInt();
        ASSERT_NE(left, 0);
        ASSERT_EQ(Grid()->SelectedRows()->Count(), kRows - 1);
        ASSERT_FALSE(Grid()->SelectedRows()->CurrentRowSelected()) << "the clicked row is let go";
        const int clickedRec = DataSet().RecNo();
        ASSERT_GT(clickedRec, 1);
        EXPECT_EQ(Conn().Scalar("SELECT _ID FROM " + Table() + (sorted ? " ORDER BY Email COLLATE LOCALE, _ID" : " ORDER BY _ID") +
                                " LIMIT 1 OFFSET ?", {clickedRec - 1}).toLongLong(), left)
            << "the row let go is the one shown where it was clicked";

        // "Abbrechen" while another program holds the database.
        other.Execute("BEGIN IMMEDIATE");
        QTimer watch;
        bool clicked = false;
        QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
            QProgressDialog* box = Box();
            if (clicked || !box || !box->isVisible())
                return;
            QTest::mouseClick(box->findChild<QPushButton*>(), Qt::LeftButton);
            clicked = true;
            other.Execute("COMMIT");
        });
        watch.start(20);
        form->MenuMarkSent->trigger();
        watch.stop();
        ASSERT_TRUE(clicked);
        EXPECT_EQ(WithStatus(1), 0);
        EXPECT_EQ(Grid()->SelectedRows()->Count(), kRows - 1) << "the selection is back, without the row let go";
        ASSERT_TRUE(DataSet().Locate("_ID", left));
        EXPECT_FALSE(Grid()->SelectedRows()->CurrentRowSelected());

        form->MenuMarkSent->trigger();
        EXPECT_EQ(WithStatus(1), kRows - 1);
        EXPECT_EQ(Conn().Scalar("SELECT Status FROM " + Table() + " WHERE _ID = ?", {left}).toInt(), 0) << "the row let go";
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        // The grid shows the same, in the same order.
        auto& ds = DataSet();
        ASSERT_EQ(ds.RecordCount(), kRows);
        int wrong = 0;
        QStringList order;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            if (ds.FieldByName("Status")->AsInteger() != (ds.FieldByName("_ID")->AsLargeInt() == left ? 0 : 1))
                ++wrong;
            if (order.size() < 3)
                order << ds.FieldByName("Email")->AsString();
        }
        EXPECT_EQ(wrong, 0) << "rows shown with another status than stored";
        EXPECT_EQ(order, first);
        if (sorted) { // back to the order of keys for the next round
            form->ListStore().ApplyOrder(QString(), false);
            Grid()->Reopen();
        }
    }
}

// On a list ordered by its status a mark moves rows: the thread that sets the status reads the
// list's new order as well, and the window takes it over (a timer posted before the command runs
// while the thread works; the window's connection reads no key of the list). The grid shows
// every row with its new status in the new order. "Abbrechen" changes nothing.
TEST_F(MarkManyRowsTest, OrderedByStatusTheThreadReadsTheNewOrder)
{
    struct Case {
        const char* name;
        QAction* action;
        bool selectAll;             // Ctrl+A first (a command on the selected rows)
        int (*after)(int before);   // a row's status afterwards
    };
    const Case cases[] = {
        {"mark every selected row sent", form->MenuMarkSent, true, [](int) { return 1; }},
        {"block all", form->MenuAllBlocked, false, [](int) { return 2; }},
        {"sent ones to send", form->MenuAllSentToSend, false, [](int b) { return b == 1 ? 0 : b; }},
        {"blocked ones to send", form->MenuAllBlockedToSend, false, [](int b) { return b == 2 ? 0 : b; }},
    };
    // The rows as the grid shows them, and as the database orders them by status: _ID and status.
    const auto shownRows = [this] {
        QList<QVariantList> rows;
        auto& ds = DataSet();
        for (ds.First(); !ds.Eof(); ds.Next())
            rows << QVariantList{ds.FieldByName("_ID")->AsLargeInt(), ds.FieldByName("Status")->AsInteger()};
        return rows;
    };
    const auto storedRows = [this] {
        QList<QVariantList> rows;
        for (const QVariantList& r : Conn().Select("SELECT _ID, Status FROM " + Table() + " ORDER BY Status COLLATE LOCALE, _ID"))
            rows << QVariantList{r[0].toLongLong(), r[1].toInt()};
        return rows;
    };
    bool cancelTried = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of every status, mixed: sorted by it, the list is in another order than its keys'.
        Conn().Execute("UPDATE " + Table() + " SET Status = (_ID * 7) % 3");
        form->ListStore().ApplyOrder(QString(), false);
        Grid()->Reopen();
        ClickTitleOf("Status");
        ASSERT_EQ(form->ListStore().SortField(), "Status");
        const QList<QVariantList> before = storedRows();
        ASSERT_EQ(shownRows(), before);
        if (c.selectAll)
            SelectAllByKeys();

        if (!cancelTried) {
            // "Abbrechen" as the work starts: no row changes, the list keeps its order.
            cancelTried = true;
            {
                pagetest::CancelEveryWork cancel(form->ListStore());
                c.action->trigger();
            }
            EXPECT_EQ(storedRows(), before) << "cancelled: no row changed";
            EXPECT_EQ(shownRows(), before);
            if (c.selectAll) {
                EXPECT_EQ(Grid()->SelectedRows()->Count(), kRows) << "the selection stays for another try";
            }
        }

        const auto [timerRan, statements] = TriggerTraced(c.action);

        EXPECT_TRUE(timerRan) << "an event posted before the command waited for it";
        EXPECT_EQ(KeyReads(statements), QStringList()) << "the list's keys read on the window's thread";
        EXPECT_EQ(FullScans(Conn(), statements, Grid()->TableName()), QStringList()) << "every row read on the window's thread";
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        const QList<QVariantList> after = storedRows();
        QHash<qint64, int> now;
        for (const QVariantList& r : after)
            now.insert(r[0].toLongLong(), r[1].toInt());
        int wrong = 0;
        for (const QVariantList& r : before)
            if (now.value(r[0].toLongLong(), -1) != c.after(r[1].toInt()))
                ++wrong;
        EXPECT_EQ(wrong, 0) << "rows set to another status than the command's";
        EXPECT_EQ(after.size(), kRows);
        EXPECT_EQ(shownRows(), after) << "the grid shows the rows in another order or with another status";
        EXPECT_EQ(form->ListStore().SortField(), "Status");
    }
}

// Ctrl+A on a long list: the window serves its events while the selection is made (a timer
// posted before the key runs before the key's handling ends, and finds no half-made selection);
// the command then works on exactly the rows selected.
class SelectEveryRowTest : public RecipientsPageTest {
protected:
    static constexpr int kLong = 120000; // a selection of more than a megabyte
    void SetUp() override
    {
        RecipientsPageTest::SetUp();
        Conn().Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kLong) +
                       ") INSERT INTO " + Table() + " (Email) SELECT 'r' || i || '@x.de' FROM n");
        Grid()->Reopen();
        ShowRecipientsPage();
    }
    QString Table() const { return db::QuoteName(Grid()->TableName()); }
    int Rows(const QString& where = "1") const { return Conn().Scalar("SELECT count(*) FROM " + Table() + " WHERE " + where).toInt(); }

    struct Case {
        const char* name;
        bool letOneGo;          // Ctrl+click on the third row shown after Ctrl+A
        QAction* app::TMainForm::*command;
        // What the list holds afterwards: the rows left, and the rows sent among them.
        int left;
        int sent;
    };
};

TEST_F(SelectEveryRowTest, TheWindowRunsWhileEveryRowIsSelectedAndTheCommandTakesExactlyThose)
{
    using app::TMainForm;
    const Case cases[] = {
        {"remove every row", false, &TMainForm::MenuDeleteRows, 0, 0},
        {"mark every row sent", false, &TMainForm::MenuMarkSent, kLong, kLong},
        {"remove all rows but one", true, &TMainForm::MenuDeleteRows, 1, 0},
        {"mark all rows but one sent", true, &TMainForm::MenuMarkSent, kLong, kLong - 1},
    };
    const QString refill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kLong) +
                           ") INSERT INTO " + Table() + " (_ID, Email) SELECT i, 'r' || i || '@x.de' FROM n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conn().Execute("DELETE FROM " + Table());
        Conn().Execute(refill);
        Grid()->Reopen();
        ASSERT_EQ(DataSet().RecordCount(), kLong);

        bool returned = false, ranDuringKey = false;
        int selectedMeanwhile = -1;
        QTimer::singleShot(0, form.get(), [&] {
            ranDuringKey = !returned;
            selectedMeanwhile = Grid()->SelectedRows()->Count();
        });
        Grid()->setFocus();
        QTest::keyClick(Grid(), Qt::Key_A, Qt::ControlModifier);
        returned = true;
        EXPECT_TRUE(ranDuringKey) << "the window serves its events while every row is selected";
        EXPECT_EQ(selectedMeanwhile, 0) << "no half-made selection is seen meanwhile";
        ASSERT_EQ(Grid()->SelectedRows()->Count(), kLong);

        qint64 letGo = 0;
        if (c.letOneGo) {
            DataSet().First();
            QApplication::processEvents();
            QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              Grid()->ColumnCellRect(Grid()->Columns()->Items(1), 3).center());
            letGo = DataSet().FieldByName("_ID")->AsLargeInt();
            ASSERT_GT(letGo, 1);
            ASSERT_EQ(Grid()->SelectedRows()->Count(), kLong - 1);
        }
        (form.get()->*c.command)->trigger();

        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        shown.clear();
        EXPECT_EQ(Rows(), c.left);
        EXPECT_EQ(Rows("Status = 1"), c.sent);
        if (c.letOneGo) {
            EXPECT_EQ(Rows("_ID = " + QString::number(letGo) + " AND Status = 0"), 1) << "the row let go stays as it was";
        }
        EXPECT_EQ(DataSet().RecordCount(), c.left) << "the grid shows the rows left";
        EXPECT_EQ(Grid()->SelectedRows()->Count(), 0);
    }
}

// Shift+Ctrl+End from the first row, and Ctrl+Alt+click that turns a selection of one row into
// every other row: the selection's block is made while the window serves its events (a timer
// posted before the input runs while it is handled and sees the selection as it was, never half
// made; the window's connection reads no key of the list), and the command takes exactly the
// rows selected.
TEST_F(SelectEveryRowTest, ARangeOrAnInvertedSelectionIsMadeWhileTheWindowRuns)
{
    const auto cellOfRow = [this](int row) { return Grid()->ColumnCellRect(Grid()->Columns()->Items(1), row).center(); };
    const struct {
        const char* name;
        bool invert; // else Shift+Ctrl+End
    } cases[] = {{"Shift+Ctrl+End from the first row", false}, {"Ctrl+Alt+click after Ctrl+click", true}};
    const QString refill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kLong) +
                           ") INSERT INTO " + Table() + " (_ID, Email) SELECT i, 'r' || i || '@x.de' FROM n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conn().Execute("DELETE FROM " + Table());
        Conn().Execute(refill);
        Grid()->Reopen();
        ASSERT_EQ(DataSet().RecordCount(), kLong);
        Grid()->setFocus();
        DataSet().First();
        QApplication::processEvents();
        qint64 letGo = 0;
        if (c.invert) {
            QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, cellOfRow(3));
            letGo = DataSet().FieldByName("_ID")->AsLargeInt();
            ASSERT_GT(letGo, 1);
            ASSERT_EQ(Grid()->SelectedRows()->Count(), 1);
        }
        const int had = Grid()->SelectedRows()->Count();

        bool returned = false, ranDuringInput = false;
        int selectedMeanwhile = -1;
        QTimer::singleShot(0, form.get(), [&] {
            ranDuringInput = !returned;
            selectedMeanwhile = Grid()->SelectedRows()->Count();
        });
        QStringList statements;
        sqlite3_trace_v2(Conn().Handle(), SQLITE_TRACE_STMT, &TraceStatement, &statements);
        if (c.invert)
            QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, cellOfRow(3));
        else
            QTest::keyClick(Grid(), Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
        returned = true;
        sqlite3_trace_v2(Conn().Handle(), 0, nullptr, nullptr);
        EXPECT_TRUE(ranDuringInput) << "the window serves its events while the selection is made";
        EXPECT_EQ(selectedMeanwhile, had) << "no half-made selection is seen meanwhile";
        EXPECT_EQ(KeyReads(statements), QStringList()) << "the list's keys read on the window's thread";
        EXPECT_EQ(FullScans(Conn(), statements, Grid()->TableName()), QStringList()) << "every row read on the window's thread";
        ASSERT_EQ(Grid()->SelectedRows()->Count(), c.invert ? kLong - 1 : kLong);

        form->MenuMarkSent->trigger();
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        shown.clear();
        EXPECT_EQ(Rows("Status = 1"), c.invert ? kLong - 1 : kLong);
        if (c.invert) {
            EXPECT_EQ(Rows("_ID = " + QString::number(letGo) + " AND Status = 0"), 1) << "the row let go stays as it was";
        }
        EXPECT_EQ(DataSet().RecordCount(), kLong);
    }
}

// A range joined to rows selected before: Shift+click on the last row after Ctrl+clicks (the
// range from the anchor added), and Shift+Ctrl+click there (the range's rows turned over). The new
// selection's block is made while the window serves its events (a timer posted before the click
// runs while it is handled and sees the selection as it was; the window's connection reads no key
// of the list), the selection holds exactly the rows it should, and the command takes those.
TEST_F(SelectEveryRowTest, ARangeJoinedToASelectionIsMadeWhileTheWindowRuns)
{
    const auto cellOfRow = [this](int row) { return Grid()->ColumnCellRect(Grid()->Columns()->Items(1), row).center(); };
    const auto currentId = [this] { return DataSet().FieldByName("_ID")->AsLargeInt(); };
    const struct {
        const char* name;
        bool toggle; // Shift+Ctrl+click, else Shift+click
    } cases[] = {{"Shift+click adds the range", false}, {"Shift+Ctrl+click turns the range over", true}};
    const QString refill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kLong) +
                           ") INSERT INTO " + Table() + " (_ID, Email) SELECT i, 'r' || i || '@x.de' FROM n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conn().Execute("DELETE FROM " + Table());
        Conn().Execute(refill);
        Grid()->Reopen();
        ASSERT_EQ(DataSet().RecordCount(), kLong);
        Grid()->setFocus();
        DataSet().First();
        QApplication::processEvents();
        // Rows 1, 3 and 5 shown, each by Ctrl+click: the last is the anchor.
        QList<qint64> clicked;
        for (const int row : {1, 3, 5}) {
            QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, cellOfRow(row));
            clicked << currentId();
        }
        ASSERT_TRUE(clicked[0] < clicked[1] && clicked[1] < clicked[2]) << clicked[0] << " " << clicked[1] << " " << clicked[2];
        ASSERT_EQ(Grid()->SelectedRows()->Count(), 3);
        // The end of the list brought into view (the selection and the anchor stay).
        DataSet().Last();
        QApplication::processEvents();
        ASSERT_EQ(currentId(), kLong);
        ASSERT_EQ(Grid()->SelectedRows()->Count(), 3);

        bool returned = false, ranDuringInput = false;
        int selectedMeanwhile = -1;
        QTimer::singleShot(0, form.get(), [&] {
            ranDuringInput = !returned;
            selectedMeanwhile = Grid()->SelectedRows()->Count();
        });
        QStringList statements;
        sqlite3_trace_v2(Conn().Handle(), SQLITE_TRACE_STMT, &TraceStatement, &statements);
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, c.toggle ? Qt::ShiftModifier | Qt::ControlModifier : Qt::ShiftModifier,
                          cellOfRow(Grid()->Row()));
        returned = true;
        sqlite3_trace_v2(Conn().Handle(), 0, nullptr, nullptr);
        // The range ends on the row clicked, one of the last ones shown.
        const qint64 end = currentId();
        ASSERT_GT(end, kLong - 100);
        EXPECT_TRUE(ranDuringInput) << "the window serves its events while the selection is made";
        EXPECT_EQ(selectedMeanwhile, 3) << "no half-made selection is seen meanwhile";
        EXPECT_EQ(KeyReads(statements), QStringList()) << "the list's keys read on the window's thread";
        EXPECT_EQ(FullScans(Conn(), statements, Grid()->TableName()), QStringList()) << "every row read on the window's thread";

        // Added: the first two rows and every row from the anchor to the one clicked. Turned over:
        // the anchor's row leaves, the rows after it join.
        const qint64 from = c.toggle ? clicked[2] + 1 : clicked[2];
        const int expected = 2 + int(end - from + 1);
        ASSERT_EQ(Grid()->SelectedRows()->Count(), expected);

        form->MenuMarkSent->trigger();
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        shown.clear();
        EXPECT_EQ(Rows("Status = 1"), expected);
        EXPECT_EQ(Rows(QStringLiteral("Status = 1 AND (_ID IN (%1, %2) OR _ID BETWEEN %3 AND %4)").arg(clicked[0]).arg(clicked[1]).arg(from).arg(end)),
                  expected)
            << "the rows marked are not the ones the input selected";
        EXPECT_EQ(DataSet().RecordCount(), kLong);
    }
}

// A short range joined to a selection with rows on both sides of it: Ctrl+clicks on rows 1, 5
// and 3 shown (the last is the anchor), then Shift+click (added) or Shift+Ctrl+click (turned over)
// on row 2; the command takes exactly the rows the range left selected.
TEST_F(SelectEveryRowTest, ARangeJoinedBetweenSelectedRowsKeepsThoseOnBothSides)
{
    const auto cellOfRow = [this](int row) { return Grid()->ColumnCellRect(Grid()->Columns()->Items(1), row).center(); };
    const auto currentId = [this] { return DataSet().FieldByName("_ID")->AsLargeInt(); };
    const struct {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        // The shown rows selected afterwards.
        QList<int> selected;
    } cases[] = {{"Shift+click", Qt::ShiftModifier, {1, 2, 3, 5}}, {"Shift+Ctrl+click", Qt::ShiftModifier | Qt::ControlModifier, {1, 2, 5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conn().Execute("UPDATE " + Table() + " SET Status = 0");
        Grid()->Reopen();
        Grid()->setFocus();
        DataSet().First();
        QApplication::processEvents();
        QHash<int, qint64> idOfRow;
        for (const int row : {1, 5, 3, 2}) {
            QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, row == 2 ? c.modifiers : Qt::ControlModifier, cellOfRow(row));
            idOfRow.insert(row, currentId());
        }
        ASSERT_EQ(Grid()->SelectedRows()->Count(), c.selected.size());
        form->MenuMarkSent->trigger();
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        shown.clear();
        QStringList ids;
        for (const int row : c.selected)
            ids << QString::number(idOfRow.value(row));
        EXPECT_EQ(Rows("Status = 1"), c.selected.size());
        EXPECT_EQ(Rows("Status = 1 AND _ID IN (" + ids.join(',') + ")"), c.selected.size()) << "other rows marked than the ones selected";
    }
}

// The list is read anew while Ctrl+A waits for the selection's memory (another program added or
// removed rows and a refresh came meanwhile): the key is not lost, every row of the list as it
// is then is selected.
TEST_F(SelectEveryRowTest, ARereadDuringTheWaitSelectsEveryRowOfTheListAsItIsThen)
{
    const struct {
        const char* name;
        const char* change;
        int rows;
    } cases[] = {
        {"rows added", "INSERT INTO %1 (Email) SELECT 'neu' || _ID || '@x.de' FROM %1 WHERE _ID <= 10", kLong + 10},
        {"rows removed", "DELETE FROM %1 WHERE _ID % 4 = 0", kLong + 10 - (kLong + 10) / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool returned = false, reread = false;
        QTimer::singleShot(0, form.get(), [&] {
            if (returned)
                return;
            Conn().Execute(QString::fromUtf8(c.change).arg(Table()));
            Grid()->Requery();
            reread = true;
        });
        Grid()->setFocus();
        QTest::keyClick(Grid(), Qt::Key_A, Qt::ControlModifier);
        returned = true;
        ASSERT_TRUE(reread) << "the refresh came while the key was handled";
        ASSERT_EQ(DataSet().RecordCount(), c.rows);
        EXPECT_EQ(Grid()->SelectedRows()->Count(), c.rows);
        Grid()->SelectedRows()->Clear();
    }
}

// A stored list whose every row was marked: its backup holds all of them. Saving it under its
// own name lets them go on a thread while the window keeps running.
class SaveAfterMarkAllTest : public MarkManyRowsTest {
protected:
    void SetUp() override
    {
        MarkManyRowsTest::SetUp();
        QLineEdit* edit = form->ComboBoxFavorites->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, "Kunden");
        QTest::mouseClick(form->SpeedButtonSaveFavorite, Qt::LeftButton);
        ASSERT_EQ(form->ListStore().OpenListName(), "Kunden");
        SelectAllByKeys();
        form->MenuMarkSent->trigger();
        ASSERT_EQ(WithStatus(1), kRows);
        ASSERT_EQ(BackupRows(), kRows + 1) << "every row kept (and the row that holds the highest key)";
        ASSERT_TRUE(form->SpeedButtonSaveFavorite->isEnabled());
        triggers = Triggers();
        ASSERT_GE(triggers.size(), 3) << "the backup's three among them";
    }
    qint64 BackupRows() const
    {
        return Conn().Scalar("SELECT count(*) FROM " + db::QuoteName("Undo_" + Grid()->TableName())).toLongLong();
    }
    QStringList Triggers() const
    {
        QStringList names;
        for (const QVariantList& r : Conn().Select("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? ORDER BY name",
                                                   {Grid()->TableName()}))
            names << r[0].toString();
        return names;
    }
    void ClickSave() { QTest::mouseClick(form->SpeedButtonSaveFavorite, Qt::LeftButton); }

    QStringList triggers;
};

TEST_F(SaveAfterMarkAllTest, SaveUnderItsOwnNameRunsWhileTheWindowServesItsEvents)
{
    other.Execute("BEGIN IMMEDIATE");
    bool clickReturned = false, timerRanDuringWork = false;
    QTimer::singleShot(0, form.get(), [&] {
        timerRanDuringWork = !clickReturned;
        EXPECT_EQ(BackupRows(), kRows + 1) << "nothing changed before the other program lets go";
        QTimer::singleShot(50, form.get(), [&] { other.Execute("COMMIT"); });
    });
    ClickSave();
    clickReturned = true;

    EXPECT_TRUE(timerRanDuringWork);
    EXPECT_EQ(BackupRows(), 1) << "the backup starts anew from the saved state";
    EXPECT_EQ(Triggers(), triggers);
    EXPECT_EQ(WithStatus(1), kRows);
    EXPECT_EQ(DataSet().RecordCount(), kRows);
    EXPECT_FALSE(form->SpeedButtonSaveFavorite->isEnabled());
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    // The new backup keeps what changes next, and a discard brings back the saved state.
    Conn().Execute("UPDATE " + Table() + " SET Status = 0 WHERE _ID <= 10");
    EXPECT_EQ(BackupRows(), 11);
    form->ListStore().DiscardListChanges(Grid()->TableName());
    EXPECT_EQ(WithStatus(1), kRows);
}

// "Abbrechen", or a database that stays busy: nothing is saved, the backup keeps every row, and
// the list stays changed.
TEST_F(SaveAfterMarkAllTest, AbbrechenOrAFailureKeepsTheBackupWhole)
{
    other.Execute("BEGIN IMMEDIATE");
    QTimer watch;
    bool clicked = false;
    QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
        QProgressDialog* box = Box();
        if (clicked || !box || !box->isVisible())
            return;
        EXPECT_EQ(box->labelText(), "Die Empfängerliste wird gespeichert ...");
        if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
            box->grab().save(shots + "/save-marked-list-progress.png");
        QPushButton* cancel = box->findChild<QPushButton*>();
        ASSERT_TRUE(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        clicked = true;
    });
    watch.start(20);
    ClickSave();
    watch.stop();
    ASSERT_TRUE(clicked);
    EXPECT_EQ(BackupRows(), kRows + 1);
    EXPECT_EQ(Triggers(), triggers);
    EXPECT_TRUE(form->SpeedButtonSaveFavorite->isEnabled());
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    // The other program keeps the database longer than the window waits: the message box says so.
    Conn().SetBusyTimeout(100);
    QString told;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, form.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != "KnownError")
            return;
        told = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    closer.start(20);
    ClickSave();
    closer.stop();
    EXPECT_TRUE(told.contains("Die Empfängerliste wurde nicht gespeichert.")) << told.toStdString();
    EXPECT_EQ(BackupRows(), kRows + 1);
    EXPECT_EQ(Triggers(), triggers);
    EXPECT_TRUE(form->SpeedButtonSaveFavorite->isEnabled());
    EXPECT_EQ(DataSet().RecordCount(), kRows);

    other.Execute("COMMIT");
    shown.clear();
    ClickSave();
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    EXPECT_EQ(BackupRows(), 1);
    EXPECT_FALSE(form->SpeedButtonSaveFavorite->isEnabled());
}

// Leaving the marked list: saved under a new name (a copy of it becomes the new list and the
// stored list goes back to its last save), saved over another stored list, or "Neu" with "Nein"
// to saving. Each puts every row of the stored list back and drops its backup.
class LeaveAfterMarkAllTest : public SaveAfterMarkAllTest {
protected:
    void SetUp() override
    {
        SaveAfterMarkAllTest::SetUp();
        kunden = Grid()->TableName();
        // The list a save may replace: three rows of its own.
        alt = form->ListStore().CreateListTable("Alt");
        Conn().Execute("INSERT INTO " + db::QuoteName(alt) + " (Email) VALUES ('a@x.de'), ('b@x.de'), ('c@x.de')");
    }
    int StatusIn(const QString& table, int status) const
    {
        return Conn().Scalar("SELECT count(*) FROM " + db::QuoteName(table) + " WHERE Status = " + QString::number(status)).toInt();
    }
    int ListsNamed(const QString& name) const
    {
        return Conn().Scalar("SELECT count(*) FROM RecipientsLists WHERE Name = ?", {name}).toInt();
    }
    QString LockOf(const QString& table) const
    {
        return Conn().Scalar("SELECT LockedBy FROM RecipientsLists WHERE ID = ?", {table.mid(2).toInt()}).toString().trimmed();
    }
    // (A saved copy's index and trigger keep the names they were made with.)
    int CopyTables() const
    {
        return Conn().Scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'qly!_%' ESCAPE '!'").toInt();
    }
    void SaveAs(const QString& name)
    {
        QLineEdit* edit = form->ComboBoxFavorites->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, name);
        ClickSave();
    }
    // Nothing of the leaving happened: the marked list open with its changes and its backup.
    void ExpectMarkedListOpen()
    {
        EXPECT_EQ(form->ListStore().OpenListName(), "Kunden");
        EXPECT_EQ(Grid()->TableName(), kunden);
        EXPECT_EQ(StatusIn(kunden, 1), kRows);
        EXPECT_EQ(BackupRows(), kRows + 1);
        EXPECT_EQ(Triggers(), triggers);
        EXPECT_EQ(LockOf(kunden), form->ListStore().LockText());
        EXPECT_EQ(ListsNamed("Kopie"), 0);
        EXPECT_EQ(CopyTables(), 0) << "no copy left behind";
        EXPECT_EQ(Conn().Scalar("SELECT count(*) FROM " + db::QuoteName(alt)).toInt(), 3);
        EXPECT_TRUE(form->SpeedButtonSaveFavorite->isEnabled());
        EXPECT_EQ(DataSet().RecordCount(), kRows);
    }
    // The stored list as it was saved (every row to send), let go with its backup.
    void ExpectKundenPutBack()
    {
        EXPECT_EQ(StatusIn(kunden, 0), kRows);
        EXPECT_FALSE(Conn().TableExists("Undo_" + kunden));
        EXPECT_TRUE(LockOf(kunden).isEmpty());
        EXPECT_EQ(CopyTables(), 0);
    }
    // The open list is the marked one under `name`, with a backup of its own.
    void ExpectSavedAs(const QString& name)
    {
        EXPECT_EQ(form->ListStore().OpenListName(), name);
        const QString table = Grid()->TableName();
        EXPECT_NE(table, kunden);
        EXPECT_EQ(StatusIn(table, 1), kRows);
        EXPECT_EQ(Conn().Scalar("SELECT count(*) FROM " + db::QuoteName("Undo_" + table)).toInt(), 1);
        EXPECT_EQ(LockOf(table), form->ListStore().LockText());
        EXPECT_EQ(DataSet().RecordCount(), kRows);
        EXPECT_FALSE(form->SpeedButtonSaveFavorite->isEnabled());
        ExpectKundenPutBack();
    }

    struct Way {
        const char* name;
        std::function<void(LeaveAfterMarkAllTest&)> run;
        const char* box;                                  // the progress box's text
        const char* question;                             // the one question asked ('' none)
        const char* failed;                               // the message of a busy database
        std::function<void(LeaveAfterMarkAllTest&)> done;
    };
    static std::vector<Way> Ways()
    {
        return {
            {"save as", [](LeaveAfterMarkAllTest& t) { t.SaveAs("Kopie"); }, "Die Empfängerliste wird gespeichert ...", "",
             "Die Empfängerliste wurde nicht gespeichert.", [](LeaveAfterMarkAllTest& t) { t.ExpectSavedAs("Kopie"); }},
            {"save over another list",
             [](LeaveAfterMarkAllTest& t) {
                 t.answers.push_back(QMessageBox::Yes);
                 t.SaveAs("Alt");
             },
             "Die Empfängerliste wird gespeichert ...", "Die Empfängerliste \"Alt\" existiert bereits.",
             "Die Empfängerliste wurde nicht gespeichert.",
             [](LeaveAfterMarkAllTest& t) {
                 t.ExpectSavedAs("Alt");
                 EXPECT_EQ(t.Grid()->TableName(), t.alt);
                 EXPECT_EQ(t.ListsNamed("Alt"), 1);
             }},
            {"Neu, Nein",
             [](LeaveAfterMarkAllTest& t) {
                 t.answers.push_back(QMessageBox::No);
                 QTest::mouseClick(t.form->SpeedButton1, Qt::LeftButton);
             },
             "Die Änderungen werden verworfen ...", "Änderungen an der Empfängerliste \"Kunden\" speichern?",
             "Die Änderungen an der Empfängerliste wurden nicht verworfen.",
             [](LeaveAfterMarkAllTest& t) {
                 EXPECT_TRUE(t.form->ListStore().IsUnsavedOpen());
                 t.ExpectKundenPutBack();
             }},
        };
    }
    void ExpectAsked(const Way& w)
    {
        if (*w.question) {
            ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
            EXPECT_TRUE(shown[0].startsWith(QString::fromUtf8(w.question))) << shown[0].toStdString();
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        }
        shown.clear();
    }

    QString kunden, alt;
};

class LeaveAfterMarkAllWays : public LeaveAfterMarkAllTest, public ::testing::WithParamInterface<int> {
protected:
    Way way() const { return Ways()[size_t(GetParam())]; }
    static int Trace(unsigned, void* context, void* statement, void*)
    {
        if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement))) {
            static_cast<QStringList*>(context)->append(QString::fromUtf8(sql));
            sqlite3_free(sql);
        }
        return 0;
    }
};

// The window runs a timer posted before the command while the thread waits for another program,
// and the list comes out whole: the marked rows in the list saved, the stored list as saved.
TEST_P(LeaveAfterMarkAllWays, WindowServesItsEventsWhileTheListIsPutBack)
{
    const Way w = way();
    other.Execute("BEGIN IMMEDIATE");
    bool returned = false, timerRan = false;
    QTimer::singleShot(0, form.get(), [&] {
        timerRan = !returned;
        EXPECT_EQ(StatusIn(kunden, 1), kRows) << "nothing changed before the other program lets go";
        QTimer::singleShot(50, form.get(), [&] { other.Execute("COMMIT"); });
    });
    QStringList statements;
    sqlite3_trace_v2(Conn().Handle(), SQLITE_TRACE_STMT, &Trace, &statements);
    w.run(*this);
    sqlite3_trace_v2(Conn().Handle(), 0, nullptr, nullptr);
    returned = true;
    EXPECT_TRUE(timerRan) << "the work runs while the window serves its events";
    ExpectAsked(w);
    w.done(*this);
    // No row of the list or of its backup is written or copied on the window's connection.
    const QRegularExpression rowWrite("^\\s*(INSERT|UPDATE|DELETE|REPLACE)\\b[^;]*\"(Undo_)?" + kunden + "\"",
                                      QRegularExpression::CaseInsensitiveOption);
    for (const QString& sql : statements)
        EXPECT_FALSE(rowWrite.match(sql).hasMatch()) << sql.toStdString();
}

// "Abbrechen" in the real box while the thread waits for the other program: nothing changes.
// Afterwards the same command goes through.
TEST_P(LeaveAfterMarkAllWays, AbbrechenChangesNothing)
{
    const Way w = way();
    other.Execute("BEGIN IMMEDIATE");
    QTimer watch;
    bool clicked = false;
    QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
        QProgressDialog* box = Box();
        if (clicked || !box || !box->isVisible())
            return;
        EXPECT_EQ(box->labelText(), QString::fromUtf8(w.box));
        QPushButton* cancel = box->findChild<QPushButton*>();
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), "Abbrechen");
        QTest::mouseClick(cancel, Qt::LeftButton);
        clicked = true;
    });
    watch.start(20);
    w.run(*this);
    watch.stop();
    other.Execute("COMMIT");
    ASSERT_TRUE(clicked);
    ExpectAsked(w);
    ExpectMarkedListOpen();

    w.run(*this);
    ExpectAsked(w);
    w.done(*this);
}

// Another program keeps the database longer than the window waits: said once in German, nothing
// changes; the command works once the database is free.
TEST_P(LeaveAfterMarkAllWays, ABusyDatabaseChangesNothing)
{
    const Way w = way();
    Conn().SetBusyTimeout(100);
    other.Execute("BEGIN IMMEDIATE");
    QStringList told;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, form.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != "KnownError")
            return;
        told << box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    closer.start(20);
    w.run(*this);
    closer.stop();
    other.Execute("ROLLBACK");
    Conn().SetBusyTimeout(60000);
    told << errors;
    errors.clear();
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told[0].contains(QString::fromUtf8(w.failed))) << told[0].toStdString();
    ExpectAsked(w);
    ExpectMarkedListOpen();

    w.run(*this);
    ExpectAsked(w);
    w.done(*this);
}

INSTANTIATE_TEST_SUITE_P(Ways, LeaveAfterMarkAllWays, ::testing::Range(0, 3), [](const ::testing::TestParamInfo<int>& info) {
    return std::string(info.param == 0 ? "SaveAs" : info.param == 1 ? "SaveOverAnotherList" : "NeuNein");
});

} // namespace

namespace {

// A command on the selected rows while another program holds the database longer than the window
// waits: it is told, and the selection stays as it was (Ctrl+A, or rows picked by Ctrl+click), so
// the same command once the database is free changes exactly those rows.
struct SelectionCommand {
    const char* name;
    QAction* app::TMainForm::*action;
    int status; // the status it sets; -1: it removes the rows
};
const SelectionCommand kSelectionCommands[] = {
    {"MarkSent", &app::TMainForm::MenuMarkSent, 1},
    {"MarkToSend", &app::TMainForm::MenuMarkToSend, 0},
    {"MarkBlocked", &app::TMainForm::MenuMarkBlocked, 2},
    {"DeleteRows", &app::TMainForm::MenuDeleteRows, -1},
};

class FailedSelectionCommandTest : public MarkManyRowsTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    // A list long enough that its keys are read aside and its selection is made while the window
    // runs on.
    static constexpr int kLong = 120000;
    void SetUp() override
    {
        MarkManyRowsTest::SetUp();
        Conn().Execute("WITH RECURSIVE n(i) AS (SELECT " + QString::number(kRows + 1) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       QString::number(kLong) + ") INSERT INTO " + Table() + " (Email) SELECT 'r' || i || '@x.de' FROM n");
        Grid()->Reopen();
        // A stored list, as the user keeps one.
        QLineEdit* edit = form->ComboBoxFavorites->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, "Kunden");
        QTest::mouseClick(form->SpeedButtonSaveFavorite, Qt::LeftButton);
        ASSERT_EQ(form->ListStore().OpenListName(), "Kunden");
    }
    const SelectionCommand& Command() const { return kSelectionCommands[std::get<0>(GetParam())]; }
    bool WholeList() const { return std::get<1>(GetParam()); }
    QAction* Action() const { return form.get()->*Command().action; }
    // The keys of the rows in the given state: a status, or -1 for every row that is left.
    QList<qint64> Keys(const QString& where) const
    {
        QList<qint64> keys;
        for (const QVariantList& r : Conn().Select("SELECT _ID FROM " + Table() + where + " ORDER BY _ID"))
            keys << r[0].toLongLong();
        return keys;
    }
    QList<qint64> SelectedKeys() const
    {
        QList<qint64> keys;
        // A keyed list's bookmark is its row's _ID.
        Grid()->SelectedRows()->ForEach([&keys](QByteArrayView b) {
            qint64 key = 0;
            std::memcpy(&key, b.data(), std::min<size_t>(sizeof key, size_t(b.size())));
            keys << key;
        });
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    void CtrlClickRow(int row)
    {
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          Grid()->ColumnCellRect(Grid()->Columns()->Items(1), row).center());
    }
};

TEST_P(FailedSelectionCommandTest, TheSelectionStaysAndTheNextTryChangesExactlyThoseRows)
{
    const SelectionCommand& c = Command();
    // Rows to send get marked "gesendet" first, so that "zu senden" changes something.
    if (c.status == 0)
        Conn().Execute("UPDATE " + Table() + " SET Status = 1");
    Grid()->Reopen();
    Grid()->setFocus();
    QList<qint64> chosen;
    if (WholeList()) {
        QTest::keyClick(Grid(), Qt::Key_A, Qt::ControlModifier);
        chosen = Keys("");
    } else {
        // Three rows picked by Ctrl+click (the current row not among them).
        CtrlClickRow(2);
        CtrlClickRow(4);
        CtrlClickRow(5);
        chosen = SelectedKeys();
        ASSERT_EQ(chosen.size(), 3);
    }
    ASSERT_EQ(SelectedKeys(), chosen);
    const QString position = StatusText(); // the row and the number of rows selected
    ASSERT_TRUE(position.endsWith(")")) << position.toStdString();
    const QList<qint64> before = Keys(c.status < 0 ? QString() : " WHERE Status = " + QString::number(c.status));

    Conn().SetBusyTimeout(100);
    other.Execute("BEGIN IMMEDIATE");
    // The program's own message box, whose loop runs the window's events while it is open; the
    // user reads it and clicks "OK".
    const auto recorded = std::exchange(form->MessageBox, [this](const QString& caption, const QString& text, QMessageBox::StandardButtons buttons) {
        QMessageBox box(QMessageBox::NoIcon, caption, text, buttons, form.get());
        return QMessageBox::StandardButton(box.exec());
    });
    QStringList told;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, form.get(), [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        told << box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    closer.start(20);
    Action()->trigger();
    closer.stop();
    form->MessageBox = recorded;
    other.Execute("ROLLBACK");
    Conn().SetBusyTimeout(60000);
    told << shown << errors;
    errors.clear();
    shown.clear();
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told[0].contains("Die Datenbank ist zurzeit von einem anderen Programm belegt.")) << told[0].toStdString();
    EXPECT_EQ(Keys(c.status < 0 ? QString() : " WHERE Status = " + QString::number(c.status)), before) << "no row changed";
    EXPECT_EQ(DataSet().RecordCount(), kLong);
    EXPECT_EQ(SelectedKeys(), chosen) << "the selection is as it was";
    EXPECT_EQ(StatusText(), position) << "and the window says so";

    // The same command once the database is free: exactly the chosen rows.
    Action()->trigger();
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    if (c.status < 0) {
        const QSet<qint64> gone(chosen.begin(), chosen.end());
        QList<qint64> left = before;
        left.removeIf([&gone](qint64 k) { return gone.contains(k); });
        EXPECT_EQ(Keys(""), left);
        EXPECT_EQ(DataSet().RecordCount(), kLong - chosen.size());
    } else {
        ASSERT_TRUE(before.isEmpty());
        EXPECT_EQ(Keys(" WHERE Status = " + QString::number(c.status)), chosen);
    }
    EXPECT_EQ(Grid()->SelectedRows()->Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, FailedSelectionCommandTest,
                         ::testing::Combine(::testing::Range(0, int(std::size(kSelectionCommands))), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return std::string(kSelectionCommands[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_CtrlA" : "_CtrlClick");
                         });

} // namespace
