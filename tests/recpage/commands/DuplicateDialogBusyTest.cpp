// "Blockieren" and "Löschen" of the duplicate dialog while another program holds the database
// longer than the window waits: the user is told once, no row changes, the dialog shows the same
// rows with the same check marks, and the same command once the database is free changes exactly
// the chosen rows. Runs under the program's application object (CommandTableMain.cpp), whose
// boundary asks about another program's hold where a click entered.
#include "RecipientsPageFixture.h"
#include "recipients/views/RemoveDoubles.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTimer>
#include <cstring>

using namespace pagetest;

namespace {

enum class Pick { Automatic, Clicked, Many };

struct BusyCase {
    const char* name;
    bool block;      // "Blockieren"; else "Löschen"
    Pick pick;
    bool retryInBox; // the other program lets go while the box is open and the user answers "Wiederholen"
    // The other program takes the database only once the rows are deleted, as the duplicates
    // left are looked for.
    bool holdAfterDelete = false;
};

const BusyCase kBusyCases[] = {
    {"Block_Automatic", true, Pick::Automatic, false},
    {"Block_Clicked", true, Pick::Clicked, false},
    {"Block_Many", true, Pick::Many, false},
    {"Remove_Automatic", false, Pick::Automatic, false},
    {"Remove_Clicked", false, Pick::Clicked, false},
    {"Remove_Many", false, Pick::Many, false},
    {"Remove_Clicked_Wiederholen", false, Pick::Clicked, true},
    {"Remove_HeldAfterTheDelete", false, Pick::Clicked, false, true},
    {"Remove_HeldAfterTheDelete_Wiederholen", false, Pick::Clicked, true, true},
};

// The window's statements: once a delete ran, the next transaction's start lets the other
// program take the database first.
struct HoldAfterDelete {
    db::Connection* other = nullptr;
    bool deleted = false, held = false;
};
int TraceHoldAfterDelete(unsigned, void* context, void*, void* text)
{
    auto* h = static_cast<HoldAfterDelete*>(context);
    const char* sql = static_cast<const char*>(text);
    if (!sql || h->held)
        return 0;
    if (std::strncmp(sql, "DELETE", 6) == 0)
        h->deleted = true;
    else if (h->deleted && std::strncmp(sql, "BEGIN", 5) == 0) {
        h->held = true;
        h->other->Execute("BEGIN IMMEDIATE");
    }
    return 0;
}

// More duplicates than one statement's worth of rows: the rows are changed by a thread.
constexpr int kManyPairs = 6000;

class DuplicateDialogBusyTest : public RecipientsPageTest, public ::testing::WithParamInterface<int> {
protected:
    const BusyCase& Case() const { return kBusyCases[GetParam()]; }
    QString Table() const { return db::QuoteName(Grid()->TableName()); }

    void SetUp() override
    {
        RecipientsPageTest::SetUp();
        if (Case().pick == Pick::Many) {
            // Pairs of one address in two spellings, and a row without a twin.
            Conn().Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kManyPairs) +
                           ") INSERT INTO " + Table() + " (Email) SELECT CASE WHEN j = 0 THEN 'p' ELSE 'P' END || i || '@x.de' "
                           "FROM n, (SELECT 0 AS j UNION ALL SELECT 1) ORDER BY i, j");
            Conn().Execute("INSERT INTO " + Table() + " (Email) VALUES ('solo@x.de')");
            Grid()->Reopen();
        } else {
            // _IDs 1..8: "a" three times, "b" twice, "c" twice, one row alone.
            AddRows({{"a@x.de", "", ""}, {"b@x.de", "", ""}, {"A@x.de", "", ""}, {"solo@x.de", "", ""}, {"B@x.de", "", ""},
                     {"a@X.de", "", ""}, {"c@x.de", "", ""}, {"C@x.de", "", ""}});
        }
        ShowRecipientsPage();
        QApplication::setActiveWindow(form.get());
        other.SetBusyTimeout(60000);
        other.Open(Conn().FileName());
        // The program's own boxes: the user reads each and answers it.
        form->MessageBox = [this](const QString& caption, const QString& text, QMessageBox::StandardButtons buttons) {
            QMessageBox box(QMessageBox::NoIcon, caption, text, buttons, QApplication::activeWindow());
            return QMessageBox::StandardButton(box.exec());
        };
        QObject::connect(&boxes, &QTimer::timeout, form.get(), [this] { AnswerBox(); });
        shown.clear(); // (what the start said)
        boxes.start(20);
    }
    void TearDown() override
    {
        boxes.stop();
        if (!sqlite3_get_autocommit(other.Handle()))
            other.Execute("ROLLBACK");
        other.Close();
        RecipientsPageTest::TearDown();
    }

    void AnswerBox()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        told << box->text();
        QAbstractButton* button = box->button(QMessageBox::Ok);
        if (box->objectName() == QLatin1String("DatabaseBusy")) {
            if (letGoInBox) {
                other.Execute("ROLLBACK");
                button = box->button(QMessageBox::Retry);
            } else {
                button = box->button(QMessageBox::Cancel);
            }
        }
        ASSERT_TRUE(button) << box->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Every row of the list: _ID and status, in key order.
    QList<QVariantList> Rows() const
    {
        QList<QVariantList> out;
        for (const QVariantList& r : Conn().Select("SELECT _ID, Status FROM " + Table() + " ORDER BY _ID"))
            out << QVariantList{r[0].toLongLong(), r[1].toLongLong()};
        return out;
    }
    // The dialog's rows as it shows them: _ID and status.
    static QList<QVariantList> Shown(recipients::TRemoveDoublesForm* d)
    {
        QList<QVariantList> out;
        db::TExtADODataSet& ds = d->DataSet();
        const int keep = ds.RecNo();
        for (ds.First(); !ds.Eof(); ds.Next())
            out << QVariantList{ds.FieldByName("_ID")->AsInteger(), ds.FieldByName("Status")->AsInteger()};
        if (keep > 0)
            ds.SetRecNo(keep);
        return out;
    }
    // The rows with a check mark ("löschen"): the selection of the dialog's grid.
    static QList<qint64> Checked(recipients::TRemoveDoublesForm* d)
    {
        QList<qint64> out;
        for (const db::TBookmark& b : d->XDBGridDoubles->SelectedRows()->List()) {
            qint64 key = 0;
            std::memcpy(&key, b.constData(), sizeof key);
            out << key;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static db::TBookmark BookmarkOf(qint64 key) { return db::TBookmark(reinterpret_cast<const char*>(&key), sizeof key); }
    static void ClickRow(recipients::TRemoveDoublesForm* d, int row)
    {
        const QRect cell = d->XDBGridDoubles->CellRect(d->XDBGridDoubles->DataColToGridCol(2), row);
        QTest::mouseClick(d->XDBGridDoubles->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }

    void Work(recipients::TRemoveDoublesForm* d);

    db::Connection other;
    QTimer boxes;
    QStringList told;
    bool letGoInBox = false;
};

void DuplicateDialogBusyTest::Work(recipients::TRemoveDoublesForm* d)
{
    const BusyCase& c = Case();
    if (c.pick == Pick::Clicked) {
        // The user changes the automatic choice: a click takes the first row out, another
        // puts the second "b" in.
        ClickRow(d, 1);
        ClickRow(d, 5);
        ASSERT_TRUE(d->RadioCustom->isChecked());
    }
    const QList<qint64> checked = Checked(d);
    ASSERT_FALSE(checked.isEmpty());
    if (c.pick == Pick::Many) {
        ASSERT_EQ(checked.size(), kManyPairs);
    }
    const QList<QVariantList> shownBefore = Shown(d);
    const QList<QVariantList> rowsBefore = Rows();
    const bool customBefore = d->RadioCustom->isChecked();
    QPushButton* button = c.block ? d->ButtonBlock : d->ButtonRemove;

    Conn().SetBusyTimeout(100);
    HoldAfterDelete hold{&other};
    if (c.holdAfterDelete)
        sqlite3_trace_v2(Conn().Handle(), SQLITE_TRACE_STMT, &TraceHoldAfterDelete, &hold);
    else
        other.Execute("BEGIN IMMEDIATE");
    letGoInBox = c.retryInBox;
    QTest::mouseClick(button, Qt::LeftButton);
    sqlite3_trace_v2(Conn().Handle(), 0, nullptr, nullptr);
    if (!sqlite3_get_autocommit(other.Handle()))
        other.Execute("ROLLBACK");
    Conn().SetBusyTimeout(60000);
    told << shown << errors;
    shown.clear();
    errors.clear();
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told[0].contains("Die Datenbank ist zurzeit von einem anderen Programm belegt.")) << told[0].toStdString();
    told.clear();

    if (c.holdAfterDelete) {
        ASSERT_TRUE(hold.held);
        // The rows are deleted: neither grid holds one of them among its chosen rows, and the
        // list grid shows the rows left.
        for (qint64 id : checked) {
            EXPECT_FALSE(Checked(d).contains(id)) << id;
            EXPECT_FALSE(Grid()->SelectedRows()->IndexOf(BookmarkOf(id))) << id;
        }
        EXPECT_TRUE(Grid()->SelectedRows()->IndexOf(BookmarkOf(4))) << "a row left stays selected";
        EXPECT_EQ(DataSet().RecordCount(), Rows().size());
        if (!c.retryInBox) {
            // "Abbrechen", then the user clicks "Löschen" again: the duplicates left are shown.
            EXPECT_TRUE(button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
        }
        QList<QVariantList> left;
        for (const QVariantList& r : Shown(d))
            left << QVariantList{r[0].toLongLong()};
        EXPECT_EQ(left, QList<QVariantList>({{qint64(1)}, {qint64(6)}})) << "the duplicates left";
        EXPECT_TRUE(d->ButtonRemove->isEnabled());
    } else if (!c.retryInBox) {
        EXPECT_EQ(Rows(), rowsBefore) << "no row changed";
        EXPECT_EQ(Shown(d), shownBefore) << "the dialog shows the same rows";
        EXPECT_EQ(Checked(d), checked) << "with the same check marks";
        EXPECT_EQ(d->RadioCustom->isChecked(), customBefore);
        EXPECT_TRUE(button->isEnabled());
        // The database is free: the same click.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
    }
    // Exactly the checked rows changed.
    const QSet<qint64> chosen(checked.begin(), checked.end());
    QList<QVariantList> expected;
    for (const QVariantList& r : rowsBefore) {
        const bool in = chosen.contains(r[0].toLongLong());
        if (!c.block && in)
            continue;
        expected << QVariantList{r[0], in ? qint64(2) : r[1].toLongLong()};
    }
    EXPECT_EQ(Rows(), expected);
}

TEST_P(DuplicateDialogBusyTest, NothingChangesAndTheSameClickLaterChangesExactlyTheCheckedRows)
{
    bool ran = false;
    // Once the dialog is up (a long list's duplicate search may come first).
    QTimer shownYet;
    QObject::connect(&shownYet, &QTimer::timeout, form.get(), [&] {
        auto* d = form->RemoveDoublesForm;
        if (ran || !d || QApplication::activeModalWidget() != d)
            return;
        ran = true;
        shownYet.stop();
        Work(d);
        d->ButtonClose->click();
    });
    shownYet.start(20);
    if (Case().holdAfterDelete)
        Select({2, 4}, 4); // rows of the list grid: _IDs 2 (deleted in the dialog) and 4
    form->MenuRemoveDoubles->trigger();
    shownYet.stop();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Commands, DuplicateDialogBusyTest, ::testing::Range(0, int(std::size(kBusyCases))),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kBusyCases[info.param].name); });

} // namespace
