// The preview as the user reaches it with "4. Vorschau": the body without recipients, a value
// just typed into the list, attachments renamed while the preview is shown, and the
// attachment dialog's "all files".
#include "WindowDriver.h"
#include "app/ContentPage.h"
#include "app/MailingPage.h"
#include "controls/shell/OrvFileList.h"
#include "htmleditor/HtmlPreview.h"
#include "MailTestUtil.h"
#include "platform/db/Connection.h"
#include "recipients/RecipientListStore.h"
#include "recipients/views/RecipientsGrid.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QToolButton>

using namespace flowtest;
using namespace mailtest;

namespace {

class PreviewFlow : public ::testing::Test {
protected:
    void SetUp() override { ForgetSettings(); }

    void Start(bool plain)
    {
        f = StartWindow(dir);
        f->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
        QRadioButton* type = plain ? f->RadioButtonPlainTextMail : f->RadioButtonHtmlMail;
        QTest::mouseClick(type, Qt::LeftButton, {}, QPoint(6, type->height() / 2));
        ASSERT_TRUE(type->isChecked());
        QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    }
    void Type(const QString& text)
    {
        for (QChar ch : text)
            QTest::keyClick(f->windowHandle(), ch.toLatin1());
    }
    void TypeSubject(const QString& text)
    {
        QTest::mouseClick(f->ComboBoxSubject->lineEdit(), Qt::LeftButton);
        Type(text);
    }
    void TypeBody(const QString& text)
    {
        QTest::mouseClick(f->MemoMailBody->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
        Type(text);
    }
    void Attach(const QString& path)
    {
        WhenFileDialogShows([path](QFileDialog* dlg) { TypeIntoFileDialog(dlg, path); });
        QTest::mouseClick(f->SpeedButtonAttachment, Qt::LeftButton);
    }
    void ShowPreview()
    {
        QTest::mouseClick(f->SpeedButtonPreview, Qt::LeftButton);
        ASSERT_EQ(f->BackGroundBottom->currentWidget(), f->TabPreview);
    }
    // Closing answers "No" to keeping the profile, the list and the mail.
    void CloseWithoutKeeping()
    {
        boxes.fallback = QMessageBox::No;
        EXPECT_TRUE(f->close());
        boxes.fallback = QMessageBox::NoButton;
    }
    QString RecipientLine() const { return f->DBTextTo->text() + f->DBTextFirstName->text() + f->DBTextLastName->text(); }

    qlytest::TempDir dir;
    std::unique_ptr<app::TMainForm> f;
    BoxAnswerer boxes;
};

TEST_F(PreviewFlow, EmptyListShowsTheMailAsWritten)
{
    // Plain text, typed.
    Start(true);
    TypeSubject("Hallo %First Name%");
    TypeBody("Liebe %First Name%, bis bald.");
    ShowPreview();
    EXPECT_EQ(f->DBTextTo->text(), QStringLiteral("Keine Empfänger in der Liste."));
    EXPECT_EQ(f->LabelPreviewPosition->text(), "-/-");
    EXPECT_EQ(f->LabelPSubject->text(), "Hallo %First Name%");
    EXPECT_TRUE(f->PanelPBody->isVisible());
    EXPECT_EQ(f->MemoPBody->toPlainText(), "Liebe %First Name%, bis bald.");
    CloseWithoutKeeping();
    f.reset();

    // HTML, opened from a file with "Öffnen".
    qlytest::writeFileBytes(dir.file("brief.html"),
                            "<html><body><p>Sehr geehrte %Last Name%,</p><p>Inhalt des Briefes</p></body></html>");
    Start(false);
    WhenFileDialogShows([this](QFileDialog* dlg) { TypeIntoFileDialog(dlg, dir.file("brief.html")); });
    QTest::mouseClick(f->SpeedButtonLoadMail, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->ContentPage().Html().contains("Inhalt des Briefes"); }, 15000));
    EXPECT_EQ(f->ComboBoxSubject->currentText(), "brief");
    ShowPreview();
    EXPECT_EQ(f->LabelPreviewPosition->text(), "-/-");
    EXPECT_TRUE(f->PanelWebBrowserP->isVisible());
    EXPECT_FALSE(f->PanelPBody->isVisible());
    QString shown;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        shown = f->WebBrowserP->DocumentHtml();
        return shown.contains("Inhalt des Briefes");
    }, 15000)) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Sehr geehrte %Last Name%,")) << shown.toStdString();
    CloseWithoutKeeping();
}

// The user types a new last name into the list and, without Enter, clicks "4. Vorschau": the
// list grid posts its pending edit as the page is left.
TEST_F(PreviewFlow, ValueTypedIntoTheListShowsInThePreview)
{
    Start(true);
    TypeSubject("Hallo %Last Name%");
    TypeBody("Guten Tag %Last Name%");
    QString error;
    ASSERT_TRUE(f->ListStore().InsertRow({"0", "eva@x.de", "Alt", "Eva"}, &error)) << error.toStdString();
    QTest::mouseClick(f->SpeedButtonRecipients, Qt::LeftButton);
    recipients::TRecipientsGrid* grid = f->Grid();
    grid->Reopen();
    QApplication::processEvents();
    xdb::TXColumn* last = grid->Columns()->Items(2);
    const QRect cell = grid->ColumnCellRect(last, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(grid->FocusedFieldName(), "Last Name");
    for (QChar ch : QStringLiteral("Neu"))
        QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
    ASSERT_TRUE(grid->EditorMode()) << "the value is still in the editor";

    ShowPreview();
    EXPECT_EQ(RecipientLine(), "eva@x.de (Eva Neu)");
    EXPECT_EQ(f->LabelPSubject->text(), "Hallo Neu");
    EXPECT_EQ(f->MemoPBody->toPlainText(), "Guten Tag Neu");
    CloseWithoutKeeping();
}

// A newsletter that asks to be replaced: a refresh after two seconds, a form and a link. In
// "4. Vorschau" it stays as it was: the refresh's moment passes (the view refuses it, which is
// the event waited for), a click on the form's button and one on the link are refused too, and
// the preview still shows the mail; nothing leaves the machine.
TEST_F(PreviewFlow, ThePreviewStaysWhateverItsMailAsks)
{
    qlytest::writeFileBytes(dir.file("newsletter.html"),
                            "<html><head><meta http-equiv=\"refresh\" content=\"2;url=https://example.de/neu\"></head>"
                            "<body><h1 id=\"titel\">Newsletter Juni</h1><p>Hallo %First Name%,</p>"
                            "<form action=\"https://example.de/formular\" method=\"post\"><input name=\"x\" value=\"1\">"
                            "<button id=\"senden\" type=\"submit\" style=\"font-size: 30px\">Abschicken</button></form>"
                            "<p><a id=\"link\" href=\"https://example.de/link\" style=\"font-size: 30px\">Mehr lesen</a></p>"
                            "</body></html>");
    Start(false);
    QString error;
    ASSERT_TRUE(f->ListStore().InsertRow({"0", "eva@x.de", "Muster", "Eva"}, &error)) << error.toStdString();
    WhenFileDialogShows([this](QFileDialog* dlg) { TypeIntoFileDialog(dlg, dir.file("newsletter.html")); });
    QTest::mouseClick(f->SpeedButtonLoadMail, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f->ContentPage().Html().contains("Newsletter Juni"); }, 15000));
    ASSERT_TRUE(f->ContentPage().Html().contains("http-equiv=\"refresh\"")) << "the mail keeps its refresh";
    ShowPreview();
    THtmlPreview* preview = f->WebBrowserP;
    const QString title = QStringLiteral("document.getElementById('titel') ? document.getElementById('titel').textContent : ''");
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->RunScript(title).toString() == "Newsletter Juni"; }, 15000));
    EXPECT_TRUE(preview->DocumentHtml().contains("Hallo Eva,"));

    // The refresh's moment: the view refuses it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->BlockedRequests() >= 1; }, 15000)) << "the refresh never came";
    EXPECT_EQ(preview->RunScript(title).toString(), "Newsletter Juni");
    // A real click on the form's button, then on the link.
    for (const char* id : {"senden", "link"}) {
        SCOPED_TRACE(id);
        const int before = preview->BlockedRequests();
        const QVariantList box = preview->RunScript(QStringLiteral("(function () { var r = document.getElementById('%1')"
                                                                   ".getBoundingClientRect(); return [r.left + r.width / 2, "
                                                                   "r.top + r.height / 2]; })()")
                                                        .arg(QLatin1String(id)))
                                     .toList();
        ASSERT_EQ(box.size(), 2);
        QWidget* target = preview->View()->focusProxy();
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return preview->BlockedRequests() > before; }, 10000)) << "the click was not refused";
        EXPECT_EQ(preview->RunScript(title).toString(), "Newsletter Juni");
    }
    EXPECT_TRUE(preview->DocumentHtml().contains("Hallo Eva,"));
    QImage shot = f->TabPreview->grab().toImage();
    QImage view = preview->View()->grab().toImage();
    {
        QPainter p(&shot);
        p.drawImage(preview->View()->mapTo(f->TabPreview, QPoint(0, 0)), view);
    }
    QSet<QRgb> colours;
    for (int y = 0; y < view.height(); y += 2)
        for (int x = 0; x < view.width(); x += 2)
            colours.insert(view.pixel(x, y));
    EXPECT_GT(colours.size(), 3) << "the preview is blank";
    QDir().mkpath(QStringLiteral(QLY_SCREENSHOT_DIR));
    shot.save(QStringLiteral(QLY_SCREENSHOT_DIR "/preview-after-refresh-and-clicks.png"));
    CloseWithoutKeeping();
}

// Waits until a notifier of the test's own has heard of count changes in the folder: a list that
// followed its files would have been told of them by then.
bool WaitForNotices(TOrvShellChangeNotifier& /*watch: kept alive by the caller*/, int& notices, int count)
{
    const bool heard = QTest::qWaitFor([&] { return notices >= count; }, 30000);
    QTest::qWait(200);  // the window's own handlers of the same notices have run
    return heard;
}

// Each attachment saved with a real editor while the preview is shown, as editors save: vim
// with a backup kept (it renames the file to "brief.txt~" and writes a new one, as emacs does),
// vim's write with a backup that is deleted afterwards (rename, write, delete), "sed -i" (a new
// file renamed over the old one), and delete and write anew. The lists keep the paths chosen
// (no backup takes an attachment's place, none leaves); "Speichern" stores them silently, and
// the mailing sends the files under their names with what the editors wrote.
TEST_F(PreviewFlow, EditorsSavesKeepTheAttachmentsAsChosen)
{
    const QString vim = QStandardPaths::findExecutable(QStringLiteral("vim"));
    const QString sed = QStandardPaths::findExecutable(QStringLiteral("sed"));
    if (vim.isEmpty() || sed.isEmpty())
        GTEST_SKIP() << "needs vim and sed (scripts/packages.txt lists them)";
    QDir().mkpath(dir.file("Anlagen"));
    const QStringList files{dir.file("Anlagen/brief.txt"), dir.file("Anlagen/tabelle.txt"), dir.file("Anlagen/export.txt"),
                            dir.file("Anlagen/liste.txt")};
    for (const QString& file : files)
        qlytest::writeFileBytes(file, "alter Text\n");
    SmtpPeer peer;
    Start(true);
    f->EditFrom->setText(QStringLiteral("info@absender.de"));
    f->EditSmtpServer->setText(peer.server());
    QString error;
    ASSERT_TRUE(f->ListStore().InsertRow({"0", "eva@x.de", "Muster", "Eva"}, &error)) << error.toStdString();
    TypeSubject("Anlagen");
    TypeBody("Anbei die Anlagen.");
    for (const QString& file : files)
        Attach(file);
    ASSERT_EQ(f->ContentPage().AttachmentPaths(), files);
    ShowPreview();
    ASSERT_EQ(f->OrvFileListAttOverview->Count(), 4);

    TOrvShellChangeNotifier watch;
    watch.SetDirectories({dir.file("Anlagen")});
    int notices = 0;
    watch.OnChange = [&](TOrvShellChangeNotifier*, TNotificationEvent, const QString&, const QString&) { ++notices; };
    watch.SetEnabled(true);
    auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(program, args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // vim, with "backupskip" emptied: its default leaves out files below /tmp
    const auto vimSave = [&](const QString& file, const QString& options) {
        return run(vim, {"-u", "NONE", "-N", "-n", "-i", "NONE", "-es", "-c", "set " + options + " backupcopy=no backupskip=",
                         "-c", "%s/alter/neuer/", "-c", "wq", file});
    };
    ASSERT_TRUE(vimSave(files[0], "backup"));
    ASSERT_TRUE(vimSave(files[1], "nobackup writebackup"));
    ASSERT_TRUE(run(sed, {"-i", "s/alter/neuer/", files[2]}));
    ASSERT_TRUE(QFile::remove(files[3]));
    qlytest::writeFileBytes(files[3], "neuer Text\n");
    ASSERT_TRUE(QFile::exists(files[0] + "~")) << "vim renamed the old file to its backup";
    ASSERT_TRUE(WaitForNotices(watch, notices, 8)) << notices;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f->OrvFileListAttOverview->GetItemPath(i), files.at(i));

    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    TOrvFileList* list = f->OrvFileListAttachments;
    ASSERT_EQ(list->Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->GetItemPath(i), files.at(i));
        EXPECT_EQ(list->topLevelItem(i)->text(0), QFileInfo(files.at(i)).fileName());
    }
    QTest::mouseClick(f->SpeedButtonSaveMailToDB, Qt::LeftButton);
    QTest::qWait(200);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
    db::Connection disk;
    disk.Open(f->Connection().FileName());
    QStringList stored;
    for (const QVariantList& row : disk.Select("SELECT Path FROM Attachments ORDER BY ID"))
        stored << row.value(0).toString();
    EXPECT_EQ(stored, files);

    boxes.answers = {QMessageBox::Yes};
    QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return f->MailingPage().Job().WorkersCreated() > 0 && !f->MailingPage().Job().Running();
    }, 60000)) << f->MemoLogFile->Lines().join('\n').toStdString();
    EXPECT_EQ(boxes.texts, QStringList{"Mit dem Versand der Mails jetzt beginnen?"}) << "no attachment is missing";
    ASSERT_EQ(peer.messageFiles().size(), 1) << f->MemoLogFile->Lines().join('\n').toStdString();
    const ParsedMail mail = ParseMail(peer.raw(0));
    QStringList names;
    for (const ParsedPart& p : mail.parts)
        if (!p.fileName.isEmpty()) {
            names << p.fileName;
            EXPECT_EQ(p.data, QByteArray("neuer Text\n")) << p.fileName.toStdString();
        }
    EXPECT_EQ(names, QStringList({"brief.txt", "tabelle.txt", "export.txt", "liste.txt"}));
    CloseWithoutKeeping();
}

// Attachments that are gone (their folder removed while the preview is shown) or have become a
// folder stay listed under their paths; the mailing's start names each with its reason and asks,
// "Speichern" stores the mail with what is left and names the others.
TEST_F(PreviewFlow, AttachmentsGoneOrNoFilesAreNamedAtTheStartAndAtSpeichern)
{
    QDir().mkpath(dir.file("Anlagen"));
    qlytest::writeFileBytes(dir.file("Anlagen/Angebot.pdf"), "%PDF-1.4\n");
    qlytest::writeFileBytes(dir.file("Plan.pdf"), "%PDF-1.4\n");
    qlytest::writeFileBytes(dir.file("Vertrag.pdf"), "%PDF-1.4\n");
    Start(true);
    TypeSubject("Angebot");
    TypeBody("Anbei das Angebot.");
    Attach(dir.file("Anlagen/Angebot.pdf"));
    Attach(dir.file("Plan.pdf"));
    Attach(dir.file("Vertrag.pdf"));
    ASSERT_EQ(f->OrvFileListAttachments->Count(), 3);
    ShowPreview();
    ASSERT_EQ(f->OrvFileListAttOverview->Count(), 3);
    TOrvShellChangeNotifier watch;
    watch.SetRecursive(true);
    watch.SetDirectories({dir.path()});
    int notices = 0;
    watch.OnChange = [&](TOrvShellChangeNotifier*, TNotificationEvent, const QString&, const QString&) { ++notices; };
    watch.SetEnabled(true);
    ASSERT_TRUE(QDir(dir.file("Anlagen")).removeRecursively());
    ASSERT_TRUE(QFile::remove(dir.file("Vertrag.pdf")));
    ASSERT_TRUE(QDir().mkpath(dir.file("Vertrag.pdf")));
    ASSERT_TRUE(WaitForNotices(watch, notices, 4)) << notices;
    EXPECT_EQ(f->OrvFileListAttOverview->Count(), 3);
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    const QStringList chosen{dir.file("Anlagen/Angebot.pdf"), dir.file("Plan.pdf"), dir.file("Vertrag.pdf")};
    EXPECT_EQ(f->ContentPage().AttachmentPaths(), chosen);

    // A mailing asks first; "Abbrechen" starts nothing.
    f->EditFrom->setText(QStringLiteral("info@absender.de"));
    f->EditSmtpServer->setText(QStringLiteral("127.0.0.1:1"));
    const QString reasons = QString::fromUtf8("Die Datei „%1“ wurde nicht gefunden.\n„%2“ ist ein Ordner, keine Datei.")
                                .arg(dir.file("Anlagen/Angebot.pdf"), dir.file("Vertrag.pdf"));
    const QString gone = QString::fromUtf8("Folgende Anhänge können nicht mitgesendet werden:\n\n") + reasons
                         + QString::fromUtf8("\n\nMöchten Sie die Mail trotzdem senden?");
    boxes.answers = {QMessageBox::Yes, QMessageBox::Cancel};
    boxes.onShow = [&gone](QMessageBox* box) {
        QDir().mkpath(QStringLiteral(QLY_SCREENSHOT_DIR));
        if (box->text() == gone && QTest::qWaitForWindowExposed(box))
            box->grab().save(QStringLiteral(QLY_SCREENSHOT_DIR "/attachment-vanished-mailing.png"));
    };
    QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.answers.isEmpty(); }, 30000)) << boxes.texts.join('\n').toStdString();
    EXPECT_EQ(boxes.texts, QStringList({"Mit dem Versand der Mails jetzt beginnen?", gone}));
    EXPECT_EQ(f->MailingPage().Job().WorkersCreated(), 0);
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);

    boxes.texts.clear();
    boxes.answers = {QMessageBox::Ok};
    boxes.onShow = [](QMessageBox* box) {
        QDir().mkpath(QStringLiteral(QLY_SCREENSHOT_DIR));
        if (QTest::qWaitForWindowExposed(box))
            box->grab().save(QStringLiteral(QLY_SCREENSHOT_DIR "/attachment-vanished.png"));
    };
    QTest::mouseClick(f->SpeedButtonSaveMailToDB, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.answers.isEmpty(); }, 30000));
    boxes.onShow = nullptr;
    EXPECT_EQ(boxes.texts.value(0), QString::fromUtf8("Folgende Anhänge können nicht gespeichert werden; die Mail wurde "
                                                      "ohne sie gespeichert:\n\n")
                                        + reasons);
    // What the database file holds, read by a connection of its own.
    db::Connection disk;
    disk.Open(f->Connection().FileName());
    EXPECT_EQ(disk.Select("SELECT Subject FROM QlyMails"), (QList<QVariantList>{{QStringLiteral("Angebot")}}));
    QStringList stored;
    for (const QVariantList& row : disk.Select("SELECT Path FROM Attachments JOIN QlyMails ON QlyMails.ID = QlyMails_ID ORDER BY Attachments.ID"))
        stored << row.value(0).toString();
    EXPECT_EQ(stored, QStringList({dir.file("Plan.pdf")}));
    EXPECT_FALSE(f->SpeedButtonSaveMailToDB->isEnabled());
    CloseWithoutKeeping();
}

TEST_F(PreviewFlow, AttachmentDialogListsFilesWithoutExtension)
{
    qlytest::writeFileBytes(dir.file("Vertrag"), "ohne Endung\n");
    qlytest::writeFileBytes(dir.file("Plan.pdf"), "%PDF\n");
    Start(true);
    QStringList listed, filters;
    WhenFileDialogShows([&](QFileDialog* dlg) {
        filters = dlg->nameFilters();
        TypeIntoFileDialog(dlg, dir.path()); // into the folder
        auto* view = dlg->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        // The folder is read in the background: the file with an extension shows it is read.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            listed.clear();
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < view->model()->rowCount(root); ++r)
                listed << view->model()->index(r, 0, root).data().toString();
            return dlg->directory().absolutePath() == dir.path() && listed.contains("Plan.pdf");
        }, 30000)) << "the file dialog showed the folder " << dir.path().toStdString() << " with Plan.pdf within 30 s; it shows "
                   << dlg->directory().absolutePath().toStdString();
        dlg->reject();
    });
    QTest::mouseClick(f->SpeedButtonAttachment, Qt::LeftButton);
    EXPECT_EQ(filters, QStringList({"All Files (*)"}));
    // The folder also holds the program's database and its folder of run marks.
    EXPECT_TRUE(listed.contains("Vertrag")) << listed.join(" | ").toStdString();
    EXPECT_TRUE(listed.contains("Plan.pdf")) << listed.join(" | ").toStdString();
    EXPECT_EQ(f->OrvFileListAttachments->Count(), 0);
    CloseWithoutKeeping();
}

} // namespace
