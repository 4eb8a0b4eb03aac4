// The way a user writes and sends a mail in the window: an HTML mail with a local picture, a
// placeholder and an attachment, checked in the preview and sent to an SMTP peer on this machine.
#include "MailTestUtil.h"
#include "app/ContentPage.h"
#include "app/MailingPage.h"
#include "app/MainForm.h"
#include "app/PreviewPage.h"
#include "controls/shell/OrvFileList.h"
#include "htmleditor/HtmlPreview.h"
#include "importwizard/ImportWizardForm.h"
#include "importwizard/WizardDialogs.h"
#include "platform/settings/RegIniFile.h"
#include "mailing/MailingLog.h"
#include "recipients/RecipientListStore.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QImage>
#include <QMenu>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>
#include "ModalWatch.h"

using app::TMainForm;
using namespace mailtest;

namespace {

// Polls the condition, lets queued events run for up to 20 ms and sleeps 2 ms between tries. It
// gives up only after more than timeoutMs have passed, and a condition already true returns at
// once without any event processing.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// The import wizard's desktop services: no message is expected.
class QuietDialogs : public importwizard::IWizardDialogs {
public:
    // Keeps every text given to ShowMessage so the test can show them if any came.
    QStringList messages;
    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    // Every question is answered as if cancelled (no text, no file name, the desktop not opened),
    // and the data-source prompt hands back its initial value unchanged.
    std::optional<QString> InputQuery(QWidget*, const QString&, const QString&, const QString&) override { return std::nullopt; }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    bool OpenWithDesktop(const QString&) override { return false; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    QString PromptDataSource(QWidget*, const QString& initial) override { return initial; }
};

// Looks the child up by object name. A missing widget is reported with its name as a non-fatal
// failure, and the null result is still returned.
template <typename T> T* FindIn(QWidget* w, const char* name)
{
    T* found = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Goes through the import wizard once it is shown: a CSV file, its header row skipped.
void DriveCsvImport(const QString& path, bool* done)
{
    // The callback runs later, once the wizard is shown modally, so path is copied into the lambda
    // and done must outlive this call. The five Next clicks go from the source page to CSV,
    // mapping, overview, the run and closing, and done is set only after the last one.
    desktoptest::whenModal<TImportWizardForm>(QStringLiteral("the import wizard"), [=](TImportWizardForm* wizard) {
        QPushButton* next = FindIn<QPushButton>(wizard, "ButtonNext");
        next->click(); // source -> CSV file
        FindIn<QLineEdit>(wizard, "EditCSVFilename")->setText(path);
        FindIn<QRadioButton>(wizard, "RadioButtonCSVAllowDuplicates")->setChecked(true);
        next->click(); // -> mapping
        FindIn<QCheckBox>(wizard, "CheckBoxIgnoreFirstRow")->setChecked(true);
        next->click(); // -> overview
        next->click(); // run
        next->click(); // close
        *done = true;
    });
}

// Distinct colours of a picture (sampled): a blank one has one or two.
int Colours(const QImage& img)
{
    // Samples every second pixel in each direction; a 900x700 grab gives 450x350 = 157500 samples.
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            seen.insert(img.pixel(x, y));
    return int(seen.size());
}

// A page of the window with the web view's own picture put where the view stands.
QImage PageShot(QWidget* page, QWidget* web)
{
    QImage view;
    // The web view paints later than the page, so its grab is retried until it shows more than
    // three colours. It is then drawn over the page grab at the view's top-left corner mapped into
    // the page.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        view = web->grab().toImage();
        return Colours(view) > 3;
    }, 30000)) << "the web view painted its content within 30 s";
    QImage img = page->grab().toImage();
    QPainter p(&img);
    p.drawImage(web->mapTo(page, QPoint(0, 0)), view);
    return img;
}

void SaveShot(const QImage& img, const QString& name)
{
    // The folder comes from the QLY_SCREENSHOT_DIR macro and is made if it is not there yet.
    const QString dir = QStringLiteral(QLY_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(img.save(dir + QLatin1Char('/') + name));
}

// A small PNG picture.
QByteArray Png()
{
    // The same 8x8 red picture is written as logo.png and later compared byte for byte with the
    // picture part of the sent mail.
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return data;
}

TEST(ContentFlow, HtmlMailWithPicturePlaceholderAndAttachmentIsPreviewedAndSent)
{
    qlytest::TempDir dir;
    QStringList texts;
    app::TMainFormSite site;
    site.programFolder = dir.path();
    site.appDataFolder = dir.file("data");
    // Every text is recorded; the answer is Yes if the box offers it, otherwise Ok, otherwise
    // NoButton.
    site.messageBox = [&](const QString&, const QString& text, QMessageBox::StandardButtons buttons) {
        texts << text;
        for (auto b : {QMessageBox::Yes, QMessageBox::Ok})
            if (buttons.testFlag(b))
                return b;
        return QMessageBox::NoButton;
    };
    // Rethrows only to read the message of a std::exception and turn it into a test failure.
    site.onException = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            ADD_FAILURE() << ex.what();
        }
    };
    auto f = std::make_unique<TMainForm>(site);
    f->resize(900, 700);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));

    // The local SMTP peer receives the mails; its address goes into the window's server field.
    SmtpPeer peer;
    f->EditFrom->setText(QStringLiteral("info@absender.de"));
    f->EditName->setText(QStringLiteral("Absender"));
    f->EditSmtpServer->setText(peer.server());
    f->RadioButtonHtmlMail->setChecked(true);

    // The recipients, imported from a CSV file (file column i to list column i).
    {
        QFile csv(dir.file("kunden.csv"));
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        // Semicolon-separated with CRLF lines and a header row; the umlaut and "Tom & Co" are
        // checked later in the preview escaping and in the mail headers.
        csv.write(QStringLiteral("Email;Last Name;First Name\r\neva@x.de;Muster;Eva\r\ntom@x.de;Müller;Tom & Co\r\n").toUtf8());
    }
    {
        settings::TRegIniFile s(TImportWizardForm::SettingsKeyPath());
        // Written before the wizard opens, so its mapping page reads this stored column
        // association for the file.
        s.WriteString(TImportWizardForm::SettingsSection, "CSVAssociations", "2\r\n1\r\n0\r\n");
    }
    QuietDialogs dialogs;
    f->ImportWizardDialogs = &dialogs;
    QTest::mouseClick(f->SpeedButtonRecipients, Qt::LeftButton);
    bool imported = false;
    // Must be registered before the click, because the import button opens the wizard modally and
    // returns only after the callback has closed it.
    DriveCsvImport(dir.file("kunden.csv"), &imported);
    f->SpeedButtonImport->click();
    ASSERT_TRUE(imported);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    // Two rows, since the header row was skipped.
    ASSERT_EQ(f->ListStore().RowsToSent(), 2);

    // The content: subject with a placeholder, body with a picture and a placeholder, an attachment.
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    ASSERT_EQ(f->BackGroundBottom->currentWidget(), f->TabContent);
    QFile pic(dir.file("logo.png"));
    ASSERT_TRUE(pic.open(QIODevice::WriteOnly));
    pic.write(Png());
    pic.close();
    QFile att(dir.file("Programm.txt"));
    ASSERT_TRUE(att.open(QIODevice::WriteOnly));
    att.write("Tagesordnung\n");
    att.close();

    f->ComboBoxSubject->setEditText(QStringLiteral("Einladung für %First Name%"));
    TORVHTMLEditor* editor = f->ORVHTMLEditor1;
    // The script puts an empty selection at the end of the paragraph, so the field inserted next
    // lands right after "Hallo " and gives the "Hallo %First Name%" checked below.
    editor->SetHTML(QStringLiteral("<html><head></head><body><p>Hallo </p></body></html>"), false);
    editor->RunScript(QStringLiteral("var r = document.createRange(); r.selectNodeContents(document.querySelector('p'));"
                                     " r.collapse(false); var s = window.getSelection(); s.removeAllRanges(); s.addRange(r);"));
    // FieldNames is replaced before the menu is filled, so the menu is built from these names.
    f->ContentPage().FieldNames = [] { return QStringList{"_ID", "Status", "Email", "Last Name", "First Name"}; };
    f->ContentPage().FillFieldMenu();
    f->ContentPage().PopupMenuFieldWizard->actions().at(2)->trigger(); // "First Name"
    // AskImageFile and AskOpenFiles stand in for the file dialogs, so the two clicks complete
    // without one.
    editor->AskImageFile = [&] { return dir.file("logo.png"); };
    editor->ToolButton(QStringLiteral("InsertImage"))->click();
    f->ContentPage().AskOpenFiles = [&](const QString&) { return QStringList{dir.file("Programm.txt")}; };
    QTest::mouseClick(f->SpeedButtonAttachment, Qt::LeftButton);
    const QString html = f->ContentPage().Html();
    EXPECT_TRUE(html.contains(QStringLiteral("Hallo %First Name%"))) << html.toStdString();
    // In the editor the picture keeps its absolute local path; the sent mail must refer to it by
    // cid instead.
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"") + dir.file("logo.png") + "\"")) << html.toStdString();
    EXPECT_TRUE(f->SpeedButtonSaveMailToDB->isEnabled());
    SaveShot(PageShot(f->TabContent, editor->BrowserWidget()), QStringLiteral("window-content-html.png"));
    // HTMLCode toggles the source view; it is clicked again below to return to the design view.
    // More than ten colours shows the source was painted.
    editor->ToolButton(QStringLiteral("HTMLCode"))->click();
    QApplication::processEvents();
    const QImage source = f->TabContent->grab().toImage();
    EXPECT_GT(Colours(source), 10);
    SaveShot(source, QStringLiteral("window-content-source.png"));
    editor->ToolButton(QStringLiteral("HTMLCode"))->click();

    // The preview: the first recipient filled in, the attachment listed.
    QTest::mouseClick(f->SpeedButtonPreview, Qt::LeftButton);
    ASSERT_EQ(f->BackGroundBottom->currentWidget(), f->TabPreview);
    // First of the two imported recipients.
    EXPECT_EQ(f->LabelPreviewPosition->text(), QStringLiteral("1/2"));
    EXPECT_EQ(f->LabelPSubject->text(), QStringLiteral("Einladung für Eva"));
    EXPECT_EQ(f->DBTextTo->text() + f->DBTextFirstName->text() + f->DBTextLastName->text(), QStringLiteral("eva@x.de (Eva Muster)"));
    EXPECT_TRUE(f->WebBrowserP->DocumentHtml().contains(QStringLiteral("Hallo Eva")));
    const QImage preview = PageShot(f->TabPreview, f->WebBrowserP->View());
    EXPECT_GT(Colours(preview), 10);
    SaveShot(preview, QStringLiteral("window-preview.png"));
    ASSERT_EQ(f->OrvFileListAttOverview->Count(), 1);
    EXPECT_EQ(f->OrvFileListAttOverview->GetItemPath(0), dir.file("Programm.txt"));
    QTest::mouseClick(f->DBNavigatorNext, Qt::LeftButton);
    EXPECT_EQ(f->LabelPreviewPosition->text(), QStringLiteral("2/2"));
    // The ampersand from the CSV appears escaped in the preview document.
    EXPECT_TRUE(f->WebBrowserP->DocumentHtml().contains(QStringLiteral("Hallo Tom &amp; Co")));

    // Sending.
    QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
    // Running() alone is false before the job starts too, so at least one worker must also have
    // been created. The log is printed if the wait fails.
    ASSERT_TRUE(WaitFor([&] { return f->MailingPage().Job().WorkersCreated() > 0 && !f->MailingPage().Job().Running(); }))
        << f->MemoLogFile->Lines().join('\n').toStdString();
    ASSERT_EQ(peer.messageFiles().size(), 2) << f->MemoLogFile->Lines().join('\n').toStdString();
    // Keyed by the To header, so the order in which the peer received the mails does not matter.
    QMap<QString, ParsedMail> byTo;
    for (int i = 0; i < 2; ++i) {
        const ParsedMail m = ParseMail(peer.raw(i));
        byTo.insert(m.to, m);
    }
    ASSERT_TRUE(byTo.contains("Eva Muster <eva@x.de>"));
    const ParsedMail eva = byTo.value("Eva Muster <eva@x.de>");
    EXPECT_EQ(eva.subject, QStringLiteral("Einladung für Eva"));
    QString htmlPart, cid;
    bool picture = false, attachment = false;
    for (const ParsedPart& p : eva.parts) {
        if (p.contentType == "text/html")
            htmlPart = p.text;
        // The picture part is recognised by its type and its exact bytes. Its Content-ID carries
        // angle brackets, which the HTML's "cid:" reference leaves out, hence their removal.
        if (p.contentType == "image/png" && p.data == Png()) {
            picture = true;
            cid = p.contentId;
        }
        if (p.fileName == "Programm.txt" && p.data == "Tagesordnung\n")
            attachment = true;
    }
    EXPECT_TRUE(htmlPart.contains(QStringLiteral("Hallo Eva"))) << htmlPart.toStdString();
    EXPECT_TRUE(picture);
    EXPECT_FALSE(cid.isEmpty());
    EXPECT_TRUE(htmlPart.contains(QStringLiteral("cid:") + QString(cid).remove('<').remove('>'))) << htmlPart.toStdString();
    EXPECT_TRUE(attachment);
    const QString tomTo = QStringLiteral("Tom & Co Müller <tom@x.de>");
    ASSERT_EQ(byTo.size(), 2);
    bool tomSeen = false;
    // Tom's mail is found by address only, and his subject must show the unescaped "Tom & Co".
    for (const ParsedMail& m : byTo)
        if (m.to.contains(QStringLiteral("tom@x.de"))) {
            tomSeen = true;
            EXPECT_EQ(m.subject, QStringLiteral("Einladung für Tom & Co"));
        }
    EXPECT_TRUE(tomSeen);

    // The log shows both in green; the list marks them sent.
    int green = 0;
    const QStringList lines = f->MemoLogFile->Lines();
    for (int i = 0; i < lines.size(); ++i)
        if ((lines[i].contains("eva@x.de") || lines[i].contains("tom@x.de")) && f->MemoLogFile->LineColor(i) == QColor(14, 144, 4))
            ++green;
    EXPECT_EQ(green, 2) << lines.join('\n').toStdString();
    // After sending, every row of the open list table must have Status 1.
    for (const QVariantList& row : f->Connection().Select(QStringLiteral("SELECT \"Status\" FROM \"%1\"").arg(f->OpenListTable())))
        EXPECT_EQ(row.value(0).toInt(), 1);
    f->close();
}

} // namespace
