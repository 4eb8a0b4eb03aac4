#include "app/MainForm.h"
#include "controls/About.h"
#include "controls/HelpRouter.h"
#include "controls/StateImage.h"
#include "controls/ZedSpin.h"
#include "controls/nbStatusBar.h"
#include "htmleditor/HtmlPreview.h"
#include "platform/settings/RegIniFile.h"
#include "recipients/StatusOnThread.h"
#include "recipients/views/RecipientsGrid.h"
#include "TestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QMenu>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSet>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <thread>

// Declared inside Qt's namespace so that GoogleTest finds PrintTo through the argument's namespace
// and prints a failing QString as quoted text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using app::TMainForm;

namespace {
// The settings key the form writes under; each test opens a TRegIniFile on it to read or seed the
// stored values.
const QString kMainFormKey = QStringLiteral("Software\\ORV Software\\Quillory2");

// Each test gets a fresh fixture, so the recorded questions, answer and errors start empty for
// every test.
class MainFormTest : public ::testing::Test {
protected:
    // Serves as the program folder of every form made here, so the database file and the help file
    // path are looked up inside it.
    qlytest::TempDir dir;
    // The text of each message box the form asked, in order; tests compare the whole list or its
    // last entry.
    std::vector<QString> questions;
    // Returned to every message box the form shows; tests set it before the action that asks. The
    // default of No lets closes with an unsaved profile go through without saving.
    QMessageBox::StandardButton answer = QMessageBox::No;
    // Messages of std::exception objects the form reported through its site during construction or
    // later.
    QStringList errors;

    // The site's lambdas capture this, so a form made here must be destroyed before the fixture,
    // which the unique_ptr in each test does.
    std::unique_ptr<TMainForm> Make()
    {
        app::TMainFormSite site;
        site.programFolder = dir.path();
        site.appDataFolder = dir.file("data");
        // Title and button set are ignored; only the text is kept, which is what the expectations
        // compare.
        site.messageBox = [this](const QString&, const QString& text, QMessageBox::StandardButtons) {
            questions.push_back(text);
            return answer;
        };
        // Rethrowing the exception_ptr is the only way to reach the message; only exceptions
        // derived from std::exception are caught and recorded here.
        site.onException = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                errors << QString::fromUtf8(ex.what());
            }
        };
        return std::make_unique<TMainForm>(site);
    }
    // Order is sender, recipients, content, preview, matching the step bar; after a click on
    // Recipients the expected vector is {true, false, false, false}.
    static std::vector<bool> Marks(TMainForm& f)
    {
        return { f.StateImageSender->GreenShown(), f.StateImageRecipients->GreenShown(), f.StateImageContent->GreenShown(),
                 f.StateImagePreview->GreenShown() };
    }
    static bool TableExists(TMainForm& f, const QString& t) { return f.Connection().TableExists(t); }
    // Shared by two tests; slowStore makes the list's store take longer than its progress box's
    // delay.
    void StoreButtonsLeaveTheFocusOffDelete(bool slowStore);
};
}

TEST_F(MainFormTest, FirstStartAndCloseWriteTheSettings)
{
    auto f = Make();
    EXPECT_EQ(f->BackGroundBottom->currentWidget(), f->TabSender);
    EXPECT_TRUE(f->SpeedButtonSender->isChecked());
    // A fresh start has no step marked, no stored profile to select or delete, and multi-thread
    // sending chosen.
    EXPECT_EQ(Marks(*f), std::vector<bool>({ false, false, false, false }));
    EXPECT_EQ(f->ComboBoxUserSelect->count(), 0);
    EXPECT_FALSE(f->SpeedButtonDeleteUser->isEnabled());
    EXPECT_TRUE(f->RadioButtonMultiThread->isChecked());
    EXPECT_EQ(f->OpenListTable(), app::TempTableName());
    EXPECT_TRUE(TableExists(*f, app::TempTableName()));
    // The unsaved list's table name is "temp" followed by the instance number, and the list store
    // holds both the name and the number.
    EXPECT_EQ(app::TempTableName(), "temp" + QString::number(app::InstanceNumber()));
    // The number must stay below 2^63, so it also fits a signed 64-bit value.
    EXPECT_LT(app::InstanceNumber(), quint64(1) << 63);
    EXPECT_EQ(f->ListStore().TEMP, app::TempTableName());
    EXPECT_EQ(f->ListStore().Instance, app::InstanceNumber());
    EXPECT_TRUE(QFile::exists(dir.file("qly.db")));
    EXPECT_FALSE(f->EditUserName->isEnabled());
    // A disabled field gets the Midlight colour as its base, while an enabled one keeps the normal
    // base colour.
    EXPECT_EQ(f->EditUserName->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Midlight));
    EXPECT_EQ(f->EditSmtpServer->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    EXPECT_EQ(f->minimumSize(), OrvScaledClientSize(f->Design(), f->ScreenDpi()));
    EXPECT_EQ(f->windowTitle(), "Quillory");

    f->setGeometry(4, 30, 796, 560); // inside the 800 by 600 offscreen screen
    f->show();
    // close returns true here because no profile was changed, so no question is asked.
    ASSERT_TRUE(f->close());
    {
        settings::TRegIniFile s(kMainFormKey);
        // The fallback "x" tells a missing value apart from a stored empty or zero value.
        EXPECT_EQ(s.ReadString("allUser", "MAPI", "x"), "0");
        EXPECT_EQ(s.ReadString("allUser", "html", "x"), "1");
        EXPECT_EQ(s.ReadString("allUser", "curUser", "x"), "-1");
        EXPECT_EQ(s.ReadString("allUser", "curList", "x"), "-1");
        EXPECT_EQ(s.ReadString("allUser", "curMail", "x"), "-1");
        // The window placement is stored as a 44-byte binary value under the root section.
        auto pos = s.ReadBinaryData("", "WindowPos");
        ASSERT_TRUE(pos.has_value());
        EXPECT_EQ(pos->size(), 44);
    }
    EXPECT_FALSE(TableExists(*f, app::TempTableName())) << "closing drops the unsaved list's table";
    const QRect closed = f->geometry();
    // The first form is destroyed before the second is made, so the second one reads only what the
    // first wrote on closing.
    f.reset();

    auto g = Make();
    EXPECT_EQ(g->geometry(), closed) << "a second start restores the placement";

    // Ending again with nothing changed leaves the file as it is (each write would replace and
    // sync it); a changed value is written.
    const QByteArray file = QFile::encodeName(settings::TRegIniFile::FileNameForKey(kMainFormKey));
    // A write replaces the settings file, which gives it a new inode; an unchanged st_ino after
    // the second close shows nothing was written.
    struct stat before {};
    ASSERT_EQ(::stat(file.constData(), &before), 0);
    g->show();
    ASSERT_TRUE(g->close());
    struct stat after {};
    ASSERT_EQ(::stat(file.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the settings were written although nothing changed";
    g.reset();
    auto h = Make();
    h->show();
    // Two changes at once, a setting and the position (moved by 3 pixels), so the next close has
    // to write both.
    h->RadioSendMapi->setChecked(true);
    h->move(h->pos() - QPoint(3, 3));
    ASSERT_TRUE(h->close());
    settings::TRegIniFile s(kMainFormKey);
    EXPECT_EQ(s.ReadString("allUser", "MAPI", "x"), "1");
    EXPECT_EQ(s.ReadString("allUser", "html", "x"), "1");
    const QRect moved = h->geometry();
    h.reset();
    // A form made after the write comes up at the moved geometry.
    EXPECT_EQ(Make()->geometry(), moved);
}

TEST_F(MainFormTest, MalformedWindowPosIsIgnored)
{
    // Variant 0 stores a 50-byte blob, not the 44 bytes the form writes; variant 1 stores a string
    // where binary data is expected.
    for (int variant = 0; variant < 2; ++variant) {
        {
            settings::TRegIniFile s(kMainFormKey);
            if (variant == 0)
                s.WriteBinaryData("", "WindowPos", QByteArray(50, '\x01'));
            else
                s.WriteString("", "WindowPos", "kaputt");
        }
        auto f = Make();
        // The checks show that start-up went on past the bad placement: the database is open and
        // the unsaved list's table exists.
        EXPECT_TRUE(f->Connection().Connected()) << variant;
        EXPECT_TRUE(TableExists(*f, app::TempTableName())) << variant;
        f->show();
        f->close();
    }
}

TEST_F(MainFormTest, SavingProfilesStoresTheLayout)
{
    // With the German locale the scheduled minutes are typed with a decimal comma, and "2,5" is
    // stored unchanged; the default goes back to C at the end so later tests are not affected.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto f = Make();
    f->EditFrom->setText("a@b.de");
    f->EditName->setText("Anna");
    f->SpinEditThreads->SetValue(8);
    f->SpinEditScheduledMails->SetValue(50);
    f->SpinEditScheduledMinutes->setText("2,5");
    f->RadioButtonPlainTextMail->setChecked(true);
    f->CheckBoxAuthentication->setChecked(true);
    // Any of the edits above marks the profile modified and enables Save.
    EXPECT_TRUE(f->ProfileModified());
    EXPECT_TRUE(f->SpeedButtonSaveUser->isEnabled());
    // A real click rather than the handler call checks that the button is wired to saving.
    QTest::mouseClick(f->SpeedButtonSaveUser, Qt::LeftButton);
    EXPECT_FALSE(f->ProfileModified());
    EXPECT_TRUE(f->SpeedButtonDeleteUser->isEnabled());
    {
        settings::TRegIniFile s(kMainFormKey);
        // Each profile lives in its own section under Users, named after the From address.
        const QString sec = "Users\\a@b.de";
        const std::pair<const char*, const char*> expected[] = {
            { "Threads", "8" }, { "ScheduledMails", "50" }, { "ScheduledMinutes", "2,5" }, { "Name", "Anna" },
            { "ReplyTo", "" }, { "SmtpServer", "" }, { "UserName", "" }, { "Password", "" }, { "SignatureText", "" },
            { "Authentication", "1" }, { "PlainText", "1" }, { "Signature", "0" }, { "MultiThread", "1" }, { "Position", "1" } };
        // The name is streamed into each failure so the mismatching entry is visible.
        for (auto [name, value] : expected)
            EXPECT_EQ(s.ReadString(sec, name, "missing"), QString::fromUtf8(value)) << name;
    }
    // Saving the same address again keeps one profile; it does not add a second one.
    f->SpeedButtonSaveUserClick();
    EXPECT_EQ(settings::TRegIniFile(kMainFormKey).ReadSubKeys("Users"), QStringList({ "a@b.de" }));

    f->EditFrom->setText("z@b.de");
    // A changed From address saves a new profile, numbered by Position 2, and the box selects it.
    f->SpeedButtonSaveUserClick();
    EXPECT_EQ(settings::TRegIniFile(kMainFormKey).ReadString("Users\\z@b.de", "Position", ""), "2");
    EXPECT_EQ(f->ComboBoxUserSelect->currentText(), "z@b.de");
    QLocale::setDefault(QLocale::c());
}

TEST_F(MainFormTest, DeletingTheOnlyProfileLoadsTheDefaults)
{
    auto f = Make();
    f->EditFrom->setText("a@b.de");
    f->EditSmtpServer->setText("smtp.b.de");
    f->SpinEditThreads->SetValue(9);
    f->CheckBoxSignature->setChecked(true);
    f->RadioButtonScheduled->setChecked(true);
    f->SpeedButtonSaveUserClick();
    // Deleting the only profile asks nothing and loads the defaults: 1 thread, 20 mails every "5"
    // minutes, multi-thread and HTML, with both checkboxes cleared.
    f->SpeedButtonDeleteUserClick();
    EXPECT_EQ(f->ComboBoxUserSelect->count(), 0);
    EXPECT_FALSE(f->SpeedButtonDeleteUser->isEnabled());
    EXPECT_EQ(f->EditFrom->text(), "");
    EXPECT_EQ(f->EditSmtpServer->text(), "");
    EXPECT_EQ(f->SpinEditThreads->Value(), 1);
    EXPECT_EQ(f->SpinEditScheduledMails->Value(), 20);
    EXPECT_EQ(f->SpinEditScheduledMinutes->text(), "5");
    EXPECT_TRUE(f->RadioButtonMultiThread->isChecked());
    EXPECT_TRUE(f->RadioButtonHtmlMail->isChecked());
    EXPECT_FALSE(f->CheckBoxSignature->isChecked());
    EXPECT_FALSE(f->CheckBoxAuthentication->isChecked());
    EXPECT_TRUE(questions.empty()) << "no confirmation";
}

TEST_F(MainFormTest, SwitchingProfilesWithUnsavedChanges)
{
    auto f = Make();
    for (const char* from : { "a@b.de", "c@d.de" }) {
        f->EditFrom->setText(from);
        f->EditName->setText(QString("Name ") + from);
        f->SpeedButtonSaveUserClick();
    }
    // c@d.de is loaded; change it and pick a@b.de, answer Yes: saved, stays loaded and selected.
    f->EditName->setText("Geändert");
    answer = QMessageBox::Yes;
    // The index is set and then the change handler is called directly, so the test does not rely
    // on a signal connection for the switch.
    f->ComboBoxUserSelect->setCurrentIndex(0);
    f->ComboBoxUserSelectChange();
    EXPECT_EQ(questions.back(), "Aktuellen Benutzer speichern?");
    // Yes saves the changed name into the shown profile, and that profile stays loaded and
    // selected instead of the one picked.
    EXPECT_EQ(settings::TRegIniFile(kMainFormKey).ReadString("Users\\c@d.de", "Name", ""), "Geändert");
    EXPECT_EQ(f->ComboBoxUserSelect->currentText(), "c@d.de");
    EXPECT_EQ(f->EditName->text(), "Geändert");

    // Cancel: the box goes back to the shown profile, so Delete removes that one.
    f->EditName->setText("Noch mal");
    answer = QMessageBox::Cancel;
    f->ComboBoxUserSelect->setCurrentIndex(0);
    f->ComboBoxUserSelectChange();
    EXPECT_EQ(f->ComboBoxUserSelect->currentText(), "c@d.de");
    f->SpeedButtonDeleteUserClick();
    EXPECT_EQ(settings::TRegIniFile(kMainFormKey).ReadSubKeys("Users"), QStringList({ "a@b.de" }));

    // Yes for a profile without a From address: nothing can be saved, so nothing is discarded.
    f->SpeedButtonCreateUserClick();
    f->EditName->setText("Ohne Adresse");
    answer = QMessageBox::Yes;
    f->ComboBoxUserSelect->setCurrentIndex(0);
    f->ComboBoxUserSelectChange();
    EXPECT_EQ(f->EditName->text(), "Ohne Adresse");
    EXPECT_EQ(f->ComboBoxUserSelect->currentIndex(), -1);
    EXPECT_TRUE(f->ProfileModified());
}

TEST_F(MainFormTest, SlashInTheAddressStaysOneProfile)
{
    auto f = Make();
    f->EditFrom->setText("x/y@z.de");
    f->EditName->setText("Schräg");
    f->SpeedButtonSaveUserClick();
    settings::TRegIniFile s(kMainFormKey);
    // A slash in the address must not split the settings key into nested sections, so one subkey
    // and one box entry result.
    EXPECT_EQ(s.ReadSubKeys("Users").size(), 1);
    EXPECT_EQ(f->ComboBoxUserSelect->count(), 1);
    EXPECT_EQ(f->ComboBoxUserSelect->itemText(0), "x/y@z.de");
    f->EditName->setText("");
    answer = QMessageBox::No;
    // With the answer No the edited name is discarded and the stored profile is reloaded, bringing
    // back "Schräg".
    f->ComboBoxUserSelectChange();
    EXPECT_EQ(f->EditFrom->text(), "x/y@z.de");
    EXPECT_EQ(f->EditName->text(), "Schräg");
    // Inputs that already hold percent escapes or backslashes must round-trip through
    // ProfileKeyName and ProfileNameFromKey unchanged.
    for (const char* from : { "a%2Fb@c.de", "a\\b/c%5C@d.de", "%25@x.de" })
        EXPECT_EQ(TMainForm::ProfileNameFromKey(TMainForm::ProfileKeyName(from)), QString(from));
    // The key name contains neither separator, whatever the address holds.
    EXPECT_FALSE(TMainForm::ProfileKeyName("a\\b/c@d.de").contains('/'));
    EXPECT_FALSE(TMainForm::ProfileKeyName("a\\b/c@d.de").contains('\\'));
}

TEST_F(MainFormTest, StepButtonsShowPagesAndMarks)
{
    auto f = Make();
    f->show();
    // The mailing step checks these before it shows its page (and the start question gets No).
    f->EditFrom->setText("info@x.de");
    f->EditSmtpServer->setText("smtp.x.de");
    // Each case names the step button, the page it must show, and the four marks expected after
    // it.
    struct Case { QToolButton* button; QWidget* page; std::vector<bool> marks; };
    const Case cases[] = {
        { f->SpeedButtonRecipients, f->TabRecipients, { true, false, false, false } },
        { f->SpeedButtonContent, f->TabContent, { true, true, false, false } },
        { f->SpeedButtonPreview, f->TabPreview, { true, true, true, false } },
        { f->SpeedButtonSendMail, f->TabSendMail, { true, true, true, true } },
        { f->SpeedButtonSender, f->TabSender, { false, false, false, false } },
    };
    // The marks build up: each step marks the steps before it, and going back to Sender clears all
    // four.
    for (const Case& c : cases) {
        // The second status panel is filled before each click so that clearing it on a page change
        // can be seen; the Preview and Recipients pages are left out of that check.
        f->StatusBar1->Panels()[1]->SetText("7 / 9");
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(f->BackGroundBottom->currentWidget(), c.page) << c.button->objectName().toStdString();
        EXPECT_TRUE(c.button->isChecked());
        EXPECT_EQ(Marks(*f), c.marks) << c.button->objectName().toStdString();
        if (c.page != f->TabPreview && c.page != f->TabRecipients) {
            EXPECT_EQ(f->StatusBar1->Panels()[1]->Text(), "");
        }
    }
    // On the recipients page only the first import button is shown.
    EXPECT_TRUE(f->SpeedButtonImport->isVisibleTo(f->TabRecipients));
    EXPECT_FALSE(f->SpeedButtonImport3->isVisibleTo(f->TabRecipients));
    f->close();
}

TEST_F(MainFormTest, TheUnsavedListIsMadeWithoutLeavingTheConnectionUnsynced)
{
    // The unsaved list's table is made without waiting for the disk (at start, and again with
    // "Neu"); the connection's own durability comes back after, or every later commit (stored
    // lists, mails, sent marks) would be lost to a crash of the system.
    auto f = Make();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    db::Connection& c = f->Connection();
    // The connection runs in WAL mode; the later checks expect synchronous 2 (FULL in SQLite) and
    // an autocheckpoint of 1000 pages after each way of making the table.
    ASSERT_EQ(c.Scalar("PRAGMA journal_mode").toString().toLower(), "wal");
    const auto expectOwnSettings = [&](const char* when) {
        EXPECT_EQ(c.Scalar("PRAGMA synchronous").toInt(), 2) << when;
        EXPECT_EQ(c.Scalar("PRAGMA wal_autocheckpoint").toInt(), 1000) << when;
        EXPECT_TRUE(TableExists(*f, app::TempTableName())) << when;
        EXPECT_EQ(f->OpenListTable(), app::TempTableName()) << when;
    };
    expectOwnSettings("after the start");
    QTest::mouseClick(f->SpeedButtonRecipients, Qt::LeftButton);
    // SpeedButton1 on the list page makes a new unsaved list, the "Neu" of the comment above; an
    // empty list is replaced without a question.
    QTest::mouseClick(f->SpeedButton1, Qt::LeftButton);
    expectOwnSettings("after Neu");
    EXPECT_TRUE(questions.empty()) << "an empty unsaved list is replaced without a question";
    // Inside another action's transaction the table is made with the connection's settings.
    c.BeginTrans();
    f->NewUnsavedList();
    c.CommitTrans();
    expectOwnSettings("after a new list inside a transaction");
    f->close();
}

TEST_F(MainFormTest, MailFormatSwitchesBodyAndSignatureControls)
{
    auto f = Make();
    f->RadioButtonPlainTextMail->setChecked(true);
    EXPECT_TRUE(f->MemoMailBody->isVisibleTo(f.get()) || !f->isVisible());
    // In plain-text mode the memo takes the HTML editor's place on the content page.
    EXPECT_FALSE(f->ORVHTMLEditor1->isVisibleTo(f->TabContent));
    EXPECT_TRUE(f->MemoMailBody->isVisibleTo(f->TabContent));
    EXPECT_TRUE(f->CheckBoxSignature->isEnabled());
    EXPECT_TRUE(f->ComboBoxCharset->isEnabled());
    // The signature memo is enabled only while its checkbox is checked, and only in plain-text
    // mode.
    EXPECT_FALSE(f->MemoSignature->isEnabled());
    f->CheckBoxSignature->setChecked(true);
    EXPECT_TRUE(f->MemoSignature->isEnabled());
    f->MemoMailBody->setPlainText("Hallo");
    // HTML mode disables the signature checkbox, its memo and the charset choice, and the format
    // switch marks the profile modified.
    f->RadioButtonHtmlMail->setChecked(true);
    EXPECT_TRUE(f->ORVHTMLEditor1->isVisibleTo(f->TabContent));
    EXPECT_FALSE(f->MemoMailBody->isVisibleTo(f->TabContent));
    EXPECT_FALSE(f->MemoSignature->isEnabled());
    EXPECT_FALSE(f->CheckBoxSignature->isEnabled());
    EXPECT_FALSE(f->ComboBoxCharset->isEnabled());
    EXPECT_TRUE(f->ProfileModified());
    f->RadioButtonPlainTextMail->setChecked(true);
    // The plain body text typed before survives a switch to HTML and back.
    EXPECT_EQ(f->MemoMailBody->toPlainText(), "Hallo");

    // Scheduled sending disables the thread count and its label and enables the minutes field.
    f->RadioButtonScheduled->setChecked(true);
    EXPECT_FALSE(f->SpinEditThreads->isEnabled());
    EXPECT_TRUE(f->SpinEditScheduledMinutes->isEnabled());
    EXPECT_FALSE(f->LabelMailsAtOnce->isEnabled());
}

TEST_F(MainFormTest, ConfigurationHelpTexts)
{
    auto f = Make();
    // The help texts use carriage returns; the label shows them as newlines, as the expectation on
    // the label checks.
    const QString h = "\r\rHinweis:\r";
    struct Case { QWidget* w; QString header; QString text; };
    const QString sched = "Legen Sie fest, wieviele Mails in einer vorgegenen Zeit versendet werden. " + h
        + "Diese Werte sind Erfahrungswerte und müssen für jeden Provider individuell festgelegt werden.";
    const Case cases[] = {
        { f->EditName, "Name", "Wenn angegeben sieht der Empfänger diesen Namen an Stelle der Mailadresse im Feld \"Von\". " + h + "Diese sinnvolle Feld ist optional." },
        { f->EditSmtpServer, "SMTP Server: ", "Ein SMTP Server bearbeitet ausgehende Mails." + h + "Wenn Sie die Adresse Ihres SMTP Servers nicht wissen werfen Sie bitte einen Blick in die Einstellungen Ihres Mailprogramms oder kontaktieren Ihren Provider." },
        { f->RadioButtonHtmlMail, "HTML Mail:", "Wählen Sie diese Option um HTML Mails zu versenden." + h + "HTML Mails bieten zahlreiche Möglickeiten der Gestaltung, können allerdings Probleme mit z.B. Spamfiltern haben." },
        { f->CheckBoxSignature, "Signatur anhängen", "Ist diese Option gewählt, wird jeder von Ihnen gesendeten Mail die untenstehende Signatur angehangen." },
        { f->SpinEditScheduledMails, "Zeitversetzter Versand:", sched },
        { f->SpinEditScheduledMinutes, "Zeitversetzter Versand:", sched },
        { f->ComboBoxCharset, "Charset:", "By default charset is set to \"us-ascii\" which is fine for most emails." + h + "Nur für erfahrene Benutzer." },
    };
    f->RadioButtonPlainTextMail->setChecked(true); // signature and charset take the focus only then
    f->RadioButtonScheduled->setChecked(true);
    f->show();
    // The window is made active so that setFocus delivers focus-in events, which is what makes the
    // help text change.
    QApplication::setActiveWindow(f.get());
    for (const Case& c : cases) {
        // A stale text is put in the connection-test label before each focus change; showing a
        // help text must clear it.
        f->LabelTestConnection->setText("alt");
        c.w->setFocus();
        // Lets the focus-in event reach the form before the texts are read.
        QApplication::processEvents();
        EXPECT_EQ(f->ConfigurationHeaderText(), c.header);
        EXPECT_EQ(f->ConfigurationDescriptionText(), c.text);
        EXPECT_EQ(f->LabelConfigurationDescription->text(), QString(c.text).replace('\r', '\n'));
        EXPECT_EQ(f->LabelTestConnection->text(), "");
    }
    // ShowConfigurationHelp can be called directly and returns whether the widget has a help text.
    EXPECT_TRUE(f->ShowConfigurationHelp(f->EditFrom));
    EXPECT_TRUE(f->ConfigurationDescriptionText().endsWith("(z.B.: info@beispiel.de)"));
    // Every child of the sender page is tried; 19 of them have help, and the user selection box
    // has none.
    int withHelp = 0;
    for (QWidget* w : f->TabSender->findChildren<QWidget*>())
        withHelp += f->ShowConfigurationHelp(w) ? 1 : 0;
    EXPECT_EQ(withHelp, 19) << "seventeen handlers, two of them shared by two controls";
    EXPECT_FALSE(f->ShowConfigurationHelp(f->ComboBoxUserSelect));
    f->close();
}

TEST_F(MainFormTest, ShiftAltEInTheServerFieldRaisesTheTestException)
{
    auto f = Make();
    QStringList raised;
    // The form's own exception handler is replaced here, so the raised exception is caught by this
    // lambda and not by the site's hook.
    f->OnApplicationException = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            raised << QString::fromUtf8(ex.what());
        }
    };
    f->show();
    QApplication::setActiveWindow(f.get());
    f->EditSmtpServer->setFocus();
    // Alt+E and Ctrl+Shift+E do nothing; only Shift+Alt+E in the server field raises the test
    // exception.
    QTest::keyClick(f->EditSmtpServer, Qt::Key_E, Qt::AltModifier);
    QTest::keyClick(f->EditSmtpServer, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(raised.isEmpty());
    QTest::keyClick(f->EditSmtpServer, Qt::Key_E, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(raised, QStringList({ "Exception Log Check" }));
    f->close();
}

TEST_F(MainFormTest, StatusBarFollowsTheWindowWidth)
{
    auto f = Make();
    f->show();
    // At a width of 600 pixels the first panel is 450 wide and the import progress bar sits at x
    // 290, with three panels in all.
    f->StatusBar1->resize(600, f->StatusBar1->height());
    EXPECT_EQ(f->StatusBar1->Panels()[0]->Width(), 450);
    EXPECT_EQ(f->ProgressBarImport->x(), 290);
    EXPECT_EQ(f->StatusBar1->Panels().Count(), 3);
    EXPECT_EQ(f->StatusBar1->Panels()[0]->Text(), "   ");
}

TEST_F(MainFormTest, TypedThreadsAreClampedWhileEditing)
{
    auto f = Make();
    f->show();
    QApplication::setActiveWindow(f.get());
    f->SpinEditThreads->setFocus();
    f->SpinEditThreads->selectAll();
    // Typing "100" into the threads field clamps it to 64 at once, while the field still has the
    // focus.
    QTest::keyClicks(f->SpinEditThreads, "100");
    EXPECT_TRUE(f->SpinEditThreads->hasFocus());
    EXPECT_EQ(f->SpinEditThreads->Value(), 64);
    f->close();
}

TEST_F(MainFormTest, HelpMenuAndAboutBox)
{
    auto f = Make();
    const QStringList items = [&] {
        QStringList l;
        for (QAction* a : f->PopupMenuAbout->actions())
            l << a->text();
        return l;
    }();
    EXPECT_EQ(items, QStringList({ "Hilfe", "FAQ", "Über" }));
    // The third entry opens the About box, which is made on its first use.
    f->PopupMenuAbout->actions()[2]->trigger();
    ASSERT_NE(f->AboutBox, nullptr);
    EXPECT_TRUE(f->AboutBox->isVisible());
    f->AboutBox->close();
    // Made on first show, then the same box again.
    TAboutBox* box = f->AboutBox;
    // A second trigger shows the same box object again instead of making a new one.
    f->PopupMenuAbout->actions()[2]->trigger();
    EXPECT_EQ(f->AboutBox, box);
    EXPECT_TRUE(box->isVisible());
    box->close();
}

TEST_F(MainFormTest, ScreenshotOfEveryPage)
{
    auto f = Make();
    f->resize(900, 600);
    f->show();
    QTest::qWait(50);
    QToolButton* steps[] = { f->SpeedButtonSender, f->SpeedButtonRecipients, f->SpeedButtonContent, f->SpeedButtonPreview,
                             f->SpeedButtonSendMail };
    // The pictures land in the test's working folder (the build tree) unless a folder is named.
    const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR", QDir::currentPath() + QStringLiteral("/screenshots"));
    QDir().mkpath(out);
    int n = 0;
    for (QToolButton* b : steps) {
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
        const QImage shot = f->grab().toImage();
        shot.save(QStringLiteral("%1/page%2.png").arg(out).arg(++n));
        // Every third pixel in both directions is sampled; more than 8 distinct colours counts as
        // a drawn page rather than a blank one.
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 3)
            for (int x = 0; x < shot.width(); x += 3)
                colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 8) << "page " << n << " looks blank";
    }
    // Back on the sender page the From field and the help label are visible again after the other
    // pages were shown.
    QTest::mouseClick(f->SpeedButtonSender, Qt::LeftButton);
    EXPECT_TRUE(f->EditFrom->isVisible());
    EXPECT_TRUE(f->LabelConfigurationDescription->isVisible());
    f->close();
}

TEST_F(MainFormTest, ClosingQuestionsForAChangedProfile)
{
    auto f = Make();
    f->show();
    f->EditName->setText("Geändert"); // no From address: the profile cannot be saved
    answer = QMessageBox::Cancel;
    // Cancel keeps the window open, and nothing is written, not even the window placement.
    EXPECT_FALSE(f->close());
    EXPECT_EQ(questions, std::vector<QString>({ "Aktuellen Benutzer speichern?" }));
    EXPECT_FALSE(settings::TRegIniFile(kMainFormKey).ValueExists("", "WindowPos")) << "Cancel writes nothing";
    answer = QMessageBox::Yes;
    // Yes tries to save a profile without a From address, fails, and shows a second message; the
    // list then holds the question from the first close, the question from this one, and the error
    // text.
    EXPECT_FALSE(f->close()) << "a profile that could not be saved keeps the window open";
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[2], "Der Benutzer kann nicht gespeichert werden: Bitte geben Sie im Feld \"Von\" eine E-Mail Adresse an.");
    // No discards the profile, so the window closes and writes its placement, no users, and -1 for
    // the current list.
    answer = QMessageBox::No;
    EXPECT_TRUE(f->close());
    settings::TRegIniFile s(kMainFormKey);
    EXPECT_TRUE(s.ValueExists("", "WindowPos"));
    EXPECT_TRUE(s.ReadSubKeys("Users").isEmpty());
    EXPECT_EQ(s.ReadString("allUser", "curListID", "x"), "-1");
    // The settings file must be readable and writable by its owner only, with no group or other
    // permission bits set.
    EXPECT_EQ(QFileInfo(s.FileName()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions()) << "the file holds passwords";
}

TEST_F(MainFormTest, ANewProfileClearsTextsAndChecksButKeepsSpinValues)
{
    auto f = Make();
    f->RadioButtonPlainTextMail->setChecked(true);
    f->EditFrom->setText("a@b.de");
    f->EditPassword->setText("geheim");
    f->CheckBoxAuthentication->setChecked(true);
    f->CheckBoxSignature->setChecked(true);
    f->MemoSignature->setPlainText("Gruß");
    f->SpinEditThreads->SetValue(12);
    f->SpeedButtonSaveUserClick();
    // A new profile clears the text fields and checkboxes but keeps the signature memo text and
    // the spin values.
    f->SpeedButtonCreateUserClick();
    EXPECT_EQ(f->ComboBoxUserSelect->currentIndex(), -1);
    EXPECT_EQ(f->EditFrom->text(), "");
    EXPECT_EQ(f->EditPassword->text(), "");
    EXPECT_FALSE(f->CheckBoxAuthentication->isChecked());
    // Unchecking authentication also disables the password field.
    EXPECT_FALSE(f->EditPassword->isEnabled()) << "unchecking switches the credentials off";
    EXPECT_FALSE(f->CheckBoxSignature->isChecked());
    EXPECT_EQ(f->MemoSignature->toPlainText(), "Gruß");
    EXPECT_EQ(f->SpinEditThreads->Value(), 12);
    EXPECT_TRUE(f->ProfileModified());
}

TEST_F(MainFormTest, ASetUpErrorIsReportedAndTheWindowStillOpens)
{
    {
        settings::TRegIniFile s(kMainFormKey);
        // Binary data where the profile's name is read as a string makes the form's set-up fail at
        // that step.
        s.WriteBinaryData("Users\\a@b.de", "Name", QByteArray("\x01\x02"));
    }
    auto f = Make();
    // Exactly one error is reported through the site, and the form is still made and can be shown.
    ASSERT_EQ(errors.size(), 1);
    f->show();
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(f->Connection().Connected()) << "the steps before the failing one ran";
}

TEST_F(MainFormTest, HelpMenuRoutesToTheHelpFile)
{
    auto f = Make();
    // The fake backend reports the help library as loaded and records each call as "command file"
    // instead of opening a window.
    struct Fake : THtmlHelpBackend {
        QStringList* seen;
        explicit Fake(QStringList* s) : seen(s) {}
        bool LoadHHCtrl() override { return true; }
        bool HHCtrlLoaded() const override { return true; }
        void UnloadHHCtrl() override {}
        QWidget* HtmlHelp(QWidget*, const QString& file, unsigned command, const THelpData&) override
        {
            *seen << QString("%1 %2").arg(command).arg(file);
            return nullptr;
        }
    };
    QStringList seen;
    SetHelpBackend(std::make_unique<Fake>(&seen));
    f->PopupMenuAbout->actions()[0]->trigger();
    f->PopupMenuAbout->actions()[1]->trigger();
    // The backend is reset before seen goes out of scope, so the fake does not outlive the list it
    // writes to.
    SetHelpBackend(nullptr);
    const QString chm = dir.file("Quillory.chm");
    // Help shows the table of contents of Quillory.chm in the program folder; FAQ shows the
    // faq.htm topic inside it.
    EXPECT_EQ(seen, QStringList({ QString("%1 %2").arg(HH_DISPLAY_TOC).arg(chm), QString("%1 %2::/faq.htm").arg(HH_DISPLAY_TOPIC).arg(chm) }));
}

// True when the web engine's libraries are mapped into this process.
static bool WebEngineMapped()
{
    // Reads the process's memory map, a Linux file; the EXPECT makes a failed open visible instead
    // of silently returning false.
    QFile maps(QStringLiteral("/proc/self/maps"));
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    return maps.readAll().contains("libQt6WebEngineCore");
}

TEST_F(MainFormTest, StartReadsTheSettingsOnceAndLeavesTheWebEngineForLater)
{
    // Whether the engine is mapped is a fact of the whole process.
    QLY_NEEDS_FRESH_PROCESS();
    // Settings of an earlier run, written by another process (beside the file, renamed over it).
    QString file;
    QByteArray earlier;
    {
        settings::TRegIniFile s(kMainFormKey);
        s.WriteString("allUser", "html", "1");
        s.WriteString("Users\\info@x.de", "EditFrom", "info@x.de");
        s.WriteInteger("allUser", "curUser", 0);
        file = s.FileName();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        earlier = f.readAll();
    }
    {
        QFile f(file + ".new");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(file + ".new", file));

    // The counter of file reads is taken before the form is made, so only reads during start-up
    // and the first show are counted.
    const int before = settings::TRegIniFile::FileReads();
    auto f = Make();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    QApplication::processEvents();
    EXPECT_EQ(settings::TRegIniFile::FileReads() - before, 1) << "each settings file is read once per start";
    EXPECT_EQ(f->ComboBoxUserSelect->currentText(), "info@x.de");
    EXPECT_TRUE(f->RadioButtonHtmlMail->isChecked());
    EXPECT_FALSE(f->ORVHTMLEditor1->BrowserCreated()) << "the window comes up without the web engine";
    EXPECT_EQ(f->WebBrowserP, nullptr) << "the preview's parts come when its page is first shown";
    EXPECT_FALSE(WebEngineMapped()) << "the engine's libraries come with its module, on first need";

    // The HTML editor's view comes with the content page, holding the document set before.
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    ASSERT_EQ(f->BackGroundBottom->currentWidget(), f->TabContent);
    ASSERT_TRUE(f->ORVHTMLEditor1->BrowserCreated());
    EXPECT_TRUE(WebEngineMapped());
    EXPECT_TRUE(f->ORVHTMLEditor1->Browser->isVisible());
    // The editor holds an empty HTML document; value(0) yields an empty string rather than failing
    // if no text came back.
    EXPECT_EQ(f->ORVHTMLEditor1->GetHTML().value(0).toLower(), "<html><head></head><body></body></html>");
    f->close();
}

namespace {
// The control that takes the next key, once the program's window has the activation back after a
// box that closed (qlytest::FocusWidgetOf).
QWidget* KeyTarget()
{
    // The last visible TMainForm among the top-level widgets is taken; with none, a null window is
    // passed on.
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<TMainForm*>(w))
            window = w;
    return qlytest::FocusWidgetOf(window);
}
// Moves the keyboard focus through the tab chain to a control, as Tab or Shift+Tab do.
bool TabTo(QWidget* target, bool forward)
{
    // At most 80 key presses are tried, enough to go round the tab chain; the loop stops early
    // when no widget has the focus.
    for (int i = 0; i < 80 && KeyTarget() != target; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            return false;
        QTest::keyClick(focus, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    }
    // The result compares the application's focus widget, not KeyTarget, so it also checks that
    // the window is active.
    return QApplication::focusWidget() == target;
}
bool ShiftTabTo(QWidget* target) { return TabTo(target, false); }
void PressSpace()
{
    // Space goes to the control that will get the next key, so it also works right after a box has
    // closed.
    if (QWidget* focus = KeyTarget())
        QTest::keyClick(focus, Qt::Key_Space);
    else
        ADD_FAILURE() << "no control of the program has the keyboard focus for Space (within 30 s)";
}
} // namespace

TEST_F(MainFormTest, SpaceTwiceOnSaveKeepsTheProfileAndDeleteTakesOneAtATime)
{
    auto f = Make();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    // A stored profile makes "Löschen" a live neighbour of "Speichern".
    f->EditFrom->setText("c@d.de");
    // Saving a profile enables Delete, which puts it next to Save in the tab chain.
    f->SpeedButtonSaveUserClick();
    ASSERT_TRUE(f->SpeedButtonDeleteUser->isEnabled());

    f->SpeedButtonCreateUserClick();
    QTest::keyClicks(f->EditFrom, "a@b.de");
    // A click on the name field makes it the field last edited, which is where Save sends the
    // focus back.
    QTest::mouseClick(f->EditName, Qt::LeftButton);
    QTest::keyClicks(f->EditName, "Anna");
    ASSERT_TRUE(ShiftTabTo(f->SpeedButtonSaveUser));
    PressSpace();
    EXPECT_EQ(QApplication::focusWidget(), f->EditName) << "back to the field last edited";
    // The second Space lands in the name field, so the field reads "Anna " while the stored name
    // stays "Anna".
    PressSpace();
    EXPECT_EQ(settings::TRegIniFile(kMainFormKey).ReadSubKeys("Users"), QStringList({ "a@b.de", "c@d.de" }));
    EXPECT_EQ(settings::TRegIniFile(kMainFormKey).ReadString("Users\\a@b.de", "Name", ""), "Anna");
    EXPECT_EQ(f->EditName->text(), "Anna ") << "the second Space went into the field";

    // Space held on "Löschen" removes one profile, not the next one loaded after it.
    f->SpeedButtonSaveUserClick();
    ASSERT_TRUE(ShiftTabTo(f->SpeedButtonDeleteUser));
    PressSpace();
    // After a delete the focus leaves the Delete button, so a second Space cannot delete the
    // profile loaded next.
    EXPECT_NE(QApplication::focusWidget(), f->SpeedButtonDeleteUser);
    PressSpace();
    EXPECT_EQ(settings::TRegIniFile(kMainFormKey).ReadSubKeys("Users").size(), 1);
    EXPECT_TRUE(questions.empty());
}

TEST_F(MainFormTest, StoreButtonsOfTheListAndMailPagesLeaveTheFocusOffDelete)
{
    StoreButtonsLeaveTheFocusOffDelete(false);
}

// The list's store outlasts its progress box's delay (a busy machine): the box shows and closes,
// and the keys go on to the window.
TEST_F(MainFormTest, StoreButtonsLeaveTheFocusOffDeleteAfterTheStoresProgressBox)
{
    StoreButtonsLeaveTheFocusOffDelete(true);
}

void MainFormTest::StoreButtonsLeaveTheFocusOffDelete(bool slowStore)
{
    // Atomic because the flag is read after the store, once the timer's polling has run.
    std::atomic<bool> boxShown{false};
    QTimer watch;
    // Polls every 10 ms for a visible top-level widget named ProgressDialogListWork, the list
    // store's progress box.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "ProgressDialogListWork")
                boxShown = true;
    });
    watch.start(10);
    // The hook runs when list work begins; in the slow variant it waits 1.5 seconds, long enough
    // for the progress box to appear.
    recipients::WorkBeginsForTests = [slowStore] {
        if (slowStore)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    // The destructor clears the hook even when an ASSERT returns from the function early, so later
    // tests run without the delay.
    struct Unhook {
        ~Unhook() { recipients::WorkBeginsForTests = nullptr; }
    } unhook;
    auto f = Make();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    // The list page: a name typed for the unsaved list, stored by Space.
    QTest::mouseClick(f->SpeedButtonRecipients, Qt::LeftButton);
    f->ComboBoxFavorites->setFocus();
    // A name typed into the favourites box enables the button that stores the unsaved list under
    // it.
    QTest::keyClicks(f->ComboBoxFavorites, "Kunden");
    ASSERT_TRUE(f->SpeedButtonSaveFavorite->isEnabled());
    ASSERT_TRUE(TabTo(f->SpeedButtonSaveFavorite, true));
    PressSpace();
    // After the store its button is disabled, and the focus must land on neither Delete nor
    // SpeedButton1.
    EXPECT_FALSE(f->SpeedButtonSaveFavorite->isEnabled());
    // Where the focus is once the window has the keys again (with no window active, the
    // application has no focus widget, and a check of it would pass without looking).
    QWidget* afterStore = KeyTarget();
    ASSERT_NE(afterStore, nullptr) << "no control of the program has the keyboard focus after the store";
    EXPECT_NE(afterStore, f->SpeedButtonDeleteFavorite);
    EXPECT_NE(afterStore, f->SpeedButton1) << "the focus is on " << afterStore->objectName().toStdString();

    // The mail page: a stored mail's changes stored by Space.
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    // Plain-text mode shows the memo, so the body can be typed into it.
    f->RadioButtonPlainTextMail->setChecked(true);
    f->ComboBoxSubject->setFocus();
    QTest::keyClicks(f->ComboBoxSubject, "Einladung");
    f->MemoMailBody->setFocus();
    QTest::keyClicks(f->MemoMailBody, "Hallo");
    ASSERT_TRUE(f->SpeedButtonSaveMailToDB->isEnabled());
    ASSERT_TRUE(ShiftTabTo(f->SpeedButtonSaveMailToDB));
    PressSpace();
    EXPECT_FALSE(f->SpeedButtonSaveMailToDB->isEnabled());
    // The store disables its button and must not move the focus onto the button that removes the
    // mail; the second Space then leaves the stored mail in place.
    EXPECT_NE(KeyTarget(), f->SpeedButtonRemoveMailFromSubject);
    PressSpace();
    EXPECT_EQ(f->ComboBoxSubject->count(), 1) << "the stored mail is still there";
    EXPECT_TRUE(questions.empty());
    // Only the slow variant requires the progress box to have shown.
    if (slowStore) {
        EXPECT_TRUE(boxShown) << "the store's progress box did not show";
    }
}

TEST_F(MainFormTest, ArrowKeysOnTheStepBarFocusTheListGrid)
{
    auto f = Make();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    f->SpeedButtonSender->setFocus(Qt::TabFocusReason);
    // The Right arrow moves from Sender to the Recipients step and shows its page.
    QTest::keyClick(f->SpeedButtonSender, Qt::Key_Right);
    EXPECT_TRUE(f->SpeedButtonRecipients->isChecked());
    EXPECT_EQ(f->BackGroundBottom->currentWidget(), f->TabRecipients);
    QApplication::processEvents();
    QWidget* grid = f->Grid();
    QWidget* focus = QApplication::focusWidget();
    // After events are processed the focus is on the grid or one of its children.
    EXPECT_TRUE(focus == grid || grid->isAncestorOf(focus)) << (focus ? focus->objectName().toStdString() : "no focus");
}

// The list page's "Öffnen" shows the real file dialog: first in the documents folder (not the
// program's working folder), then in the folder of the file chosen last.
TEST_F(MainFormTest, FileDialogsStartInTheDocumentsFolderThenWhereTheLastFileWas)
{
    auto f = Make();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    QTest::mouseClick(f->SpeedButtonRecipients, Qt::LeftButton);
    const QString home = QDir::homePath();
    // Both folders are made under the home folder, and a CSV with a header row and one data row is
    // written into Listen.
    ASSERT_TRUE(QDir(home).mkpath("Documents") && QDir(home).mkpath("Listen"));
    const QString list = home + "/Listen/kunden.csv";
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Status;Email;Last Name;First Name\r\n0;a@x.de;A;B\r\n");
    }
    // Answers the next file dialog that shows: notes its folder, then picks `pick` or cancels.
    const auto answerDialog = [](QString& folder, const QString& pick) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, &folder, pick] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                poll->stop();
                poll->deleteLater();
                // The dialog's start folder is recorded before it is answered, which is what the
                // test checks.
                folder = dialog->directory().absolutePath();
                if (pick.isEmpty()) {
                    dialog->reject();
                } else {
                    // typed into the name field and Return, as the user does
                    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    if (!name) {
                        ADD_FAILURE() << "the file dialog has no name field";
                        dialog->reject();
                        return;
                    }
                    name->setFocus();
                    name->setText(pick);
                    QTest::keyClick(name, Qt::Key_Return);
                }
                return;
            }
        });
        poll->start(50);
    };
    QString first, second, third;
    answerDialog(first, QString());
    QTest::mouseClick(f->SpeedButtonLoadrecipients, Qt::LeftButton);
    // The first dialog starts in Documents; after kunden.csv is chosen the grid holds its one row,
    // and the next dialog starts in Listen.
    EXPECT_EQ(first, home + "/Documents");
    answerDialog(second, list);
    QTest::mouseClick(f->SpeedButtonLoadrecipients, Qt::LeftButton);
    EXPECT_EQ(f->Grid()->RowCount(), 1) << "the chosen list was loaded";
    answerDialog(third, QString());
    QTest::mouseClick(f->SpeedButtonLoadrecipients, Qt::LeftButton);
    EXPECT_EQ(third, home + "/Listen");
}
