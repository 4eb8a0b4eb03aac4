/*
 * Tests the content page, the part of the program where a mail is edited, stored in the database,
 * deleted, exported, loaded and given attachments. The Content fixture builds the page's controls
 * in a window of their own over a new database, and it swaps the page's message boxes, exception
 * handler and file dialogs for hooks that record what they get and give back set answers. Each
 * test drives the page through its click handlers or through real Qt key, mouse and drag events.
 * It then checks the widgets, the database rows and the files written. DropOnBody adds drops as a
 * file manager sends them, and one test apart checks the private folder chosen for the temporary
 * body file.
 */
#include "TestUtil.h"

#include "app/ContentPage.h"
#include "controls/FileDropTarget.h"
#include "controls/shell/OrvFileList.h"
#include "htmleditor/ORVHTMLEditor.h"
#include "platform/db/Connection.h"
#include "recipients/Schema.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What the content page tests read of the editor's source memo (SourceMemoAccess.cpp).
namespace contenttest {
// The test reads a negative x as "text not found" and then prints the memo's text.
QPoint SourcePointBehind(QWidget* memo, const QString& text);
QWidget* SourceViewport(QWidget* memo);
QString SourceText(QWidget* memo);
}  // namespace contenttest

using app::TContentPage;

namespace {

// ASSERT_TRUE only returns from this helper and not from the calling test. A file that fails to
// open is reported, and the test goes on without it. The write itself is not checked, and the file
// closes when f goes out of scope.
void WriteFile(const QString& name, const QByteArray& data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The open is not checked: a file that is missing or can't be read gives an empty string, which
// the calling EXPECT then shows as a mismatch.
QString ReadFile(const QString& name)
{
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// One message box the page asked for, as the fixture's MessageBox hook records it. The buttons
// offered are not kept.
struct Box {
    QMessageBox::Icon icon;
    QString caption, text;
};

// The content page's controls in a window of their own, over a fresh database.
struct Content : ::testing::Test {
    // Holds the database file and the page's temporary body file, and everything in it is removed
    // after each test.
    qlytest::TempDir dir;
    db::Connection conn;
    QWidget window;
    app::TContentPageControls ctl;
    // Declared after ctl and conn, so it is destroyed before them. The page goes first, before the
    // widgets it points at and the connection it uses, and the folder is removed last of all.
    std::unique_ptr<TContentPage> page;
    QList<Box> boxes;
    // What every recorded box returns. Tests set Cancel to refuse a question and Ok to accept it.
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    // The what() texts of the exceptions the page hands to OnApplicationException in place of
    // showing an error.
    QStringList exceptions;

    // Parents the button to the window and adds it to the window's layout, so it can only be
    // called once SetUp has made that layout.
    QToolButton* Button(const char* name)
    {
        auto* b = new QToolButton(&window);
        b->setObjectName(QLatin1String(name));
        window.layout()->addWidget(b);
        return b;
    }
    // The order counts here. The schema must exist before the page is built over the connection,
    // the editor's window is created before the page gets it, and the hooks are in place before
    // FillSubjectList, so that anything it reports is recorded and never shown.
    void SetUp() override
    {
        // The temporary folder is new, so this always creates an empty database file.
        conn.Open(dir.file("qly.db"), db::OpenMode::CreateIfMissing);
        recipients::UpgradeSchema(conn, {});
        auto* v = new QVBoxLayout(&window);
        ctl.ComboBoxSubject = new QComboBox(&window);
        ctl.ComboBoxSubject->setEditable(true);
        v->addWidget(ctl.ComboBoxSubject);
        ctl.SpeedButtonNewMailForSubject = Button("SpeedButtonNewMailForSubject");
        ctl.SpeedButtonSaveMailToDB = Button("SpeedButtonSaveMailToDB");
        ctl.SpeedButtonRemoveMailFromSubject = Button("SpeedButtonRemoveMailFromSubject");
        ctl.SpeedButtonInsertField = Button("SpeedButtonInsertField");
        ctl.MemoMailBody = new QPlainTextEdit(&window);
        v->addWidget(ctl.MemoMailBody);
        ctl.ORVHTMLEditor1 = new TORVHTMLEditor(&window);
        // The editor starts hidden and the memo visible, so each test begins in plain mode.
        // SetHtmlMode swaps the two, and page->HtmlMode() follows that swap, as
        // SwitchingModesKeepsEachEditorsContent shows.
        ctl.ORVHTMLEditor1->ShowSourceCode = true;
        ctl.ORVHTMLEditor1->setVisible(false);
        v->addWidget(ctl.ORVHTMLEditor1);
        ctl.SpeedButtonAttachment = Button("SpeedButtonAttachment");
        ctl.SpeedButtonRemoveAttachment = Button("SpeedButtonRemoveAttachment");
        ctl.OrvFileListAttachments = new TOrvFileList(&window);
        v->addWidget(ctl.OrvFileListAttachments);
        ctl.SpeedButtonLoadMail = Button("SpeedButtonLoadMail");
        ctl.SpeedButtonPasteMail = Button("SpeedButtonPasteMail");
        ctl.SpeedButtonSaveMail = Button("SpeedButtonSaveMail");
        ctl.ORVHTMLEditor1->CreateWnd();
        page = std::make_unique<TContentPage>(ctl, conn);
        // Keeps the temporary body file inside the test folder. TheFirstFileDecides reads it back
        // after a drop.
        page->TempFileName = dir.file("cur_qly.html");
        // Records the box instead of showing it, so no modal dialog blocks the test, and gives
        // back the set answer whichever buttons were asked for.
        page->MessageBox = [this](QMessageBox::Icon icon, const QString& caption, const QString& text, QMessageBox::StandardButtons) {
            boxes << Box{icon, caption, text};
            return answer;
        };
        // Rethrows only to reach the exception's what() text.
        page->OnApplicationException = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                exceptions << QString::fromUtf8(x.what());
            }
        };
        page->FillSubjectList(-1);
        window.resize(800, 700);
        window.show();
        // Tests that use focus and key events need the window on screen. If it is never exposed,
        // the ASSERT stops the test here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Only changes visibility; the text in each editor stays as it is.
    void SetHtmlMode(bool html)
    {
        ctl.MemoMailBody->setVisible(!html);
        ctl.ORVHTMLEditor1->setVisible(html);
    }
    // The tests read the save button's enabled state as the page's "unsaved changes" flag.
    bool SaveEnabled() const { return ctl.SpeedButtonSaveMailToDB->isEnabled(); }
    // The combo's items in order. The page lists the newest mail first.
    QStringList Subjects() const
    {
        QStringList s;
        for (int i = 0; i < ctl.ComboBoxSubject->count(); ++i)
            s << ctl.ComboBoxSubject->itemText(i);
        return s;
    }
    // ClearMail runs first so the text and attachments of the mail shown before don't carry over.
    // The body always goes into the plain memo.
    void Store(const QString& subject, const QString& body, const QStringList& attachments = {})
    {
        page->ClearMail();
        ctl.ComboBoxSubject->setEditText(subject);
        ctl.MemoMailBody->setPlainText(body);
        for (const QString& a : attachments)
            ctl.OrvFileListAttachments->AddFile(a);
        page->SpeedButtonSaveMailToDBClick();
    }
    // The Path rows stored for one mail, in the order they were inserted (ascending ID).
    QStringList StoredAttachments(qint64 id)
    {
        QStringList out;
        for (const QVariantList& r : conn.Select("SELECT Path FROM Attachments WHERE QlyMails_ID = ? ORDER BY ID", {id}))
            out << r.value(0).toString();
        return out;
    }
};

// "ab" has two characters and is refused with an Information box. No row is written, and the page
// still counts as unsaved. "abc", exactly three, is accepted.
TEST_F(Content, StoringNeedsThreeCharactersAndSelectsTheNewMail)
{
    Store(QStringLiteral("ab"), QStringLiteral("Text"));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Die Betreffzeile muss mindestens 3 Zeichen lang sein."));
    EXPECT_EQ(conn.Scalar("SELECT COUNT(*) FROM QlyMails").toInt(), 0);
    EXPECT_TRUE(SaveEnabled()); // still unsaved

    WriteFile(dir.file("anhang.pdf"), "%PDF");
    Store(QStringLiteral("abc"), QStringLiteral("Erste Mail"));
    Store(QStringLiteral("Zweite"), QStringLiteral("Zweite Mail"), {dir.file("anhang.pdf")});
    // "Zweite" was stored last, so it comes first, and it is the one selected.
    EXPECT_EQ(Subjects(), QStringList({"Zweite", "abc"})); // newest first
    EXPECT_EQ(ctl.ComboBoxSubject->currentIndex(), 0);
    EXPECT_FALSE(SaveEnabled());
    EXPECT_TRUE(ctl.SpeedButtonRemoveMailFromSubject->isEnabled());
    EXPECT_EQ(StoredAttachments(page->SelectedMailId()), QStringList({dir.file("anhang.pdf")}));
    EXPECT_EQ(ctl.OrvFileListAttachments->Count(), 1);
}

// The trigger writes a second row straight after ours, so that row gets the higher ID. The page
// must keep the ID from its own insert, not the newest ID in the table. The WHEN clause stops the
// trigger from firing again on its own insert.
TEST_F(Content, ANewMailKeepsTheIdItsInsertMade)
{
    // Another workstation stores a mail while ours is inserted: it gets the higher ID.
    conn.Execute("CREATE TRIGGER other AFTER INSERT ON QlyMails WHEN NEW.Subject <> 'Fremd' "
                 "BEGIN INSERT INTO QlyMails (Subject, Body) VALUES ('Fremd', 'x'); END");
    WriteFile(dir.file("a.txt"), "a");
    Store(QStringLiteral("Unsere Mail"), QStringLiteral("Hallo"), {dir.file("a.txt")});
    EXPECT_EQ(Subjects(), QStringList({"Fremd", "Unsere Mail"}));
    EXPECT_EQ(ctl.ComboBoxSubject->currentText(), QStringLiteral("Unsere Mail"));
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("Hallo"));
    const qint64 ours = conn.Scalar("SELECT ID FROM QlyMails WHERE Subject = 'Unsere Mail'").toLongLong();
    const qint64 theirs = conn.Scalar("SELECT ID FROM QlyMails WHERE Subject = 'Fremd'").toLongLong();
    EXPECT_EQ(page->SelectedMailId(), ours);
    EXPECT_EQ(StoredAttachments(ours), QStringList({dir.file("a.txt")}));
    EXPECT_TRUE(StoredAttachments(theirs).isEmpty());
}

TEST_F(Content, AFailedStoreDoesNotLookSaved)
{
    // RAISE(ABORT) makes every insert fail. The error reaches the OnApplicationException hook, and
    // the page must not mark the mail as saved.
    conn.Execute("CREATE TRIGGER refuse BEFORE INSERT ON QlyMails BEGIN SELECT RAISE(ABORT, 'voll'); END");
    Store(QStringLiteral("Betreff"), QStringLiteral("Text"));
    EXPECT_EQ(exceptions.size(), 1);
    EXPECT_TRUE(SaveEnabled());
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("Text"));
}

// The quotes and the line break must come back unchanged after a store and a load. An attachment
// file deleted while the mail is stored is left out quietly on load, and it is only reported at
// the next store.
TEST_F(Content, ApostrophesAndMissingAttachmentFiles)
{
    WriteFile(dir.file("it's.txt"), "1");
    WriteFile(dir.file("weg.txt"), "2");
    Store(QStringLiteral("Max' Mail"), QStringLiteral("It's \"quoted\"\nzweite Zeile"), {dir.file("it's.txt"), dir.file("weg.txt")});
    const qint64 id = page->SelectedMailId();
    QFile::remove(dir.file("weg.txt"));
    page->ClearMail();
    EXPECT_EQ(ctl.ComboBoxSubject->currentText(), QString());
    EXPECT_EQ(ctl.OrvFileListAttachments->Count(), 0);
    EXPECT_FALSE(SaveEnabled());

    ctl.ComboBoxSubject->setCurrentIndex(0);
    // The handler is called directly, as when the user chooses an entry in the list.
    page->ComboBoxSubjectSelect();
    EXPECT_EQ(ctl.ComboBoxSubject->currentText(), QStringLiteral("Max' Mail"));
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("It's \"quoted\"\nzweite Zeile"));
    EXPECT_EQ(page->AttachmentPaths(), QStringList({dir.file("it's.txt")})); // the missing one is left out
    EXPECT_TRUE(boxes.isEmpty());
    // Loading is not a change, even when a file is missing.
    EXPECT_FALSE(SaveEnabled());
    EXPECT_EQ(page->VanishedAttachments(), QStringList({dir.file("weg.txt")}));
    // Storing again drops the row of the missing file and says so.
    ctl.MemoMailBody->appendPlainText(QStringLiteral("mehr"));
    EXPECT_TRUE(SaveEnabled());
    page->SpeedButtonSaveMailToDBClick();
    // The row for weg.txt is gone and the mail row is updated, not copied: there is still just
    // one.
    EXPECT_EQ(StoredAttachments(id), QStringList({dir.file("it's.txt")}));
    EXPECT_EQ(conn.Scalar("SELECT COUNT(*) FROM QlyMails").toInt(), 1);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("Folgende Anhänge können nicht gespeichert werden; die Mail wurde ohne sie "
                                               "gespeichert:\n\nDie Datei „%1“ wurde nicht gefunden.")
                                 .arg(dir.file("weg.txt")));
    EXPECT_TRUE(page->VanishedAttachments().isEmpty());
}

// The list holds the paths the user chose, whatever happens to the files meanwhile: a file
// renamed, deleted, moved away with its folder or replaced by a folder stays listed under its
// path (nothing is re-pointed or dropped behind the user's back, and the mail does not count as
// changed); storing checks each path then, keeps those that are readable files and names each
// of the others with its reason.
TEST_F(Content, AttachmentsStayThePathsChosenAndStoringNamesTheGone)
{
    for (const char* sub : {"eins", "zwei", "drei"})
        QDir().mkpath(dir.file(sub));
    const QString a = dir.file("eins/a.pdf"), b = dir.file("zwei/b.pdf"), c = dir.file("drei/c.pdf"),
                  d = dir.file("eins/d.pdf"), e = dir.file("eins/e.txt");
    for (const QString& f : {a, b, c, d, e})
        WriteFile(f, "x");
    Store(QStringLiteral("Anhänge"), QStringLiteral("Text"), {a, b, c, d, e});
    const qint64 id = page->SelectedMailId();
    TOrvFileList* list = ctl.OrvFileListAttachments;
    ASSERT_EQ(list->Count(), 5);
    ASSERT_FALSE(SaveEnabled());
    // The list does not follow changes on disk. The checks after the file changes below rely on
    // that.
    EXPECT_FALSE(list->AutomaticRefresh());

    // Watched by a notifier of the test's own: once it has told of every change, a list that
    // followed its files would have been told too.
    TOrvShellChangeNotifier watch;
    watch.SetRecursive(true);
    watch.SetDirectories({dir.path()});
    int notices = 0;
    watch.OnChange = [&](TOrvShellChangeNotifier*, TNotificationEvent, const QString&, const QString&) { ++notices; };
    watch.SetEnabled(true);
    // One change of each kind, one per path. a is renamed, b goes with its folder, c's folder
    // moves to another place, d becomes a folder, and e is deleted and written again.
    ASSERT_TRUE(QFile::rename(a, dir.file("eins/a neu.pdf")));
    ASSERT_TRUE(QDir(dir.file("zwei")).removeRecursively());
    qlytest::TempDir elsewhere;
    ASSERT_TRUE(QDir().rename(dir.file("drei"), elsewhere.file("drei")));  // e.g. into the wastebasket
    ASSERT_TRUE(QFile::remove(d));
    ASSERT_TRUE(QDir().mkpath(d));
    ASSERT_TRUE(QFile::remove(e));  // deleted and written anew, as some editors save
    WriteFile(e, "neu");
    // Six notices as a lower bound that all the changes have been seen; the count is printed on
    // failure. The short wait after it gives the list a last chance to react if it were following
    // the files.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices >= 6; }, 30000)) << notices;
    QTest::qWait(100);
    EXPECT_EQ(page->AttachmentPaths(), QStringList({a, b, c, d, e}));
    EXPECT_TRUE(page->VanishedAttachments().isEmpty());
    EXPECT_FALSE(SaveEnabled()) << "nothing the user did";
    // The entry still shows the name that was chosen, not the new one.
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("a.pdf"));

    boxes.clear();
    ctl.MemoMailBody->appendPlainText(QStringLiteral("mehr"));
    page->SpeedButtonSaveMailToDBClick();
    // Only e is still a readable file, so it is the only one stored. The box names a, b and c as
    // not found and d as a folder, and says nothing of e.
    EXPECT_EQ(StoredAttachments(id), QStringList({e}));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QString::fromUtf8("Folgende Anhänge können nicht gespeichert werden; die Mail wurde ohne sie "
                                               "gespeichert:\n\nDie Datei „%1“ wurde nicht gefunden.\nDie Datei „%2“ wurde "
                                               "nicht gefunden.\nDie Datei „%3“ wurde nicht gefunden.\n„%4“ ist ein Ordner, "
                                               "keine Datei.")
                                 .arg(a, b, c, d));
    EXPECT_FALSE(SaveEnabled());
    // The rejected paths also leave the list, which is why the next store finds nothing to report.
    EXPECT_EQ(page->AttachmentPaths(), QStringList({e}));

    // Said once: the next store is silent.
    ctl.MemoMailBody->appendPlainText(QStringLiteral("mehr"));
    boxes.clear();
    page->SpeedButtonSaveMailToDBClick();
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(Content, DeletingStoredMails)
{
    Store(QStringLiteral("Alt"), QStringLiteral("1"));
    Store(QStringLiteral("Mitte"), QStringLiteral("2"));
    Store(QStringLiteral("Neu"), QStringLiteral("3"));
    // The list is newest first (Neu, Mitte, Alt), so index 1 is "Mitte".
    ctl.ComboBoxSubject->setCurrentIndex(1);
    page->ComboBoxSubjectSelect();
    answer = QMessageBox::Cancel;
    page->SpeedButtonRemoveMailFromSubjectClick();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Bestätigung"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Möchten Sie \"Mitte\" wirklich aus der Datenbank löschen?"));
    EXPECT_EQ(Subjects().size(), 3);
    answer = QMessageBox::Ok;
    page->SpeedButtonRemoveMailFromSubjectClick();
    EXPECT_EQ(Subjects(), QStringList({"Neu", "Alt"}));
    // After a deletion the next newer mail is selected. When the newest one goes, there is none,
    // and the page is emptied instead.
    EXPECT_EQ(ctl.ComboBoxSubject->currentText(), QStringLiteral("Neu")); // the next newer one
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("3"));
    page->SpeedButtonRemoveMailFromSubjectClick(); // the newest: the page is emptied
    EXPECT_EQ(Subjects(), QStringList({"Alt"}));
    EXPECT_EQ(ctl.ComboBoxSubject->currentIndex(), -1);
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QString());
    EXPECT_FALSE(ctl.SpeedButtonRemoveMailFromSubject->isEnabled());
}

// Only a page with unsaved changes asks. After Cancel the text stays, and after Ok the page is
// cleared. The third click finds nothing unsaved, so the box count stays at two.
TEST_F(Content, NewMailAsksAboutUnsavedChanges)
{
    ctl.MemoMailBody->setPlainText(QStringLiteral("ungespeichert"));
    EXPECT_TRUE(SaveEnabled());
    answer = QMessageBox::Cancel;
    page->SpeedButtonNewMailForSubjectClick();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Änderungen an der aktuellen Mail wurden noch nicht gespeichert. Trotzdem fortfahren?"));
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("ungespeichert"));
    answer = QMessageBox::Ok;
    page->SpeedButtonNewMailForSubjectClick();
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QString());
    EXPECT_FALSE(SaveEnabled());
    page->SpeedButtonNewMailForSubjectClick(); // nothing to lose: no question
    EXPECT_EQ(boxes.size(), 2);
}

TEST_F(Content, ExportAndLoadBodyFiles)
{
    ctl.ComboBoxSubject->setEditText(QStringLiteral("Brief: an/alle?"));
    ctl.MemoMailBody->setPlainText(QStringLiteral("Zeile 1\nZeile 2"));
    QString proposed, filter;
    page->AskSaveFile = [&](const QString& f, const QString&, const QString& p) {
        filter = f;
        proposed = p;
        return dir.file("brief.txt");
    };
    page->SpeedButtonSaveMailClick();
    // ':', '/' and '?' in the subject each become '_'. "Brief: an/alle?" becomes "Brief_
    // an_alle_", and the space is kept.
    EXPECT_EQ(proposed, QStringLiteral("Brief_ an_alle_"));
    EXPECT_EQ(filter, QStringLiteral("Text Dateien (*.txt)|*.txt|Alle Dateien (*.*)|*.*"));
    // Plain text is written with a final line break.
    EXPECT_EQ(ReadFile(dir.file("brief.txt")), QStringLiteral("Zeile 1\nZeile 2\n"));

    // HTML: the editor writes, and a failure is reported with the old file intact.
    SetHtmlMode(true);
    ctl.ORVHTMLEditor1->SetHTML(QStringLiteral("<p>Gruß</p>"), false);
    page->AskSaveFile = [&](const QString& f, const QString&, const QString&) {
        filter = f;
        return dir.file("brief.html");
    };
    page->SpeedButtonSaveMailClick();
    EXPECT_EQ(filter, QStringLiteral("HTML Dateien (*.html)|*.html|Alle Dateien (*.*)|*.*"));
    EXPECT_TRUE(ReadFile(dir.file("brief.html")).contains(QStringLiteral("<p>Gruß</p>"), Qt::CaseInsensitive));
    page->AskSaveFile = [&](const QString&, const QString&, const QString&) { return dir.file("fehlt/brief.html"); };
    page->SpeedButtonSaveMailClick();
    ASSERT_EQ(boxes.size(), 1);
    // The box names the file, then the folder that is missing, then the system's error text in
    // brackets.
    EXPECT_EQ(boxes[0].text, QStringLiteral("Datei kann nicht gespeichert werden: ") + dir.file("fehlt/brief.html") +
                                 QStringLiteral("\n\nDen Ordner „") + dir.file("fehlt") +
                                 QStringLiteral("“ gibt es nicht.\n\n(No such file or directory)"));

    // Loading: the subject becomes the file's name.
    SetHtmlMode(false);
    page->AskOpenFile = [&](const QString&, const QString&) { return dir.file("brief.txt"); };
    page->SpeedButtonLoadMailClick();
    // The file's name without its suffix becomes the subject, and the body keeps the final line
    // break from the export.
    EXPECT_EQ(ctl.ComboBoxSubject->currentText(), QStringLiteral("brief"));
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("Zeile 1\nZeile 2\n"));
    page->LoadMailFile(dir.file("fehlt.txt"));
    // The failed load adds a second box after the one from the failed export.
    ASSERT_EQ(boxes.size(), 2);
    // The reason follows the file.
    EXPECT_EQ(boxes[1].text, QStringLiteral("Datei kann nicht geöffnet werde:  ") + dir.file("fehlt.txt")
                                 + QStringLiteral("\n\nDie Datei „") + dir.file("fehlt.txt")
                                 + QStringLiteral("“ wurde nicht gefunden.\n\n(No such file or directory)"));
}

TEST_F(Content, PasteAddsToTheBody)
{
    ctl.MemoMailBody->setPlainText(QStringLiteral("Anfang"));
    QApplication::clipboard()->setText(QStringLiteral("eingefügt"));
    // The body is set again after FillSubjectList so that the paste starts from a known text.
    page->FillSubjectList(-1);
    ctl.MemoMailBody->setPlainText(QStringLiteral("Anfang"));
    page->SpeedButtonPasteMailClick();
    // The pasted text goes on a new line after the existing body, and that counts as a change.
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("Anfang\neingefügt"));
    EXPECT_TRUE(SaveEnabled());

    SetHtmlMode(true);
    ctl.ORVHTMLEditor1->SetHTML(QStringLiteral("<p>Anfang</p>"), false);
    QApplication::clipboard()->setText(QStringLiteral("<p>mehr</p>"));
    page->SpeedButtonPasteMailClick();
    // In HTML mode the clipboard text is taken as markup and added after the existing paragraph.
    EXPECT_TRUE(page->Html().contains(QStringLiteral("<p>Anfang</p><p>mehr</p>"), Qt::CaseInsensitive));
}

TEST_F(Content, PlaceholderMenuAndInsertion)
{
    page->FieldNames = [] {
        return QStringList({"_ID", "Status", "Email", "Last Name", "First Name", "Firma_Nr", "Firma & Co", "status"});
    };
    page->FillFieldMenu();
    QStringList offered;
    for (QAction* a : page->PopupMenuFieldWizard->actions())
        offered << a->data().toString();
    // Of the eight names, "_ID", "Status" and "Firma_Nr" are not offered, while the lower-case
    // "status" is. Order and the '&' are kept.
    EXPECT_EQ(offered, QStringList({"Email", "Last Name", "First Name", "Firma & Co", "status"}));

    ctl.MemoMailBody->setPlainText(QStringLiteral("Hallo !"));
    QTextCursor cur = ctl.MemoMailBody->textCursor();
    // Position 6 in "Hallo !" is between the space and the '!'. Action 2, "First Name", therefore
    // gives "Hallo %First Name%!".
    cur.setPosition(6);
    ctl.MemoMailBody->setTextCursor(cur);
    ctl.MemoMailBody->setFocus();
    page->PopupMenuFieldWizard->actions()[2]->trigger();
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("Hallo %First Name%!"));

    ctl.ComboBoxSubject->setEditText(QStringLiteral("Für "));
    // The field goes into the control with the focus. Here that is the subject's line edit, with
    // its caret at the end.
    ctl.ComboBoxSubject->lineEdit()->setFocus();
    QApplication::processEvents();
    page->PopUpFieldsClick(QStringLiteral("Email"));
    EXPECT_EQ(ctl.ComboBoxSubject->currentText(), QStringLiteral("Für %Email%"));

    // HTML: as text at the caret (the end of the body without one).
    SetHtmlMode(true);
    ctl.ORVHTMLEditor1->SetHTML(QStringLiteral("<p>Hallo</p>"), false);
    ctl.ORVHTMLEditor1->BrowserWidget()->setFocus();
    QApplication::processEvents();
    page->PopUpFieldsClick(QStringLiteral("Firma & Co"));
    // In HTML mode the field goes in as text, so the '&' is stored as "&amp;".
    EXPECT_TRUE(page->Html().contains(QStringLiteral("%Firma &amp; Co%")));
    EXPECT_TRUE(SaveEnabled());
}

// Keys as the window system delivers them: to whichever widget of the window has the focus.
void TypeIntoWindow(QWidget& window, const QString& text)
{
    for (QChar c : text)
        QTest::keyClick(window.windowHandle(), c.toLatin1());
    QApplication::processEvents();
}

// The source view as the user works in it: a field from "Felder" goes in at the memo's caret,
// and the keys typed next go on from there (the focus stays in the view the user writes in,
// also when a question about unsaved changes is answered with Cancel).
TEST_F(Content, TypingGoesOnInTheSourceViewAfterAFieldOrACancelledQuestion)
{
    using namespace contenttest;
    // This test checks where keys go, so the window must really be active.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Only "Email" is offered from these names, which is why the menu below must hold exactly one
    // action.
    page->FieldNames = [] { return QStringList({"_ID", "Email"}); };
    // A stored mail puts an entry in the subject list, so the click on the combo below has
    // something to open.
    Store(QStringLiteral("Gespeichert"), QStringLiteral("alt"));
    SetHtmlMode(true);
    TORVHTMLEditor* editor = ctl.ORVHTMLEditor1;
    editor->SetHTML(QStringLiteral("<p>Hallo Welt</p>"), false);
    ASSERT_TRUE(page->Html().contains(QStringLiteral("Hallo Welt")));
    QTest::mouseClick(editor->ToolButton(QStringLiteral("HTMLCode")), Qt::LeftButton);
    ASSERT_TRUE(editor->SourceViewShown());
    QWidget* memo = editor->ShownView();
    QTest::qWait(50);

    // A click right behind "Welt" in the source.
    const QPoint behind = SourcePointBehind(memo, QStringLiteral("Welt"));
    ASSERT_GE(behind.x(), 0) << SourceText(memo).toStdString();
    QTest::mouseClick(SourceViewport(memo), Qt::LeftButton, {}, behind);
    // The click must leave the focus in the source memo. The later checks compare against this
    // widget.
    ASSERT_EQ(window.focusWidget(), memo);

    // Felder > Email, chosen with the mouse.
    QTest::mouseClick(ctl.SpeedButtonInsertField, Qt::LeftButton);
    QMenu* menu = page->PopupMenuFieldWizard;
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 30000));
    ASSERT_EQ(menu->actions().size(), 1);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[0]).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 30000));
    TypeIntoWindow(window, QStringLiteral(" und mehr"));
    EXPECT_EQ(window.focusWidget(), memo);  // where the window's keys go
    // The field went in at the clicked caret behind "Welt", and the typed keys followed it there.
    EXPECT_TRUE(SourceText(memo).contains(QStringLiteral("Hallo Welt%Email% und mehr"))) << SourceText(memo).toStdString();

    // Opening the stored mails with the change unsaved asks; Cancel leaves the user writing on.
    ASSERT_TRUE(SaveEnabled());
    answer = QMessageBox::Cancel;
    // Opening the list with the change unsaved asks the question. Cancel must give the focus back
    // to the memo so that the "!" lands there.
    QTest::mouseClick(ctl.ComboBoxSubject, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Die aktuelle Mail ohne Speichern verlassen?"));
    TypeIntoWindow(window, QStringLiteral("!"));
    EXPECT_TRUE(SourceText(memo).contains(QStringLiteral("Hallo Welt%Email% und mehr!"))) << SourceText(memo).toStdString();
    // QLY_SCREENSHOT_DIR is a name given when the test is built, not the environment variable of
    // the same name.
    QDir().mkpath(QStringLiteral(QLY_SCREENSHOT_DIR));
    window.grab().save(QStringLiteral(QLY_SCREENSHOT_DIR "/content-source-field-typed.png"));

    // Back in the design view the document holds what was typed.
    QTest::mouseClick(editor->ToolButton(QStringLiteral("HTMLCode")), Qt::LeftButton);
    ASSERT_FALSE(editor->SourceViewShown());
    // Switching back to the design view takes over what was typed in the source.
    EXPECT_TRUE(page->Html().contains(QStringLiteral("Hallo Welt%Email% und mehr!"))) << page->Html().toStdString();
}

TEST_F(Content, SwitchingModesKeepsEachEditorsContent)
{
    ctl.MemoMailBody->setPlainText(QStringLiteral("Klartext"));
    ctl.ORVHTMLEditor1->SetHTML(QStringLiteral("<p>Formatiert</p>"), false);
    // Both editors keep their text; the visible one decides what HtmlMode and the body calls read.
    EXPECT_FALSE(page->HtmlMode());
    EXPECT_EQ(page->PlainBody(), QStringLiteral("Klartext"));
    SetHtmlMode(true);
    EXPECT_TRUE(page->HtmlMode());
    EXPECT_TRUE(page->Html().contains(QStringLiteral("<p>Formatiert</p>"), Qt::CaseInsensitive));
    SetHtmlMode(false);
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("Klartext"));
    SetHtmlMode(true);
    EXPECT_TRUE(page->Html().contains(QStringLiteral("<p>Formatiert</p>"), Qt::CaseInsensitive));
    // A stored HTML mail loads into the HTML editor and leaves the memo alone.
    ctl.ComboBoxSubject->setEditText(QStringLiteral("HTML-Mail"));
    page->SpeedButtonSaveMailToDBClick();
    // With the editor visible, the stored body is the HTML. The hidden memo is not changed by the
    // store.
    EXPECT_TRUE(conn.Scalar("SELECT Body FROM QlyMails").toString().contains(QStringLiteral("Formatiert")));
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("Klartext"));
}

// Adds drops as a file manager makes them, aimed at the plain memo's viewport. The events are sent
// straight to the widget, so they are handled before sendEvent returns.
struct DropOnBody : Content {
    // Drops files on the plain body as a file manager does.
    void DropFiles(const QStringList& paths, Qt::KeyboardModifiers keys = {})
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        QWidget* vp = ctl.MemoMailBody->viewport();
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, keys);
        QApplication::sendEvent(vp, &enter);
        // The ASSERT ends only DropFiles; the test then sees a drop that was never made.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, keys);
        QApplication::sendEvent(vp, &drop);
        lastAction = drop.dropAction();
    }
    Qt::DropAction lastAction = Qt::IgnoreAction;
};

TEST_F(DropOnBody, TheFirstFileDecides)
{
    WriteFile(dir.file("text.txt"), "Text aus der Datei");
    WriteFile(dir.file("bild.png"), "png");
    // text.txt comes first, so its text becomes the body and neither file is attached. The answer
    // is a copy even with Shift held down, and the temporary body file gets the text with a final
    // line break.
    DropFiles({dir.file("text.txt"), dir.file("bild.png")}, Qt::ShiftModifier);
    EXPECT_EQ(lastAction, Qt::CopyAction);
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("Text aus der Datei"));
    EXPECT_EQ(ctl.OrvFileListAttachments->Count(), 0);
    EXPECT_EQ(ReadFile(page->TempFileName), QStringLiteral("Text aus der Datei\n"));
    EXPECT_TRUE(SaveEnabled());

    // With a non-text file first, the whole drop goes to the attachments, and the body stays as it
    // is.
    DropFiles({dir.file("bild.png"), dir.file("text.txt")});
    EXPECT_EQ(page->AttachmentPaths(), QStringList({dir.file("bild.png"), dir.file("text.txt")}));
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("Text aus der Datei"));

    WriteFile(dir.file("seite.HTML"), "<p>html</p>");
    // The ".HTML" suffix, in capitals, is also loaded as text into the plain body.
    DropFiles({dir.file("seite.HTML")});
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QStringLiteral("<p>html</p>"));

    // A text drag is not taken.
    QMimeData text;
    text.setText(QStringLiteral("gezogener Text"));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, {});
    QApplication::sendEvent(ctl.MemoMailBody->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

// A file whose name is Latin-1 bytes (no UTF-8), dropped on the list or on the body or chosen in
// the file dialog (which shows it with the replacement character): refused with a German
// sentence that names it, never left out without a word; the other files of the drop are
// attached. The file exists under its bytes.
TEST_F(DropOnBody, ANameInOtherBytesThanUtf8IsRefusedWithItsName)
{
    // The name is raw Latin-1 bytes that a QString path cannot hold, so the file is made with
    // POSIX open under exactly those bytes.
    const QByteArray latin1 = QFile::encodeName(dir.path()) + "/Gr\xfc\xdf" "e an B\xe4r.txt";
    {
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "Inhalt\n", 7), 7);
        ::close(fd);
    }
    WriteFile(dir.file("gut.txt"), "gut");
    // Percent-encoding the raw bytes keeps them unchanged in the URL. QUrl::fromLocalFile would
    // start from a QString.
    const QUrl url = QUrl::fromEncoded("file://" + latin1.toPercentEncoding("/"));
    ASSERT_TRUE(url.isLocalFile());
    // How the name reads when its bytes are taken as Latin-1. This is the form the box must name
    // for a drop.
    const QString shown = dir.path() + QString::fromUtf8("/Grüße an Bär.txt");
    const QString refusal = QString::fromUtf8("Der Name der Datei „%1“ ist nicht in UTF-8 geschrieben; Quillory kann sie "
                                              "deshalb nicht lesen. Bitte geben Sie der Datei einen neuen Namen (z. B. im "
                                              "Dateimanager).");
    // Sends enter, move and drop as a real drag does. The good file comes first, so a drop on the
    // body loads it.
    auto drop = [&](QWidget* on) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dir.file("gut.txt")), url});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(on, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(on, &move);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(on, &dropped);
    };
    // on the list
    drop(ctl.OrvFileListAttachments->viewport());
    // The box may arrive only after the event loop has run, so the test waits for it instead of
    // checking straight away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 30000));
    EXPECT_EQ(page->AttachmentPaths(), QStringList({dir.file("gut.txt")}));
    EXPECT_EQ(boxes.value(0).text.toStdString(), refusal.arg(shown).toStdString());
    EXPECT_EQ(boxes.value(0).icon, QMessageBox::Warning);
    // on the plain body: the first file is a text file, the drop loads it; the other is named
    boxes.clear();
    drop(ctl.MemoMailBody->viewport());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 30000));
    EXPECT_EQ(boxes.value(0).text.toStdString(), refusal.arg(shown).toStdString());
    // in the file dialog
    boxes.clear();
    page->AskOpenFiles = [&](const QString&) { return QStringList{QFile::decodeName(latin1)}; };
    ctl.SpeedButtonAttachment->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.isEmpty(); }, 30000));
    // From the dialog the page gets the decoded name with replacement characters, and it names the
    // file in that form.
    EXPECT_EQ(boxes.value(0).text.toStdString(), refusal.arg(QFile::decodeName(latin1)).toStdString());
    EXPECT_TRUE(QFile::decodeName(latin1).contains(QChar::ReplacementCharacter));
    EXPECT_EQ(page->AttachmentPaths(), QStringList({dir.file("gut.txt")}));
}

TEST_F(Content, AttachmentList)
{
    WriteFile(dir.file("a.pdf"), "a");
    WriteFile(dir.file("b.pdf"), "b");
    page->AskOpenFiles = [&](const QString& filter) {
        EXPECT_EQ(filter, QStringLiteral("All Files (*.*)|*.*"));
        // A duplicate and a missing file are in the choice. Only a.pdf and b.pdf are listed, each
        // once, in the order chosen.
        return QStringList({dir.file("a.pdf"), dir.file("b.pdf"), dir.file("a.pdf"), dir.file("fehlt.pdf")});
    };
    ctl.SpeedButtonAttachment->click();
    EXPECT_EQ(page->AttachmentPaths(), QStringList({dir.file("a.pdf"), dir.file("b.pdf")}));
    EXPECT_TRUE(SaveEnabled());
    // Column 1 shows the folder, with a trailing '/'.
    EXPECT_EQ(ctl.OrvFileListAttachments->topLevelItem(0)->text(1), dir.path() + "/");

    page->FillSubjectList(-1);
    // The save button is turned off by hand after each step, so the checks that follow see only
    // what the removals themselves change.
    ctl.SpeedButtonSaveMailToDB->setEnabled(false);
    ctl.SpeedButtonAttachment->click();
    ctl.SpeedButtonSaveMailToDB->setEnabled(false);
    EXPECT_FALSE(ctl.SpeedButtonRemoveAttachment->isEnabled());
    ctl.OrvFileListAttachments->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(ctl.SpeedButtonRemoveAttachment->isEnabled());
    ctl.OrvFileListAttachments->setFocus();
    // The Delete key removes the selected entry, just as the remove button does, and it also
    // counts as a change.
    QTest::keyClick(ctl.OrvFileListAttachments, Qt::Key_Delete);
    EXPECT_EQ(page->AttachmentPaths(), QStringList({dir.file("b.pdf")}));
    EXPECT_TRUE(SaveEnabled());
    ctl.OrvFileListAttachments->topLevelItem(0)->setSelected(true);
    ctl.SpeedButtonRemoveAttachment->click();
    EXPECT_TRUE(page->AttachmentPaths().isEmpty());
    EXPECT_FALSE(ctl.SpeedButtonRemoveAttachment->isEnabled());
}

TEST_F(Content, SubjectKeysTrackChanges)
{
    QLineEdit* edit = ctl.ComboBoxSubject->lineEdit();
    edit->setFocus();
    EXPECT_FALSE(SaveEnabled());
    // Typed keys in the subject count as a change, just as text set in the body does.
    QTest::keyClicks(edit, QStringLiteral("Neu"));
    EXPECT_TRUE(SaveEnabled());
    EXPECT_EQ(ctl.ComboBoxSubject->currentText(), QStringLiteral("Neu"));
}

} // namespace

// The temporary body file's folder: only this user may write in it, and no link or foreign
// folder placed in its way is used.
TEST(TempBodyFolder, IsPrivateAndFollowsNoLink)
{
    qlytest::TempDir dir;
    // lstat does not follow a link, so a link is never taken for the folder. The folder must be a
    // directory owned by this user with no group or other permission bits, for example mode 0700.
    const auto isPrivate = [](const QString& path) {
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
               (st.st_mode & 077) == 0;
    };
    // A usable runtime folder: its own subfolder.
    QDir().mkpath(dir.file("run"));
    ::chmod(QFile::encodeName(dir.file("run")).constData(), 0700);
    // A runtime folder with mode 0700 is used: the private folder is made inside it, under the
    // name "quillory".
    EXPECT_EQ(app::PrivateTempFolder(QFile::encodeName(dir.file("run"))), dir.file("run/quillory"));
    EXPECT_TRUE(isPrivate(dir.file("run/quillory")));

    // Without one, or with one that others may write in, or with a link in its place: a new
    // private folder in the temporary folder, never the shared folder itself.
    const QString fallback = app::PrivateTempFolder(QByteArray());
    ASSERT_FALSE(fallback.isEmpty());
    EXPECT_TRUE(isPrivate(fallback));
    EXPECT_NE(QDir(fallback), QDir(QDir::tempPath()));
    QDir().mkpath(dir.file("open"));
    ::chmod(QFile::encodeName(dir.file("open")).constData(), 0777);
    EXPECT_EQ(app::PrivateTempFolder(QFile::encodeName(dir.file("open"))), fallback);
    QDir().mkpath(dir.file("run2"));
    ::chmod(QFile::encodeName(dir.file("run2")).constData(), 0700);
    QDir().mkpath(dir.file("elsewhere"));
    // A link placed where the private folder would go makes the page fall back. Nothing may be
    // written through the link, so "elsewhere" stays empty.
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("run2/quillory")));
    EXPECT_EQ(app::PrivateTempFolder(QFile::encodeName(dir.file("run2"))), fallback);
    EXPECT_TRUE(QDir(dir.file("elsewhere")).isEmpty());
}

// A plain mail body opened from a UTF-8 file with one Windows-1252 line and a cut last
// character: the text reads right, and one warning names the line and the cut.
TEST_F(Content, AMailBodyFileWithALineInAnotherEncodingIsReadRightAndNamed)
{
    SetHtmlMode(false);
    const QString path = dir.file("brief.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The last line is UTF-8 ("ü") up to its last character, which the file cuts short.
    f.write("Gr\xC3\xBC\xC3\x9F" "e\r\nB\xE4" "cker\r\n\xC3\xBC\xC3");
    f.close();
    page->AskOpenFile = [&](const QString&, const QString&) { return path; };
    ctl.SpeedButtonLoadMail->click();
    EXPECT_EQ(ctl.MemoMailBody->toPlainText(), QString::fromUtf8("Grüße\nBäcker\nü"));
    // Both problems are reported in a single Warning box, each naming its line.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Die Zeile 2 der Datei \"%1\" ist nicht in UTF-8 geschrieben wie der Rest der Datei; "
                                            "sie wurde als Windows-1252 gelesen.\nDie Datei \"%1\" endet mitten in einem Zeichen "
                                            "(Zeile 3): Das unvollständige letzte Zeichen wurde weggelassen.")
                                 .arg(path));
}
