// Nothing the user typed or loaded is lost when the program is ended from outside: SIGTERM and
// SIGHUP (logout, shutdown) set the unsaved mail and the unsaved list aside, and the next start
// offers them back. The real window, real input, real message boxes and file dialogs.
#include "SessionWindow.h"
#include "app/KeptAside.h"
#include "app/ProgramStart.h"
#include "PermissionChecks.h"
#include "core/UserFile.h"
#include "recipients/RecipientListStore.h"

#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>

#include <QAbstractItemView>
#include <QDate>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <csignal>
#include <sys/stat.h>

using namespace sessiontest;

namespace {

class SessionEnd : public ::testing::Test {
protected:
    qlytest::TempDir dir;
    std::unique_ptr<Clicker> clicker = std::make_unique<Clicker>();
    Window window{dir.path()};

    void TearDown() override { EXPECT_TRUE(window.errors.isEmpty()) << window.errors.join('\n').toStdString(); }

    // A list file of rows and two attachment files.
    void MakeFiles()
    {
        qlytest::writeFileBytes(dir.file("kunden.csv"), "Status;Email;Last Name;First Name;Ort;\r\n"
                                                       "0;anna@x.de;Adler;Anna;Bonn;\r\n"
                                                       "0;bert@x.de;Berg;Bert;Köln;\r\n"
                                                       "2;carl@x.de;Corn;Carl;Ulm;\r\n");
        qlytest::writeFileBytes(dir.file("Programm.pdf"), "%PDF-1.4 programm");
        qlytest::writeFileBytes(dir.file("Anfahrt.txt"), "Anfahrt");
    }
};

// SIGTERM with an unsaved HTML mail with two attachments and an unsaved list of loaded and typed
// rows; the next start offers both back, and what comes back is what was typed.
TEST_F(SessionEnd, SigtermSetsTheUnsavedWorkAsideAndTheNextStartOffersItBack)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    ASSERT_TRUE(f.RadioButtonHtmlMail->isChecked());
    window.LoadList(*clicker, dir.file("kunden.csv"));
    window.TypeIntoCell(3, 1, "Bertold");
    window.TypeSubject("Einladung 'Sommerfest'");
    window.TypeHtmlBody("Liebe Gäste");
    window.AddAttachment(*clicker, dir.file("Programm.pdf"));
    window.AddAttachment(*clicker, dir.file("Anfahrt.txt"));
    ASSERT_TRUE(f.SpeedButtonSaveMailToDB->isEnabled());
    const app::TKeptMail typed = f.ContentPage().MailToKeep();
    const QString temp = f.ListStore().TEMP;

    bool quit = false, endedAtOnce = false;
    auto signals_ = app::InstallEndSignals(f, [&] { quit = true; }, [&] { endedAtOnce = true; });
    ASSERT_TRUE(signals_);
    std::raise(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit; }, 20000));
    EXPECT_FALSE(endedAtOnce);
    EXPECT_TRUE(clicker->seen.isEmpty()) << "no question at a signal: " << clicker->seen.join('|').toStdString();
    db::Connection& conn = f.Connection();
    // The typed cell went into the table before the table was set aside; the rows as they stood.
    const QStringList keptRows = Rows(conn, "Kept_2");
    EXPECT_EQ(keptRows, QStringList({"_ID|Status|Email|Last Name|First Name|Ort", "1|0|anna@x.de|Adler|Anna|Bonn",
                                     "2|0|bert@x.de|Berg|Bertold|Köln", "3|2|carl@x.de|Corn|Carl|Ulm"}));
    EXPECT_FALSE(conn.TableExists(temp));
    EXPECT_TRUE(conn.Select("SELECT * FROM QlyMails").isEmpty()) << "not stored as the user's mail";
    EXPECT_EQ(conn.Scalar("SELECT count(*) FROM RecipientsLists").toInt(), 0) << "not stored as the user's list";
    signals_.reset();
    window.form.reset();

    // The next start.
    clicker->answers = {QMessageBox::Yes, QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 2 && !QApplication::activeModalWidget(); }, 20000))
        << clicker->seen.join('|').toStdString();
    const QString today = QDate::currentDate().toString("dd.MM.yyyy");
    EXPECT_TRUE(clicker->seen[0].startsWith("Die Mail \"Einladung 'Sommerfest'\" (mit 2 Anhängen) wurde beim Beenden von "
                                            "Quillory am " + today + " um "))
        << clicker->seen[0].toStdString();
    EXPECT_TRUE(clicker->seen[0].endsWith(" nicht gespeichert.\nMöchten Sie diese Mail jetzt wiederherstellen? Klicken Sie "
                                          "\"Nein\" um sie zu verwerfen."));
    EXPECT_TRUE(clicker->seen[1].startsWith("Die ungespeicherte Empfängerliste mit 3 Empfängern wurde beim Beenden von Quillory am " +
                                            today))
        << clicker->seen[1].toStdString();

    // The list is the unsaved list again, row for row (its _IDs too), and counts as changed.
    db::Connection& c2 = g.Connection();
    EXPECT_EQ(g.OpenListTable(), temp);
    EXPECT_EQ(Rows(c2, temp), keptRows);
    EXPECT_TRUE(g.SpeedButtonSaveFavorite->isEnabled());
    EXPECT_EQ(g.StringGridFavorites->RowCount(), 3);
    // The mail, unsaved, in its format.
    EXPECT_TRUE(g.RadioButtonHtmlMail->isChecked());
    EXPECT_TRUE(g.SpeedButtonSaveMailToDB->isEnabled());
    const app::TKeptMail back = g.ContentPage().MailToKeep();
    EXPECT_EQ(back.subject, typed.subject);
    EXPECT_EQ(back.attachments, typed.attachments);
    EXPECT_TRUE(back.body.contains("Liebe Gäste")) << back.body.toStdString();
    EXPECT_FALSE(c2.TableExists("Kept_2"));
    EXPECT_TRUE(c2.Select("SELECT * FROM KeptAside").isEmpty());

    // Stored as the user stores them: the stored tables hold what was typed.
    window.Click(g.SpeedButtonSaveMailToDB);
    const QList<QVariantList> mails = c2.Select("SELECT ID, Subject, Body FROM QlyMails");
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].value(1).toString(), typed.subject);
    EXPECT_EQ(mails[0].value(2).toString(), back.body);
    QStringList paths;
    for (const QVariantList& r : c2.Select("SELECT Path FROM Attachments WHERE QlyMails_ID = ? ORDER BY ID", {mails[0].value(0)}))
        paths << r.value(0).toString();
    EXPECT_EQ(paths, typed.attachments);
    window.Click(g.SpeedButtonRecipients);
    QLineEdit* name = g.ComboBoxFavorites->lineEdit();
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, "Gerettet");
    window.Click(g.SpeedButtonSaveFavorite);
    const QString stored = g.OpenListTable();
    ASSERT_TRUE(stored.startsWith("RL"));
    EXPECT_EQ(Rows(c2, stored), keptRows) << "the same rows and values, in the same order";
}

// "Nein" discards what was set aside; nothing is offered twice.
TEST_F(SessionEnd, NoDiscardsWhatWasSetAside)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    window.LoadList(*clicker, dir.file("kunden.csv"));
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Kurz");
    f.EndOnSignal();
    window.form.reset();

    clicker->answers = {QMessageBox::No, QMessageBox::No};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 2 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_TRUE(clicker->seen[0].startsWith("Die Mail \"Kurz\" wurde beim Beenden")) << clicker->seen[0].toStdString();
    EXPECT_EQ(g.ListStore().RowCount(), 0);
    EXPECT_FALSE(g.SpeedButtonSaveMailToDB->isEnabled());
    EXPECT_EQ(g.ComboBoxSubject->currentText(), "");
    EXPECT_EQ(Tables(g.Connection()).filter("Kept_"), QStringList());
    EXPECT_TRUE(g.Connection().Select("SELECT * FROM KeptAside").isEmpty());
    window.form.reset();
    window.Start();
    QTest::qWait(300);
    EXPECT_EQ(clicker->seen.size(), 2) << "nothing is offered again";
}

// A mail set aside whose attachment file is gone by the next start: it comes back without it,
// and storing names it instead of keeping the dead path.
TEST_F(SessionEnd, AnAttachmentGoneBeforeTheNextStartIsNamedWhenTheMailIsStored)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Kurz");
    window.AddAttachment(*clicker, dir.file("Programm.pdf"));
    window.AddAttachment(*clicker, dir.file("Anfahrt.txt"));
    f.EndOnSignal();
    window.form.reset();
    ASSERT_TRUE(QFile::remove(dir.file("Anfahrt.txt")));

    clicker->answers = {QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(g.ContentPage().AttachmentPaths(), QStringList({dir.file("Programm.pdf")}));
    clicker->answers = {QMessageBox::Ok};
    window.Click(g.SpeedButtonSaveMailToDB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 2 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(clicker->seen[1], "Folgende Anhänge gibt es nicht mehr; die Mail wurde ohne sie gespeichert:\n\n" +
                                    dir.file("Anfahrt.txt"));
    QStringList paths;
    for (const QVariantList& r : g.Connection().Select("SELECT Path FROM Attachments ORDER BY ID"))
        paths << r.value(0).toString();
    EXPECT_EQ(paths, QStringList({dir.file("Programm.pdf")}));
}

// Kept attachments come back with any file name: a line break in a name does not split it, and
// what runs before kept (one path a line) is read as it was meant.
TEST_F(SessionEnd, KeptAttachmentsKeepAnyFileName)
{
    const QStringList names = {dir.file("Bericht\nQ3.pdf"), dir.file("[Entwurf].txt"), dir.file("a\"b,c.pdf")};
    for (const QString& n : names)
        qlytest::writeFileBytes(n, "x");
    app::TMainForm& f = window.Start();
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Quartal");
    window.DropAttachments(names);
    ASSERT_EQ(f.ContentPage().AttachmentPaths(), names);
    f.EndOnSignal();
    db::Connection& conn = f.Connection();
    // An entry of an older run: one path a line.
    conn.Execute("INSERT INTO KeptAside (Kind, User, KeptBy, KeptAt, Subject, Body, Html, Attachments, MailID) "
                 "VALUES ('Mail', ?, '', '2024-05-03 17:42:00', 'Alt', '', 0, ?, 0)",
                 {recipients::TRecipientListStore::UserName(), "/a/eins.pdf\n/b/zwei.pdf"});
    const QList<app::TKeptItem> items = app::TKeptAside(conn).Offered(recipients::TRecipientListStore::UserName(), {});
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].mail.attachments, names);
    EXPECT_TRUE(app::KeptMailQuestion(items[0]).startsWith("Die Mail \"Quartal\" (mit 3 Anhängen) wurde")) << app::KeptMailQuestion(items[0]).toStdString();
    EXPECT_EQ(items[1].mail.attachments, QStringList({"/a/eins.pdf", "/b/zwei.pdf"}));
    app::TKeptAside(conn).Remove(items[1]); // the newest mail is the one offered
    window.form.reset();

    // The next start brings all three back, the one with the line break as the file it is.
    clicker->answers = {QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(g.ContentPage().AttachmentPaths(), names);
}

// The renderer of the HTML editor killed under a stored mail being edited: closing the window
// and answering "Ja" stores what was typed, not an empty body, and does not wait for the dead
// renderer; a signal afterwards keeps the typed body too.
TEST_F(SessionEnd, ARendererKilledLosesNothingTyped)
{
    app::TMainForm& f = window.Start();
    ASSERT_TRUE(f.RadioButtonHtmlMail->isChecked());
    window.TypeSubject("Rundbrief Juli");
    window.TypeHtmlBody("Sommerpause");
    window.Click(f.SpeedButtonSaveMailToDB);
    db::Connection& conn = f.Connection();
    ASSERT_EQ(conn.Select("SELECT ID FROM QlyMails").size(), 1);
    window.TypeHtmlBody(" bis August", true);
    const QString typed = f.ContentPage().MailToKeep().body;
    ASSERT_TRUE(typed.contains("Sommerpause bis August")) << typed.toStdString();

    TORVHTMLEditor* editor = f.ORVHTMLEditor1;
    const qint64 renderer = editor->RendererProcessId();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->RendererGone(); }, 10000));
    EXPECT_EQ(f.ContentPage().Html(), typed) << "the body as it was typed";

    // The close asks about the list (unchanged: no question), the mail: "Ja".
    clicker->answers = {QMessageBox::Yes};
    window.Activate();
    QElapsedTimer closing;
    closing.start();
    EXPECT_TRUE(f.close());
    EXPECT_LT(closing.elapsed(), 5000) << "no wait for the renderer";
    EXPECT_EQ(clicker->seen, QStringList{"Möchten Sie diese Mail speichern?"});
    EXPECT_EQ(conn.Select("SELECT Subject, Body FROM QlyMails"), (QList<QVariantList>{{"Rundbrief Juli", typed}}));
}

// The same with a new mail, ended by a signal after the renderer went: the kept body is the typed
// one, and the next start brings it back.
TEST_F(SessionEnd, ASignalAfterTheRendererWentKeepsTheTypedBody)
{
    app::TMainForm& f = window.Start();
    window.TypeSubject("Neu");
    window.TypeHtmlBody("Liebe Leser");
    const QString typed = f.ContentPage().MailToKeep().body;
    ASSERT_EQ(::kill(pid_t(f.ORVHTMLEditor1->RendererProcessId()), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ORVHTMLEditor1->RendererGone(); }, 10000));
    bool quit = false;
    auto signals_ = app::InstallEndSignals(f, [&] { quit = true; }, [] {});
    std::raise(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit; }, 5000));
    EXPECT_EQ(f.Connection().Select("SELECT Subject, Body FROM KeptAside"), (QList<QVariantList>{{"Neu", typed}}));
}

// The unsaved list of a run that ended without setting it aside (killed, its display gone) is
// offered back at the next start instead of being dropped; an empty one is removed silently.
TEST_F(SessionEnd, TheUnsavedListOfARunThatWasKilledIsOfferedBack)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    window.LoadList(*clicker, dir.file("kunden.csv"));
    db::Connection& conn = f.Connection();
    const QString temp = f.ListStore().TEMP;
    const QStringList rows = Rows(conn, temp);
    // Two runs that are gone: their marks are held by nobody; one left rows, one nothing.
    conn.Execute(QStringLiteral("CREATE TABLE temp4242 AS SELECT * FROM ") + db::QuoteName(temp));
    conn.Execute(QStringLiteral("CREATE TABLE temp4343 AS SELECT * FROM ") + db::QuoteName(temp) + " WHERE 0");
    qlytest::writeFileBytes(dir.file("qly.db.runs/run-4242"), f.ListStore().LockText().toUtf8());
    qlytest::writeFileBytes(dir.file("qly.db.runs/run-4343"), "");
    clicker->answers = {QMessageBox::No};
    window.Activate();
    f.close();
    window.form.reset();

    clicker->seen.clear();
    clicker->answers = {QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(clicker->seen[0], "Die ungespeicherte Empfängerliste mit 3 Empfängern wurde beim Beenden von Quillory nicht "
                                "gespeichert.\nMöchten Sie diese Liste jetzt wiederherstellen? Klicken Sie \"Nein\" um sie zu "
                                "verwerfen.");
    EXPECT_EQ(Rows(g.Connection(), g.ListStore().TEMP), rows);
    EXPECT_TRUE(g.SpeedButtonSaveFavorite->isEnabled());
    const QStringList tables = Tables(g.Connection());
    EXPECT_FALSE(tables.contains("temp4242"));
    EXPECT_FALSE(tables.contains("temp4343"));
    EXPECT_EQ(tables.filter("Kept_"), QStringList());
}

// A named pipe chosen and a folder dropped as attachments are refused with the reason, once per
// choice or drop; the list keeps only files.
TEST_F(SessionEnd, APipeOrFolderAsAttachmentIsRefusedWithTheReason)
{
    MakeFiles();
    const QString fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(dir.file("Ordner"));
    app::TMainForm& f = window.Start();
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Anhänge");
    clicker->files.push_back(fifo);
    window.Click(f.SpeedButtonAttachment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 10000));
    EXPECT_EQ(clicker->seen[0], core::UserFileProblem(fifo));
    EXPECT_TRUE(clicker->seen[0].contains("benannte Pipe")) << clicker->seen[0].toStdString();

    window.DropAttachments({dir.file("Ordner"), dir.file("Programm.pdf")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 2 && !QApplication::activeModalWidget(); }, 10000));
    EXPECT_EQ(clicker->seen[1], core::UserFileProblem(dir.file("Ordner")));
    if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
        clicker->shots.value(0).save(shots + "/attachment-refused.png");
    EXPECT_EQ(f.ContentPage().AttachmentPaths(), QStringList{dir.file("Programm.pdf")});
}

// A signal while a question of the window is open: the question's caller would go on with an
// answer nobody gave, so the work is set aside and the program ends at once.
TEST_F(SessionEnd, ASignalDuringAnOpenQuestionSetsTheWorkAsideAndEndsAtOnce)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    window.LoadList(*clicker, dir.file("kunden.csv"));
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Offene Frage");
    bool quit = false, endedAtOnce = false;
    auto signals_ = app::InstallEndSignals(f, [&] { quit = true; }, [&] { endedAtOnce = true; });
    // The close asks about the list; the signal comes while that question is open.
    QTimer::singleShot(300, [] { std::raise(SIGTERM); });
    QTimer::singleShot(3000, [&] {
        // The program would have ended; the test closes the question itself.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->reject();
    });
    clicker.reset(); // nobody answers
    window.Activate();
    f.close();
    EXPECT_TRUE(endedAtOnce);
    EXPECT_FALSE(quit);
    db::Connection& conn = f.Connection();
    const QList<QVariantList> kept = conn.Select("SELECT Kind, Subject, Rows FROM KeptAside ORDER BY ID");
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].value(0).toString(), "Mail");
    EXPECT_EQ(kept[0].value(1).toString(), "Offene Frage");
    EXPECT_EQ(kept[1].value(0).toString(), "List");
    EXPECT_EQ(kept[1].value(2).toInt(), 3);
    signals_.reset();
}

// A start with a settings folder that cannot be written or read: one German message naming the
// folder and the cause, then a window that works for this run (the database with its tables, a
// mail stored and loaded again); the settings file is never touched.
TEST_F(SessionEnd, SettingsFolderThatCannotBeWrittenOrRead)
{
    qlytest::PermissionChecksApply modesApply; // root too meets the mode bits
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    struct Case {
        const char* what;
        std::function<void(const QString& base)> prepare;
        QString cause;
    };
    const Case cases[] = {
        {"unwritable", [](const QString& base) { qlytest::writeFileBytes(base, "x"); }, "ist eine Datei, kein Ordner"},
        {"unreadable",
         [](const QString& base) {
             QDir().mkpath(base + "/ORV Software");
             qlytest::writeFileBytes(base + "/ORV Software/Quillory2.conf", "[allUser]\n\"curUser\"=\"0\"\n");
             QFile::setPermissions(base + "/ORV Software", QFile::WriteOwner);
         },
         "kann nicht gelesen werden (keine Berechtigung)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = config + "-" + c.what;
        qputenv("XDG_CONFIG_HOME", base.toUtf8());
        c.prepare(base);
        qlytest::TempDir db;
        Window w(db.path());
        clicker->seen.clear();
        clicker->shots.clear();
        clicker->answers = {QMessageBox::Ok};
        app::TMainForm& f = w.Start();
        ASSERT_EQ(clicker->seen.size(), 1);
        EXPECT_TRUE(clicker->seen[0].contains("\"" + base)) << clicker->seen[0].toStdString();
        EXPECT_TRUE(clicker->seen[0].contains(c.cause)) << clicker->seen[0].toStdString();
        EXPECT_TRUE(clicker->seen[0].endsWith("Änderungen an den Einstellungen (Absenderprofile, Fensterposition, zuletzt "
                                              "gewählte Liste und Mail) werden aber nicht gespeichert. Empfängerlisten und Mails "
                                              "speichert Quillory wie gewohnt in seiner Datenbank."));
        if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
            clicker->shots.value(0).save(shots + "/settings-" + c.what + ".png");
        db::Connection& conn = f.Connection();
        for (const char* table : {"RecipientsLists", "QlyMails", "Attachments", "Settings"})
            EXPECT_TRUE(conn.TableExists(table)) << table;
        EXPECT_TRUE(conn.TableExists(f.ListStore().TEMP));
        EXPECT_EQ(f.OpenListTable(), f.ListStore().TEMP);
        EXPECT_EQ(f.ComboBoxUserSelect->count(), 0);
        EXPECT_TRUE(f.RadioButtonHtmlMail->isChecked() || f.RadioButtonPlainTextMail->isChecked());

        // A mail stored and loaded again in this run.
        f.RadioButtonPlainTextMail->setChecked(true);
        w.TypeSubject("Rundbrief");
        QTest::mouseClick(f.MemoMailBody->viewport(), Qt::LeftButton);
        QTest::keyClicks(f.MemoMailBody, "Hallo");
        w.Click(f.SpeedButtonSaveMailToDB);
        EXPECT_EQ(conn.Select("SELECT Subject, Body FROM QlyMails"), (QList<QVariantList>{{"Rundbrief", "Hallo"}}));
        w.Click(f.SpeedButtonNewMailForSubject);
        EXPECT_EQ(f.MemoMailBody->toPlainText(), "");
        // Chosen from the subject box's list.
        w.Activate();
        f.ComboBoxSubject->showPopup();
        QAbstractItemView* view = f.ComboBoxSubject->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 5000));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
        QApplication::processEvents();
        EXPECT_EQ(f.MemoMailBody->toPlainText(), "Hallo");
        if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
            f.grab().save(shots + "/settings-" + c.what + "-window.png");
        // The close asks about the changed mail format (a profile setting) and raises nothing.
        clicker->answers = {QMessageBox::No};
        w.Activate();
        EXPECT_TRUE(f.close());
        EXPECT_EQ(clicker->seen.mid(1), QStringList{"Aktuellen Benutzer speichern?"});
        EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join('\n').toStdString();
        w.form.reset();
        QFile::setPermissions(base + "/ORV Software", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
}

} // namespace
