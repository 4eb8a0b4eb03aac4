// Pictures of the content and preview pages as a user sees them, kept beside the test binary
// (screenshots/) and checked to show something.
#include "TestUtil.h"

#include "app/ContentPage.h"
#include "app/PreviewPage.h"
#include "controls/shell/OrvFileList.h"
#include "htmleditor/HtmlPreview.h"
#include "htmleditor/ORVHTMLEditor.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "recipients/Schema.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

QString ShotDir()
{
    // The directory comes from QLY_SCREENSHOT_DIR and is created on every call, so each save below
    // has somewhere to write even on a fresh build tree; mkpath also succeeds when the directory
    // already exists.
    const QString d = QStringLiteral(QLY_SCREENSHOT_DIR);
    QDir().mkpath(d);
    return d;
}

// Distinct colours in a picture (sampled): a blank picture has one or two.
int Colours(const QImage& img)
{
    // Only every second pixel in both directions is looked at, so a 100×60 picture gives 50×30 =
    // 1500 samples; that is enough to tell a blank picture from a drawn one.
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            seen.insert(img.pixel(x, y));
    return int(seen.size());
}

// The web view's picture once its content has been painted.
QImage WebShot(QWidget* view)
{
    QImage img;
    // qWaitFor polls the lambda until it returns true or 30 s pass, grabbing the view afresh each
    // time. On a timeout the last grab is still returned, and the EXPECT only records the failure.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        img = view->grab().toImage();
        return Colours(img) > 3;
    }, 30000)) << "the web view painted its content within 30 s";
    return img;
}

// Members are destroyed in reverse order of declaration, so page goes first, then ctl, window,
// conn and finally dir, which holds the database file.
struct Shots : ::testing::Test {
    qlytest::TempDir dir;
    db::Connection conn;
    QWidget window;
    app::TContentPageControls ctl;
    std::unique_ptr<app::TContentPage> page;
    void SetUp() override
    {
        // The database file is created in the temporary directory and brought to the current
        // schema before the page is constructed on this connection.
        conn.Open(dir.file("qly.db"), db::OpenMode::CreateIfMissing);
        recipients::UpgradeSchema(conn, {});
        // Every control gets window as its parent, and the layout stacks them top to bottom; the
        // body memo and the HTML editor both have stretch 1.
        auto* v = new QVBoxLayout(&window);
        ctl.ComboBoxSubject = new QComboBox(&window);
        ctl.ComboBoxSubject->setEditable(true);
        ctl.ComboBoxSubject->setEditText(QStringLiteral("Einladung für %First Name%"));
        v->addWidget(ctl.ComboBoxSubject);
        ctl.MemoMailBody = new QPlainTextEdit(&window);
        ctl.MemoMailBody->setPlainText(QStringLiteral("Hallo %First Name% %Last Name%,\n\nwir laden Sie herzlich ein.\n\nGrüße"));
        v->addWidget(ctl.MemoMailBody, 1);
        ctl.ORVHTMLEditor1 = new TORVHTMLEditor(&window);
        ctl.ORVHTMLEditor1->ShowSourceCode = true;
        // The editor starts hidden, so the first picture shows the plain-text body; the tests swap
        // the two when they need HTML.
        ctl.ORVHTMLEditor1->setVisible(false);
        v->addWidget(ctl.ORVHTMLEditor1, 1);
        ctl.SpeedButtonInsertField = new QToolButton(&window);
        ctl.OrvFileListAttachments = new TOrvFileList(&window);
        ctl.OrvFileListAttachments->setFixedHeight(90);
        v->addWidget(ctl.OrvFileListAttachments);
        ctl.ORVHTMLEditor1->CreateWnd();
        page = std::make_unique<app::TContentPage>(ctl, conn);
        // A 4000-byte file is written to disk before it is added, so the attachment list has a
        // real entry to draw.
        QFile f(dir.file("Programm.pdf"));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4000, 'x'));
        f.close();
        ctl.OrvFileListAttachments->AddFile(dir.file("Programm.pdf"));
        window.resize(800, 600);
        window.show();
        // A failed ASSERT in SetUp ends the test before its body runs, so no picture is taken of a
        // window that was never shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

TEST_F(Shots, ContentPagePlainHtmlAndSource)
{
    QImage plain = window.grab().toImage();
    // More than 10 sampled colours means text and frames were drawn, not just a background.
    EXPECT_GT(Colours(plain), 10);
    EXPECT_TRUE(plain.save(ShotDir() + "/content-plain.png"));

    ctl.MemoMailBody->setVisible(false);
    ctl.ORVHTMLEditor1->setVisible(true);
    ctl.ORVHTMLEditor1->SetHTML(QStringLiteral("<html><body><h1 style=\"color:#0050a0\">Einladung</h1>"
                                               "<p>Hallo <b>%First Name%</b>,</p><ul><li>Programm</li><li>Anfahrt</li></ul>"
                                               "</body></html>"), false);
    const QImage browser = WebShot(ctl.ORVHTMLEditor1->Browser);
    EXPECT_GT(Colours(browser), 3);
    QImage html = window.grab().toImage();
    // The web view is drawn by the engine: put its picture where it stands.
    {
        QPainter p(&html);
        // mapTo gives the browser's top-left corner in window coordinates, so the engine's picture
        // covers exactly the area that grab() left unpainted.
        p.drawImage(ctl.ORVHTMLEditor1->Browser->mapTo(&window, QPoint(0, 0)), browser);
    }
    EXPECT_TRUE(html.save(ShotDir() + "/content-html.png"));

    ctl.ORVHTMLEditor1->ToolButton(QStringLiteral("HTMLCode"))->click();
    // The pending events are handled before grabbing, so the picture shows the state after the
    // click.
    QApplication::processEvents();
    const QImage source = window.grab().toImage();
    EXPECT_GT(Colours(source), 10);
    EXPECT_TRUE(source.save(ShotDir() + "/content-source.png"));
}

TEST_F(Shots, PreviewPage)
{
    // The column names match the %First Name% and %Last Name% placeholders in the HTML. The one
    // inserted row makes the preview position read 1/1.
    conn.Execute(R"(CREATE TABLE "RL1" ("_ID" INTEGER PRIMARY KEY AUTOINCREMENT, "Status" INTEGER, "Email" TEXT,
                    "Last Name" TEXT, "First Name" TEXT))");
    conn.Execute(R"(INSERT INTO "RL1" ("Status", "Email", "Last Name", "First Name") VALUES (0, 'anna@beispiel.de', 'Muster', 'Anna'))");
    db::TExtADODataSet list(&conn);
    list.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    ctl.MemoMailBody->setVisible(false);
    ctl.ORVHTMLEditor1->setVisible(true);
    ctl.ORVHTMLEditor1->SetHTML(QStringLiteral("<html><body><h1 style=\"color:#0050a0\">Einladung</h1>"
                                               "<p>Hallo <b>%First Name% %Last Name%</b>,</p></body></html>"), false);

    QWidget pw;
    auto* v = new QVBoxLayout(&pw);
    app::TPreviewPageControls pc;
    // Each call adds a new label below the previous ones, so the labels stack in the order they
    // are assigned.
    auto label = [&] { auto* l = new QLabel(&pw); v->addWidget(l); return l; };
    pc.LabelPFrom = label();
    // The row has no parent until addLayout takes it in. Spacing 0 puts the three recipient labels
    // directly side by side.
    auto* row = new QHBoxLayout;
    pc.DBTextTo = new QLabel(&pw);
    pc.DBTextFirstName = new QLabel(&pw);
    pc.DBTextLastName = new QLabel(&pw);
    row->setSpacing(0);
    row->addWidget(pc.DBTextTo);
    row->addWidget(pc.DBTextFirstName);
    row->addWidget(pc.DBTextLastName);
    row->addStretch();
    v->addLayout(row);
    pc.LabelPSubject = label();
    pc.LabelPreviewPosition = label();
    pc.PanelWebBrowserP = new QWidget(&pw);
    // A layout constructed with the panel as parent becomes the panel's layout, which is what
    // layout() returns below.
    new QVBoxLayout(pc.PanelWebBrowserP);
    pc.WebBrowserP = new THtmlPreview(pc.PanelWebBrowserP);
    pc.PanelWebBrowserP->layout()->addWidget(pc.WebBrowserP);
    v->addWidget(pc.PanelWebBrowserP, 1);
    pc.PanelPBody = new QWidget(&pw);
    new QVBoxLayout(pc.PanelPBody);
    pc.MemoPBody = new QPlainTextEdit(pc.PanelPBody);
    pc.PanelPBody->layout()->addWidget(pc.MemoPBody);
    v->addWidget(pc.PanelPBody, 1);
    pc.OrvFileListAttOverview = new TOrvFileList(&pw);
    pc.OrvFileListAttOverview->setFixedHeight(80);
    v->addWidget(pc.OrvFileListAttOverview);
    // list is declared before preview, so it is destroyed after it. The ListDataSet lambda's
    // reference therefore stays valid for preview's whole life.
    app::TPreviewPage preview(pc, *page);
    preview.ListDataSet = [&] { return &list; };
    preview.From = [] { return QStringLiteral("info@beispiel.de"); };
    preview.Name = [] { return QStringLiteral("Beispiel GmbH"); };
    pw.resize(800, 600);
    pw.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pw));
    preview.FillAttachmentOverview(page->AttachmentPaths());
    preview.TabPreviewShow();
    EXPECT_EQ(pc.LabelPreviewPosition->text(), QStringLiteral("1/1"));
    // The preview's web view is drawn by the engine too, so the same wait-and-overlay is used as
    // for the content page.
    const QImage body = WebShot(pc.WebBrowserP->View());
    EXPECT_GT(Colours(body), 3);
    QImage img = pw.grab().toImage();
    {
        QPainter p(&img);
        p.drawImage(pc.WebBrowserP->View()->mapTo(&pw, QPoint(0, 0)), body);
    }
    EXPECT_GT(Colours(img), 10);
    EXPECT_TRUE(img.save(ShotDir() + "/preview.png"));
}

} // namespace
