// A stored list opened without its address keys ("Abbrechen" while they were made, or a list
// another program wrote) gets them before it is first looked through for duplicates: when an
// import with "Keine Duplikate erstellen" starts and before the duplicate dialog opens, on a
// thread while the window waits. "Abbrechen" there leaves the wizard on its overview (the dialog
// unopened) and changes nothing.
#include "RecipientsPageFixture.h"
#include "importwizard/ImportWizardForm.h"
#include "recipients/RecipientListStore.h"
#include "recipients/views/RemoveDoubles.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <sqlite3.h>
#include "ModalWatch.h"

using namespace pagetest;

namespace {

class DeclinedAddressKeysTest : public RecipientsPageTest {
protected:
    void SetUp() override
    {
        RecipientsPageTest::SetUp();
        AddRows({{"Ärger@x.de", "A", "A"}, {"über@x.de", "U", "U"}, {"anna@x.de", "N", "N"}, {"ANNA@x.de", "Doppelt", "N"}});
        ShowRecipientsPage();
        QLineEdit* edit = form->ComboBoxFavorites->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, "Alt");
        QTest::mouseClick(form->SpeedButtonSaveFavorite, Qt::LeftButton);
        ASSERT_EQ(form->ListStore().OpenListName(), "Alt");
        table = Grid()->TableName();
        form->SpeedButton1->click();
        ASSERT_NE(Grid()->TableName(), table);
        // Another program rewrote the list: its key (column, index, trigger) is gone.
        for (const QVariantList& row : Conn().Select("SELECT type, name FROM sqlite_master WHERE tbl_name = ?1 AND type IN "
                                                     "('index', 'trigger') AND sql LIKE '%EmailKey%'",
                                                     {table}))
            Conn().Execute("DROP " + row.value(0).toString().toUpper() + " " + db::QuoteName(row.value(1).toString()));
        Conn().Execute("ALTER TABLE " + db::QuoteName(table) + " DROP COLUMN " + db::QuoteName(recipients::EmailKeyColumn));
        Conn().SetBusyTimeout(60000);
        other.SetBusyTimeout(60000);
        other.Open(Conn().FileName());

        // Chosen, with "Abbrechen" while its keys are made: it opens without them.
        form->ComboBoxFavorites->setCurrentIndex(form->ComboBoxFavorites->findText("Alt"));
        NextBox(true);
        form->ComboBoxFavoritesSelect();
        ASSERT_EQ(boxes, QStringList{"Die Empfängerliste wird für die Duplikatprüfung vorbereitet ..."});
        ASSERT_EQ(Grid()->TableName(), table);
        ASSERT_FALSE(HasKeys());
        boxes.clear();
    }
    void TearDown() override
    {
        if (!sqlite3_get_autocommit(other.Handle()))
            other.Execute("ROLLBACK");
        other.Close();
        RecipientsPageTest::TearDown();
    }
    bool HasKeys() const { return Conn().ColumnNames(table).contains(recipients::EmailKeyColumn); }
    int RowsWithoutKey() const
    {
        return Conn().Scalar("SELECT count(*) FROM " + db::QuoteName(table) + " WHERE _EmailKey IS NULL").toInt();
    }
    // The next work the window waits for is held by the other program until its box shows; then
    // "Abbrechen" is clicked in the box (cancel) or the other program lets go.
    void NextBox(bool cancel)
    {
        other.Execute("BEGIN IMMEDIATE");
        auto* watch = new QTimer(form.get());
        QObject::connect(watch, &QTimer::timeout, form.get(), [this, watch, cancel] {
            auto* box = form->findChild<QProgressDialog*>("ProgressDialogListWork");
            if (!box || !box->isVisible())
                return;
            watch->stop();
            watch->deleteLater();
            boxes << box->labelText();
            if (cancel) {
                QPushButton* button = box->findChild<QPushButton*>();
                ASSERT_TRUE(button);
                EXPECT_EQ(button->text(), "Abbrechen");
                QTest::mouseClick(button, Qt::LeftButton);
            }
            other.Execute("COMMIT");
        });
        watch->start(20);
    }

    QString table;
    QStringList boxes;
    db::Connection other;
};

// Once the wizard is shown: a CSV file with "Keine Duplikate erstellen", header row skipped, up to
// the overview; then `atOverview` clicks "Fertigstellen" as often as it wants.
void DriveImport(const QString& path, const std::function<void(QPushButton* next)>& atOverview)
{
    desktoptest::whenModal<TImportWizardForm>(QStringLiteral("the import wizard"), [=](TImportWizardForm* wizard) {
        auto* next = wizard->findChild<QPushButton*>("ButtonNext");
        next->click();
        wizard->findChild<QLineEdit*>("EditCSVFilename")->setText(path);
        wizard->findChild<QRadioButton*>("RadioButtonCSVNoDuplicates")->setChecked(true);
        next->click();
        wizard->findChild<QCheckBox*>("CheckBoxIgnoreFirstRow")->setChecked(true);
        next->click();
        atOverview(next);
        if (next->text() == QStringLiteral("Schließen"))
            next->click();
        else
            wizard->reject();
    });
}

TEST_F(DeclinedAddressKeysTest, ImportWithoutDuplicatesMakesTheKeysFirstAndAbbrechenImportsNothing)
{
    const QString path = dir.file("neu.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("Email;Last Name;First Name\r\nÄRGER@X.DE;a;a\r\nneu@x.de;n;n\r\nÜBER@x.de;u;u\r\nNEU@X.de;n;n\r\n").toUtf8());
    file.close();
    QString afterCancel;
    qint64 rowsAfterCancel = -1;
    bool keysAfterCancel = true;
    DriveImport(path, [&](QPushButton* next) {
        NextBox(true);
        next->click();
        afterCancel = next->text();
        rowsAfterCancel = Conn().Scalar("SELECT count(*) FROM " + db::QuoteName(table)).toLongLong();
        keysAfterCancel = HasKeys();
        NextBox(false);
        next->click();
    });
    form->SpeedButtonImport->click();

    EXPECT_EQ(afterCancel, "Fertigstellen") << "cancelled: the wizard stays on its overview";
    EXPECT_EQ(rowsAfterCancel, 4);
    EXPECT_FALSE(keysAfterCancel);
    EXPECT_EQ(boxes, QStringList(2, "Die Empfängerliste wird für die Duplikatprüfung vorbereitet ..."));
    EXPECT_TRUE(HasKeys());
    EXPECT_EQ(RowsWithoutKey(), 0);
    EXPECT_EQ(Emails(), (QStringList{"Ärger@x.de", "über@x.de", "anna@x.de", "ANNA@x.de", "neu@x.de"}));
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
}

TEST_F(DeclinedAddressKeysTest, DuplicateDialogOpensAfterTheKeysAndAbbrechenKeepsItClosed)
{
    bool dialogShown = false;
    QTimer watchDialog;
    QObject::connect(&watchDialog, &QTimer::timeout, form.get(), [&] {
        if (auto* dialog = qobject_cast<recipients::TRemoveDoublesForm*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            dialog->reject();
        }
    });
    watchDialog.start(20);
    NextBox(true);
    form->MenuRemoveDoubles->trigger();
    EXPECT_FALSE(dialogShown);
    EXPECT_FALSE(HasKeys()) << "cancelled: nothing changed";
    EXPECT_EQ(Grid()->RowCount(), 4);

    NextBox(false);
    form->MenuRemoveDoubles->trigger();
    watchDialog.stop();
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(boxes, QStringList(2, "Die Empfängerliste wird für die Duplikatprüfung vorbereitet ..."));
    EXPECT_TRUE(HasKeys());
    EXPECT_EQ(RowsWithoutKey(), 0);
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
}

} // namespace
