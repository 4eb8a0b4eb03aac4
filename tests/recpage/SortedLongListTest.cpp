// A long list sorted by a title click, and the find dialog on it: the rows are sorted by a thread
// while the window serves its events ("Abbrechen" keeps the order the list had), and each
// "Weitersuchen" reads the sorted list on a thread of its own, the hits in the list's order.
#include "RecipientsPageFixture.h"
#include "recipients/ADOSearch.h"
#include "recipients/views/FindDialog.h"

#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <sqlite3.h>

namespace {

class SortedLongList : public pagetest::RecipientsPageTest {
protected:
    // Long enough that sorting it by the language's order takes many turns of the event loop.
    static constexpr int kRows = 300000;
    void SetUp() override
    {
        pagetest::RecipientsPageTest::SetUp();
        AddRows({{"erste@x.de", "Anfang", "Anna"}});
        const QString table = db::QuoteName(form->ListStore().TableName());
        Conn().Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                      "INSERT INTO %2 (Status, Email, \"Last Name\", \"First Name\") "
                                      "SELECT 0, 'kunde' || i || '@beispiel.de', 'Nächname ' || i, 'Vorname' FROM n")
                           .arg(kRows - 2)
                           .arg(table));
        Conn().Execute(QStringLiteral("INSERT INTO %1 (Status, Email, \"Last Name\", \"First Name\") "
                                      "VALUES (0, 'letzte@x.de', 'Zuletzt', 'Zora')")
                           .arg(table));
        Grid()->Reopen();
        ShowRecipientsPage();
        DataSet().First();
        ASSERT_EQ(DataSet().RecordCount(), kRows);
    }
    QString Table() const { return db::QuoteName(Grid()->TableName()); }
    QPoint LastNameTitle() const { return TitleOf("Last Name"); }
    // The first emails of the list as the grid shows it, and as the database orders them.
    QStringList ShownFirst(int n) const
    {
        QStringList out;
        auto& ds = DataSet();
        for (ds.First(); !ds.Eof() && out.size() < n; ds.Next())
            out << ds.FieldByName("Email")->AsString();
        return out;
    }
    QStringList OrderedFirst(const QString& order, int n, const QString& where = {}) const
    {
        QStringList out;
        for (const QVariantList& r : Conn().Select("SELECT Email FROM " + Table() + (where.isEmpty() ? "" : " WHERE " + where) + " ORDER BY " +
                                                   order + " LIMIT " + QString::number(n)))
            out << r[0].toString();
        return out;
    }
    QProgressDialog* Box() const { return form->findChild<QProgressDialog*>("ProgressDialogListWork"); }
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

// The title click: a timer posted before it runs while the rows are sorted, the window's own
// connection never runs the sorted statement, and the grid shows the list in the language's
// order; clicked again, descending.
TEST_F(SortedLongList, TitleClickSortsWhileTheWindowServesItsEvents)
{
    const QStringList keysOrder = ShownFirst(5);
    bool returned = false, timerRanDuringSort = false;
    QTimer::singleShot(0, form.get(), [&] { timerRanDuringSort = !returned; });
    QStringList statements;
    sqlite3_trace_v2(Conn().Handle(), SQLITE_TRACE_STMT, &pagetest::TraceStatement, &statements);
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, LastNameTitle());
    returned = true;
    sqlite3_trace_v2(Conn().Handle(), 0, nullptr, nullptr);

    EXPECT_TRUE(timerRanDuringSort) << "an event posted before the click waited for the sort";
    for (const QString& sql : statements)
        EXPECT_FALSE(sql.contains("COLLATE LOCALE", Qt::CaseInsensitive)) << "sorted on the window's thread: " << sql.toStdString();
    EXPECT_EQ(form->ListStore().SortField(), "Last Name");
    EXPECT_EQ(DataSet().RecordCount(), kRows);
    const QStringList sorted = OrderedFirst("\"Last Name\" COLLATE LOCALE, _ID", 5);
    ASSERT_NE(sorted, keysOrder);
    EXPECT_EQ(ShownFirst(5), sorted);
    DataSet().Last();
    EXPECT_EQ(CurrentEmail(), "letzte@x.de");
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, LastNameTitle());
    EXPECT_TRUE(form->ListStore().SortDescending());
    EXPECT_EQ(ShownFirst(3), OrderedFirst("\"Last Name\" COLLATE LOCALE DESC, _ID", 3));
}

// "Abbrechen" while the rows are sorted: the list stays in the order it had, and a later click
// sorts it. (A sort of this list may end before its box shows, after 300 ms, and no other program
// can hold up a read of the log: the window's own prompts are asked as ever, but the work is
// cancelled the moment it starts, as a click on "Abbrechen" would cancel it.)
TEST_F(SortedLongList, AbbrechenKeepsTheOrderTheListHad)
{
    recipients::TRecipientListStore& store = form->ListStore();
    const QStringList keysOrder = ShownFirst(5);
    QStringList texts;
    {
        pagetest::CancelEveryWork cancel(store);
        ASSERT_NE(cancel.inner, nullptr);
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, LastNameTitle());
        texts = cancel.texts;
    }
    EXPECT_EQ(texts, QStringList{"Die Empfängerliste wird sortiert ..."});
    EXPECT_EQ(store.SortField(), "");
    EXPECT_EQ(ShownFirst(5), keysOrder);
    EXPECT_EQ(DataSet().RecordCount(), kRows);
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, LastNameTitle());
    EXPECT_EQ(store.SortField(), "Last Name");
    EXPECT_FALSE(store.SortDescending()) << "the cancelled click did not count";
    EXPECT_EQ(ShownFirst(3), OrderedFirst("\"Last Name\" COLLATE LOCALE, _ID", 3));
}

// "Weitersuchen" on the sorted list: the hit right after the current row is not reported before
// an event posted with the click is handled (the sort is a thread's), and the hits come in the
// list's order. "Abbrechen" during a find-next drops it.
TEST_F(SortedLongList, FindNextReadsTheSortedListOnAThread)
{
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, LastNameTitle());
    ASSERT_EQ(form->ListStore().SortField(), "Last Name");
    const QStringList hits = OrderedFirst("\"Last Name\" COLLATE LOCALE, _ID", 3, "\"Last Name\" LIKE '%chname 1%'");
    ASSERT_EQ(hits.size(), 3);
    DataSet().First();
    ASSERT_EQ(CurrentEmail(), "erste@x.de");

    recipients::TFindDialog* dialog = OpenDialog("chname 1");
    ASSERT_NE(dialog, nullptr);
    QString atTimer;
    QTimer::singleShot(0, form.get(), [&] { atTimer = CurrentEmail(); });
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentEmail() == hits[0]; }, 120000)) << CurrentEmail().toStdString();
    EXPECT_EQ(atTimer, "erste@x.de") << "the hit was reported before an event posted with the click";
    for (int i = 1; i < 3; ++i) {
        QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return CurrentEmail() == hits[i]; }, 120000)) << i << ": " << CurrentEmail().toStdString();
    }
    EXPECT_EQ(beeps, 0);

    // "Abbrechen" while the next find-next waits for the sort: no hit is reported after it.
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    const bool busy = Grid()->FindDialog() && CurrentEmail() == hits[2];
    QTest::mouseClick(dialog->ButtonCancel, Qt::LeftButton);
    QTest::qWait(busy ? 1500 : 0);
    EXPECT_EQ(CurrentEmail(), hits[2]) << "a hit was reported after Abbrechen";
    EXPECT_FALSE(dialog->isVisible());

    // Opened again, the dialog goes on from the row the list stands on.
    dialog = OpenDialog("zuletzt");
    QTest::mouseClick(dialog->ButtonFindNext, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return CurrentEmail() == "letzte@x.de"; }, 120000));
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
}

} // namespace
