// Newsletter HTML that names files of this machine (frames, an object, style sheets, a link,
// missing pictures, a picture tag inside an attribute), brought into the window as a user does
// (opened from a file, pasted with Ctrl+V) and sent to an SMTP peer on this machine: the user is
// told what was left out and asked about each missing picture; the design view shows nothing
// local; the mail carries no local path and no local file's content.
#include "MailTestUtil.h"
#include "WindowDriver.h"
#include "app/ContentPage.h"
#include "app/MailingPage.h"
#include "htmleditor/ORVHTMLEditor.h"
#include "mailing/HtmlMailBuilder.h"
#include "mailing/MailingLog.h"
#include "recipients/RecipientListStore.h"

#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>

using namespace flowtest;
using namespace mailtest;

namespace {

QByteArray Png(Qt::GlobalColor colour)
{
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return data;
}

// {DIR} is the scratch folder, {PIC} the folder the pictures are given relative to ("" for a
// file beside them).
const char* const kNewsletter = R"(<html><head>
<link rel="stylesheet" href="file://{DIR}/stil.css">
<style>@import url("file://{DIR}/schrift.css"); body { background: #eee url('{DIR}/muster.png') }</style>
</head><body>
<!-- Vorschautext --!><p>Text nach dem Kommentar</p>
<img alt="<img src=fake.png>" src="{PIC}real.png">
<img onerror="this.onerror=null;this.outerHTML='<p class=&quot;ersatz&quot;>Ersatzbild</p>';" src="/nonexist.png">
<img src="{PIC}nonexist2.png">
<iframe src="file:///etc/hostname" width="400" height="40"></iframe>
<iframe src="file://{DIR}/geheim.txt" width="400" height="40"></iframe>
<object data="file://{DIR}/geheim.txt" type="text/plain" width="400" height="40">Objekt</object>
<p><a href="file://{DIR}/preise.pdf">Preisliste</a> <a href="https://example.de/">Webseite</a></p>
<p>Ende des Briefes</p>
</body></html>)";

class LocalFilesFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ForgetSettings();
        qlytest::writeFileBytes(dir.file("real.png"), Png(Qt::red));
        qlytest::writeFileBytes(dir.file("fake.png"), Png(Qt::blue));
        qlytest::writeFileBytes(dir.file("muster.png"), Png(Qt::green));
        qlytest::writeFileBytes(dir.file("geheim.txt"), "GEHEIMER INHALT");
        qlytest::writeFileBytes(dir.file("stil.css"), "p { color: red }");
        f = StartWindow(dir);
        f->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
        f->EditFrom->setText(QStringLiteral("info@absender.de"));
        f->EditName->setText(QStringLiteral("Absender"));
        f->EditSmtpServer->setText(peer.server());
        QTest::mouseClick(f->RadioButtonHtmlMail, Qt::LeftButton, {}, QPoint(6, f->RadioButtonHtmlMail->height() / 2));
        ASSERT_TRUE(f->RadioButtonHtmlMail->isChecked());
        f->Connection().Execute(QStringLiteral("INSERT INTO \"%1\" (\"Email\", \"Last Name\", \"First Name\", \"Status\") "
                                               "VALUES ('eva@x.de', 'Muster', 'Eva', 0)")
                                    .arg(f->OpenListTable()));
        f->ListStore().Requery();
        QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
        ASSERT_EQ(f->BackGroundBottom->currentWidget(), f->TabContent);
    }
    void TearDown() override
    {
        if (f) {
            boxes.answers.clear();
            boxes.fallback = QMessageBox::No;
            f->close();
        }
    }
    QString Newsletter(const QString& pictureFolder) const
    {
        return QString::fromUtf8(kNewsletter).replace(QStringLiteral("{PIC}"), pictureFolder).replace(QStringLiteral("{DIR}"), dir.path());
    }
    TORVHTMLEditor* Editor() const { return f->ORVHTMLEditor1; }
    QVariant Run(const QString& script) const { return Editor()->RunScript(script); }

    // What the design view holds and shows: no frame, object or style sheet link, no local
    // address but the pictures', no local file's text; the letter's text is there.
    void ExpectNothingLocalShown()
    {
        const QString html = f->ContentPage().Html();
        for (const char* gone : {"<iframe", "<object", "<link", "file:", "geheim", "stil.css", "schrift.css", "muster.png"})
            EXPECT_FALSE(html.contains(QLatin1String(gone), Qt::CaseInsensitive)) << gone << "\n" << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("Ende des Briefes")));
        EXPECT_TRUE(html.contains(QStringLiteral("https://example.de/")));
        const QString shown = Run(QStringLiteral("document.body.innerText")).toString();
        EXPECT_FALSE(shown.contains(QStringLiteral("GEHEIM"))) << shown.toStdString();
        EXPECT_EQ(Run(QStringLiteral("document.querySelectorAll('iframe, frame, object, embed, link').length")).toInt(), 0);
        // the real picture is shown
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return Run(QStringLiteral("(function () { var i = document.querySelector('img[src$=\"real.png\"]');"
                                      " return i && i.complete ? i.naturalWidth : 0; })()")).toInt() == 8;
        }, 10000));
    }

    // Sends to the one recipient (Yes to every question) and returns the mail the peer got.
    ParsedMail Send(int index, QByteArray* raw)
    {
        boxes.fallback = QMessageBox::Yes;
        QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return f->MailingPage().Job().WorkersCreated() > 0 && !f->MailingPage().Job().Running()
                && peer.messageFiles().size() > index;
        }, 60000)) << f->MemoLogFile->Lines().join('\n').toStdString();
        boxes.fallback = QMessageBox::NoButton;
        *raw = peer.raw(index);
        return ParseMail(*raw);
    }

    // The mail names no local file and carries none; the real picture is embedded, not the one
    // named inside its alt text; the text after the "--!>" comment is in the plain-text part.
    void ExpectNothingLocalSent(const ParsedMail& mail, const QByteArray& raw)
    {
        EXPECT_FALSE(raw.contains(dir.path().toUtf8()));
        QString plain, html;
        QList<QByteArray> pictures;
        for (const ParsedPart& p : mail.parts) {
            for (const QString& gone : {dir.path(), QStringLiteral("nonexist"), QStringLiteral("file:"),
                                        QStringLiteral("GEHEIM"), QStringLiteral("<iframe"), QStringLiteral("<object")})
                EXPECT_FALSE(p.text.contains(gone, Qt::CaseInsensitive) || p.data.contains(gone.toUtf8()))
                    << gone.toStdString() << " in " << p.contentType.toStdString() << "\n" << p.text.toStdString();
            if (p.contentType == "text/plain")
                plain = p.text;
            else if (p.contentType == "text/html")
                html = p.text;
            else if (p.contentType.startsWith("image/"))
                pictures << p.data;
        }
        EXPECT_EQ(pictures, QList<QByteArray>{Png(Qt::red)});
        EXPECT_TRUE(html.contains(QStringLiteral("src=\"cid:"))) << html.toStdString();
        for (const char* line : {"Text nach dem Kommentar", "Ende des Briefes"})
            EXPECT_TRUE(plain.contains(QLatin1String(line))) << line << "\n" << plain.toStdString();
    }

    QStringList MissingPictureQuestions() const
    {
        QStringList out;
        for (const QString& t : boxes.texts)
            if (t.startsWith(QStringLiteral("Das Bild \"")))
                out << t;
        return out;
    }

    qlytest::TempDir dir;
    SmtpPeer peer;
    std::unique_ptr<app::TMainForm> f;
    BoxAnswerer boxes;
};

TEST_F(LocalFilesFlow, OpenedAndPastedNewslettersShowAndSendNothingLocal)
{
    // Opened with "Öffnen": told once what was left out.
    qlytest::writeFileBytes(dir.file("newsletter.html"), Newsletter(QString()).toUtf8());
    boxes.answers = {QMessageBox::Ok};
    WhenFileDialogShows([this](QFileDialog* dlg) { TypeIntoFileDialog(dlg, dir.file("newsletter.html")); });
    QTest::mouseClick(f->SpeedButtonLoadMail, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 15000));
    EXPECT_EQ(boxes.texts, QStringList{TORVHTMLEditor::LeftOutNotice});
    ExpectNothingLocalShown();

    QByteArray raw;
    const ParsedMail opened = Send(0, &raw);
    EXPECT_EQ(MissingPictureQuestions(),
              (QStringList{MissingPictureQuestion(QStringLiteral("/nonexist.png")), MissingPictureQuestion(dir.file("nonexist2.png"))}));
    ExpectNothingLocalSent(opened, raw);

    // Pasted over the whole letter with Ctrl+A, Ctrl+V in the design view.
    f->Connection().Execute(QStringLiteral("UPDATE \"%1\" SET \"Status\" = 0").arg(f->OpenListTable()));
    f->ListStore().Requery();
    boxes.texts.clear();
    auto* data = new QMimeData;
    data->setHtml(Newsletter(dir.path() + QLatin1Char('/')));
    data->setText(QStringLiteral("Text nach dem Kommentar\nEnde des Briefes"));
    QApplication::clipboard()->setMimeData(data);
    QWidget* view = Editor()->Browser->focusProxy();
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(200, 20));
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    boxes.answers = {QMessageBox::Ok};
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 15000));
    EXPECT_EQ(boxes.texts, QStringList{TORVHTMLEditor::LeftOutNotice});
    ExpectNothingLocalShown();
    EXPECT_EQ(f->ContentPage().Html().count(QStringLiteral("Ende des Briefes")), 1) << "the paste replaced the letter";

    const ParsedMail pasted = Send(1, &raw);
    EXPECT_EQ(MissingPictureQuestions(),
              (QStringList{MissingPictureQuestion(QStringLiteral("/nonexist.png")), MissingPictureQuestion(dir.file("nonexist2.png"))}));
    ExpectNothingLocalSent(pasted, raw);
}

} // namespace
