// A long stored list chosen in the name box: its rows are counted off the window's thread (the
// window's connection runs no count over the list), and the grid shows every row of it in the
// order of its keys, whether the keys are one unbroken run or not.
#include "RecipientsPageFixture.h"
#include "recipients/RecipientListStore.h"

#include <QLineEdit>
#include <QToolButton>
#include <sqlite3.h>

using namespace pagetest;

namespace {

constexpr qint64 kRows = recipients::CountOnThreadFrom + 20000;

struct Case {
    const char* name;
    const char* removed; // the rows taken out of the stored list (%T) before it is chosen ('' none)
};

class ChooseLongListTest : public RecipientsPageTest, public ::testing::WithParamInterface<Case> {};

int TraceStatement(unsigned, void* context, void* statement, void*)
{
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql)
        static_cast<QStringList*>(context)->append(QString::fromUtf8(sql));
    sqlite3_free(sql);
    return 0;
}

TEST_P(ChooseLongListTest, EveryRowShownAndNoCountOnTheWindowsConnection)
{
    const QString table = db::QuoteName(Grid()->TableName());
    Conn().Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kRows) +
                   ") INSERT INTO " + table + " (Email) SELECT 'r' || i || '@x.de' FROM n");
    Grid()->Reopen();
    ShowRecipientsPage();
    QLineEdit* edit = form->ComboBoxFavorites->lineEdit();
    edit->setFocus();
    QTest::keyClicks(edit, "Lang");
    QTest::mouseClick(form->SpeedButtonSaveFavorite, Qt::LeftButton);
    ASSERT_EQ(form->ListStore().OpenListName(), "Lang");
    const QString stored = db::QuoteName(Grid()->TableName());
    if (*GetParam().removed)
        Conn().Execute("DELETE FROM " + stored + " WHERE " + QString(GetParam().removed).replace("%T", stored));
    QList<qint64> keys;
    for (const QVariantList& r : Conn().Select("SELECT _ID FROM " + stored + " ORDER BY _ID"))
        keys << r[0].toLongLong();
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton); // "Neu"
    ASSERT_TRUE(form->ListStore().IsUnsavedOpen());

    QStringList statements;
    sqlite3_trace_v2(Conn().Handle(), SQLITE_TRACE_STMT, &TraceStatement, &statements);
    form->ComboBoxFavorites->setCurrentIndex(form->ComboBoxFavorites->findText("Lang"));
    form->ComboBoxFavoritesSelect();
    sqlite3_trace_v2(Conn().Handle(), 0, nullptr, nullptr);

    ASSERT_EQ(form->ListStore().OpenListName(), "Lang");
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    for (const QString& sql : statements)
        EXPECT_FALSE(sql.contains("count(*) FROM " + stored, Qt::CaseInsensitive)) << sql.toStdString();
    auto& ds = DataSet();
    ASSERT_EQ(ds.RecordCount(), keys.size());
    int wrong = 0;
    int at = 0;
    for (ds.First(); !ds.Eof(); ds.Next(), ++at)
        if (ds.FieldByName("_ID")->AsLargeInt() != keys[at] ||
            ds.FieldByName("Email")->AsString() != "r" + QString::number(keys[at]) + "@x.de")
            ++wrong;
    EXPECT_EQ(wrong, 0) << "rows shown out of place or not at all";
}

INSTANTIATE_TEST_SUITE_P(Keys, ChooseLongListTest,
                         ::testing::Values(Case{"UnbrokenRun", ""}, Case{"FirstAndEverySeventhGone", "_ID = 1 OR _ID % 7 = 0"},
                                           Case{"LastGone", "_ID = (SELECT max(_ID) FROM %T)"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
