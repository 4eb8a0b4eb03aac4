#include "TestUtil.h"

#include "app/PreviewPage.h"
#include "controls/shell/OrvFileList.h"
#include "htmleditor/HtmlPreview.h"
#include "mailing/MailingJob.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <csignal>

using app::TPreviewPage;

namespace {

struct TContent : IMailContent {
    QString subject, plain, html, signature;
    bool htmlMode = false, signatureOn = false;
    QString Subject() const override { return subject; }
    QString PlainBody() const override { return plain; }
    bool SignatureOn() const override { return signatureOn; }
    QString Signature() const override { return signature; }
    bool HtmlMode() const override { return htmlMode; }
    QString Html() const override { return html; }
    QStringList AttachmentPaths() const override { return {}; }
};

// Waits until a process has ended (gone, or a zombie not yet collected).
bool Ended(qint64 pid)
{
    return QTest::qWaitFor([pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
    }, 30000);
}

struct Preview : ::testing::Test {
    qlytest::TempDir dir;
    db::Connection conn;
    db::TExtADODataSet list{&conn};
    TContent content;
    QWidget window;
    app::TPreviewPageControls ctl;
    std::unique_ptr<TPreviewPage> page;
    QString from = QStringLiteral("absender@beispiel.de"), name = QStringLiteral("Max Absender");

    void SetUp() override
    {
        conn.Open(dir.file("qly.db"), db::OpenMode::CreateIfMissing);
        conn.Execute(R"(CREATE TABLE "RL1" ("_ID" INTEGER PRIMARY KEY AUTOINCREMENT, "Status" INTEGER, "Email" TEXT,
                        "Last Name" TEXT, "First Name" TEXT, "Firma & Co" TEXT))");
        const QList<QVariantList> rows = {
            {0, "anna@beispiel.de", "Muster", "Anna", "A & B <GmbH>"},
            {1, "bert@beispiel.de", "Gesendet", "Bert", "x"},
            {0, "carl@beispiel.de", "", "", "Carl AG"},
            {2, "dora@beispiel.de", "Gesperrt", "Dora", "y"},
            {0, "emil@beispiel.de", "Emil", "", "%First Name%"},
        };
        for (const QVariantList& r : rows)
            conn.Execute(R"(INSERT INTO "RL1" ("Status", "Email", "Last Name", "First Name", "Firma & Co") VALUES (?, ?, ?, ?, ?))", r);
        list.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));

        auto* v = new QVBoxLayout(&window);
        auto label = [&](const char* n) {
            auto* l = new QLabel(&window);
            l->setObjectName(QLatin1String(n));
            v->addWidget(l);
            return l;
        };
        ctl.LabelPFrom = label("LabelPFrom");
        ctl.DBTextTo = label("DBTextTo");
        ctl.DBTextFirstName = label("DBTextFirstName");
        ctl.DBTextLastName = label("DBTextLastName");
        ctl.LabelPSubject = label("LabelPSubject");
        ctl.LabelPreviewPosition = label("LabelPreviewPosition");
        for (QToolButton** b : {&ctl.NavFirst, &ctl.NavPrior, &ctl.NavNext, &ctl.NavLast}) {
            *b = new QToolButton(&window);
            v->addWidget(*b);
        }
        ctl.PanelWebBrowserP = new QWidget(&window);
        new QVBoxLayout(ctl.PanelWebBrowserP);
        ctl.WebBrowserP = new THtmlPreview(ctl.PanelWebBrowserP);
        ctl.PanelWebBrowserP->layout()->addWidget(ctl.WebBrowserP);
        v->addWidget(ctl.PanelWebBrowserP, 1);
        ctl.PanelPBody = new QWidget(&window);
        new QVBoxLayout(ctl.PanelPBody);
        ctl.MemoPBody = new QPlainTextEdit(ctl.PanelPBody);
        ctl.PanelPBody->layout()->addWidget(ctl.MemoPBody);
        v->addWidget(ctl.PanelPBody, 1);
        ctl.OrvFileListAttOverview = new TOrvFileList(&window);
        v->addWidget(ctl.OrvFileListAttOverview);
        page = std::make_unique<TPreviewPage>(ctl, content);
        page->ListDataSet = [this] { return &list; };
        page->From = [this] { return from; };
        page->Name = [this] { return name; };
        window.resize(700, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QString Recipient() const { return ctl.DBTextTo->text() + ctl.DBTextFirstName->text() + ctl.DBTextLastName->text(); }
    // The messages of the faults the page reports, collected.
    QStringList failures;
    void CollectFailures()
    {
        page->OnApplicationException = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                failures << QString::fromStdString(x.what());
            }
        };
    }
    QColor Color(QLabel* l) const { return l->palette().color(QPalette::WindowText); }
};

TEST_F(Preview, PlainMailForEachRecipientToSend)
{
    content.subject = QStringLiteral("Hallo %first name%, %Firma & Co%");
    content.plain = QStringLiteral("Liebe(r) %First Name% %Last Name%,\nIhre Adresse: %EMAIL%");
    content.signatureOn = true;
    content.signature = QStringLiteral("--\nGruß");
    page->TabPreviewShow();
    EXPECT_EQ(ctl.LabelPreviewPosition->text(), QStringLiteral("1/3"));
    EXPECT_EQ(Recipient(), QStringLiteral("anna@beispiel.de (Anna Muster)"));
    EXPECT_EQ(ctl.LabelPSubject->text(), QStringLiteral("Hallo Anna, A & B <GmbH>"));
    EXPECT_EQ(ctl.LabelPSubject->textFormat(), Qt::PlainText);
    EXPECT_EQ(ctl.MemoPBody->toPlainText(), QStringLiteral("Liebe(r) Anna Muster,\nIhre Adresse: anna@beispiel.de\n--\nGruß"));
    EXPECT_TRUE(ctl.PanelPBody->isVisible());
    EXPECT_FALSE(ctl.PanelWebBrowserP->isVisible());
    EXPECT_EQ(ctl.LabelPFrom->text(), QStringLiteral("absender@beispiel.de (Max Absender)"));
    EXPECT_EQ(Color(ctl.LabelPFrom), QColor(0, 0, 0));

    ctl.NavNext->click();
    EXPECT_EQ(ctl.LabelPreviewPosition->text(), QStringLiteral("2/3"));
    EXPECT_EQ(Recipient(), QStringLiteral("carl@beispiel.de")); // no names: no parentheses
    EXPECT_FALSE(ctl.DBTextFirstName->isVisibleTo(&window));
    ctl.NavLast->click();
    EXPECT_EQ(ctl.LabelPreviewPosition->text(), QStringLiteral("3/3"));
    EXPECT_EQ(Recipient(), QStringLiteral("emil@beispiel.de (Emil)"));
    // A value holding a placeholder is filled again by a later column.
    EXPECT_EQ(ctl.LabelPSubject->text(), QStringLiteral("Hallo , %First Name%"));
    ctl.NavFirst->click();
    EXPECT_EQ(ctl.LabelPreviewPosition->text(), QStringLiteral("1/3"));
    page->TabPreviewHide();
    EXPECT_EQ(page->PreviewRecipients(), nullptr);
}

TEST_F(Preview, HtmlMailIsEscapedAndRunsNoScripts)
{
    // A server on this machine that must not be reached.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    content.htmlMode = true;
    content.subject = QStringLiteral("Angebot");
    content.html = QStringLiteral("<html><head></head><body><p id=\"a\">Hallo %First Name%</p>"
                                  "<p id=\"b\">%Firma &amp; Co%</p>"
                                  "<script>document.getElementById('a').textContent = 'Skript lief';</script>"
                                  "<img src=\"http://127.0.0.1:%1/zaehler.gif\"></body></html>").arg(server.serverPort());
    page->TabPreviewShow();
    EXPECT_TRUE(ctl.PanelWebBrowserP->isVisible());
    EXPECT_FALSE(ctl.PanelPBody->isVisible());
    const QString html = ctl.WebBrowserP->DocumentHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("Hallo Anna</p>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("A &amp; B &lt;GmbH&gt;")));
    EXPECT_FALSE(html.contains(QStringLiteral("<GmbH>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<p id=\"a\">Skript lief")));
    QTest::qWait(1500);
    EXPECT_EQ(connections, 0);
    // A dropped file never replaces the preview.
    ASSERT_NE(ctl.WebBrowserP->View()->focusProxy(), nullptr);
    EXPECT_FALSE(ctl.WebBrowserP->View()->focusProxy()->acceptDrops());
    ctl.NavNext->click();
    EXPECT_TRUE(ctl.WebBrowserP->DocumentHtml().contains(QStringLiteral("Carl AG")));
}

// Notes the web view's size and visibility each time a load starts.
class TLoadStarts : public QObject {
    Q_OBJECT
public:
    explicit TLoadStarts(QWidget* view) : m_view(view) { connect(view, SIGNAL(loadStarted()), this, SLOT(Started())); }
    struct TSeen {
        QSize size;
        bool visible;
    };
    QList<TSeen> Seen;
private slots:
    void Started() { Seen.append({m_view->size(), m_view->isVisible()}); }

private:
    QWidget* m_view;
};

// The engine lays a document out in the size the view has when its load starts. The web panel
// is hidden while a plain mail shows (and when the window opens): an HTML mail's document loads
// in the shown view, in the size it then keeps, also after the window was resized meanwhile.
// (Laid out at a hidden panel's few pixels first, a long newsletter took hundreds of MB more.)
TEST_F(Preview, AnHtmlMailLoadsInTheShownViewAtItsSize)
{
    CollectFailures();
    ctl.PanelWebBrowserP->hide(); // as the window starts
    content.htmlMode = true;
    content.html = QStringLiteral("<html><body><p id=\"gruss\">Hallo %Email%</p></body></html>");
    TLoadStarts loads(ctl.WebBrowserP->View());
    const QString greeting = QStringLiteral("document.getElementById('gruss').textContent");
    auto expectShownAtItsSize = [&](const char* step) {
        ASSERT_FALSE(loads.Seen.isEmpty()) << step;
        for (const TLoadStarts::TSeen& seen : loads.Seen) {
            EXPECT_TRUE(seen.visible) << step;
            EXPECT_EQ(seen.size.width(), ctl.WebBrowserP->width()) << step;
            EXPECT_EQ(seen.size.height(), ctl.WebBrowserP->height()) << step;
        }
        EXPECT_EQ(ctl.WebBrowserP->View()->width(), ctl.WebBrowserP->width()) << step;
        EXPECT_GT(ctl.WebBrowserP->width(), 300) << step;
        loads.Seen.clear();
    };
    page->TabPreviewShow();
    EXPECT_EQ(ctl.WebBrowserP->RunScript(greeting).toString(), QStringLiteral("Hallo anna@beispiel.de"));
    EXPECT_TRUE(ctl.PanelWebBrowserP->isVisible());
    EXPECT_FALSE(ctl.PanelPBody->isVisible());
    expectShownAtItsSize("first");

    // A plain mail between, the window made bigger while it shows.
    content.htmlMode = false;
    content.plain = QStringLiteral("Hallo");
    page->TabPreviewHide();
    page->TabPreviewShow();
    ASSERT_FALSE(ctl.PanelWebBrowserP->isVisible());
    window.resize(900, 750);
    QTest::qWait(50);
    content.htmlMode = true;
    page->TabPreviewHide();
    page->TabPreviewShow();
    EXPECT_EQ(ctl.WebBrowserP->RunScript(greeting).toString(), QStringLiteral("Hallo anna@beispiel.de"));
    expectShownAtItsSize("after a plain mail");
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

// A newsletter too big to be given to the view whole (it is loaded from a file) shows each
// recipient's values and every picture beside it, as a small one does. The editor hands the
// preview its pictures by their absolute paths. QLY_BIG_NEWSLETTER=1 runs it at the size of a
// real newsletter (10 MB, 500 pictures); bench_preview measures its memory.
TEST_F(Preview, ABigNewsletterShowsEveryPictureAndTheValuesOfEachRecipient)
{
    const bool full = !qEnvironmentVariableIsEmpty("QLY_BIG_NEWSLETTER");
    const int pictures = full ? 500 : 40;
    const qsizetype size = full ? 10 * 1024 * 1024 : 1600 * 1024;
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    content.htmlMode = true;
    content.subject = QStringLiteral("Neuigkeiten");
    content.html = QStringLiteral("<html><head></head><body><p id=\"gruss\">Hallo %Email%, %Firma &amp; Co%</p>");
    for (int i = 0; i < pictures; ++i) {
        // a name that must be escaped in the document, and one folder with a space
        const QString path = dir.file(QStringLiteral("Bilder & Fotos/bild%1.png").arg(i, 3, 10, QLatin1Char('0')));
        if (i == 0) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        }
        ASSERT_TRUE(picture.save(path));
        content.html += QStringLiteral("<p><img class=\"n\" src=\"%1\"> Artikel %2</p>").arg(EscapeHtml(path)).arg(i);
    }
    const QString filler = QStringLiteral("<p>Ein Absatz mit einigen Wörtern darin, wie ihn ein langer Brief hat.</p>");
    while (content.html.size() < size)
        content.html += filler;
    // its script never runs, in no copy
    content.html += QStringLiteral("<p id=\"ende\">Ende</p><script>document.title = 'lief';</script></body></html>");

    CollectFailures();
    const QString shown = QStringLiteral("Array.prototype.filter.call(document.querySelectorAll('img.n'),"
                                         " function (i) { return i.complete && i.naturalWidth === 24; }).length");
    auto check = [&](const QString& greeting) {
        EXPECT_TRUE(failures.isEmpty()) << greeting.toStdString() << ": " << failures.join('\n').toStdString();
        failures.clear();
        int loaded = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (loaded = ctl.WebBrowserP->RunScript(shown).toInt()) == pictures; }, 60000))
            << greeting.toStdString() << ": " << loaded << " of " << pictures << " pictures shown within 60 s";
        EXPECT_EQ(ctl.WebBrowserP->RunScript(QStringLiteral("document.getElementById('gruss').textContent")).toString(), greeting);
        EXPECT_EQ(ctl.WebBrowserP->RunScript(QStringLiteral("document.getElementById('ende').textContent")).toString(),
                  QStringLiteral("Ende"));
        EXPECT_EQ(ctl.WebBrowserP->RunScript(QStringLiteral("document.title")).toString(), QString()) << greeting.toStdString();
    };
    // Each copy is laid out by a process of its own: the one of the copy before has ended (and
    // given back its memory) once the next copy shows, and once the page is left.
    qint64 renderer = 0;
    auto nextRenderer = [&](const char* step) {
        const qint64 before = renderer;
        renderer = ctl.WebBrowserP->RendererProcessId();
        EXPECT_GT(renderer, 0) << step;
        if (before) {
            EXPECT_NE(renderer, before) << step;
            EXPECT_TRUE(Ended(before)) << step;
        }
    };
    page->TabPreviewShow();
    ASSERT_TRUE(ctl.PanelWebBrowserP->isVisible());
    check(QStringLiteral("Hallo anna@beispiel.de, A & B <GmbH>"));
    nextRenderer("first");
    ctl.NavNext->click();
    check(QStringLiteral("Hallo carl@beispiel.de, Carl AG"));
    nextRenderer("next");
    ctl.NavLast->click();
    check(QStringLiteral("Hallo emil@beispiel.de, %First Name%"));
    nextRenderer("last");
    // the page left and shown again: the document is let go in between and shown again whole
    page->TabPreviewHide();
    EXPECT_TRUE(Ended(renderer)) << "page left";
    EXPECT_FALSE(ctl.WebBrowserP->HasDocument());
    page->TabPreviewShow();
    check(QStringLiteral("Hallo anna@beispiel.de, A & B <GmbH>"));
    nextRenderer("shown again");
    EXPECT_EQ(ctl.WebBrowserP->BlockedRequests(), 0);
}

// The renderer of a big newsletter's copy ended by the system (out of memory, killed) while the
// copy shows: the next recipient's copy shows all the same, and leaving the page is no fault.
TEST_F(Preview, ABigNewsletterWhoseRendererWasKilledShowsTheNextRecipient)
{
    content.htmlMode = true;
    content.subject = QStringLiteral("Neuigkeiten");
    content.html = QStringLiteral("<html><body><p id=\"gruss\">Hallo %Email%</p>");
    while (content.html.size() < 1600 * 1024)
        content.html += QStringLiteral("<p>Ein Absatz mit einigen Wörtern darin, wie ihn ein langer Brief hat.</p>");
    content.html += QStringLiteral("</body></html>");
    CollectFailures();
    const QString greeting = QStringLiteral("document.getElementById('gruss').textContent");
    page->TabPreviewShow();
    ASSERT_EQ(ctl.WebBrowserP->RunScript(greeting).toString(), QStringLiteral("Hallo anna@beispiel.de"));
    const qint64 killed = ctl.WebBrowserP->RendererProcessId();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    ASSERT_TRUE(Ended(killed));

    ctl.NavNext->click();
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    EXPECT_EQ(ctl.WebBrowserP->RunScript(greeting).toString(), QStringLiteral("Hallo carl@beispiel.de"));
    EXPECT_NE(ctl.WebBrowserP->RendererProcessId(), killed);
    page->TabPreviewHide();
    page->TabPreviewShow();
    EXPECT_EQ(ctl.WebBrowserP->RunScript(greeting).toString(), QStringLiteral("Hallo anna@beispiel.de"));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

// The renderer of the shown copy ended by the system (out of memory, killed): the same
// recipient's copy comes back by itself, without the user leaving the page or going on; a small
// copy and one too big to be given to the view whole.
TEST_F(Preview, ACopyWhoseRendererWasKilledComesBackByItself)
{
    content.htmlMode = true;
    content.subject = QStringLiteral("Neuigkeiten");
    const QString greeting = QStringLiteral("document.getElementById('gruss').textContent");
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big" : "small");
        content.html = QStringLiteral("<html><body><p id=\"gruss\">Hallo %Email%</p>");
        while (big && content.html.size() < 1600 * 1024)
            content.html += QStringLiteral("<p>Ein Absatz mit einigen Wörtern darin, wie ihn ein langer Brief hat.</p>");
        content.html += QStringLiteral("</body></html>");
        CollectFailures();
        page->TabPreviewShow();
        ASSERT_EQ(ctl.WebBrowserP->RunScript(greeting).toString(), QStringLiteral("Hallo anna@beispiel.de"));
        const qint64 killed = ctl.WebBrowserP->RendererProcessId();
        ASSERT_GT(killed, 0);
        ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
        ASSERT_TRUE(Ended(killed));
        EXPECT_TRUE(QTest::qWaitFor([&] {
            const qint64 now = ctl.WebBrowserP->RendererProcessId();
            return now > 0 && now != killed;
        }, 30000));
        EXPECT_EQ(ctl.WebBrowserP->RunScript(greeting).toString(), QStringLiteral("Hallo anna@beispiel.de"));
        EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
        page->TabPreviewHide();
    }
}

TEST_F(Preview, NoRecipientsNoSenderNoSubject)
{
    conn.Execute(R"(UPDATE "RL1" SET "Status" = 1)");
    from.clear();
    content.subject.clear();
    page->TabPreviewShow();
    EXPECT_EQ(ctl.DBTextTo->text(), QStringLiteral("Keine Empfänger in der Liste."));
    EXPECT_EQ(Color(ctl.DBTextTo), QColor(255, 0, 0));
    EXPECT_TRUE(ctl.DBTextTo->font().bold());
    EXPECT_EQ(ctl.LabelPreviewPosition->text(), QStringLiteral("-/-"));
    EXPECT_EQ(ctl.LabelPFrom->text(), QStringLiteral("Keine gültige E-Mail Adresse angegeben. (Max Absender)"));
    EXPECT_EQ(Color(ctl.LabelPFrom), QColor(255, 0, 0));
    EXPECT_EQ(ctl.LabelPSubject->text(), QStringLiteral("Keine Betreffzeile angegeben."));
    EXPECT_EQ(Color(ctl.LabelPSubject), QColor(255, 120, 0));
    EXPECT_TRUE(ctl.LabelPSubject->font().bold());
}

TEST_F(Preview, AttachmentOverview)
{
    QFile(dir.file("a.pdf")).open(QIODevice::WriteOnly);
    QFile(dir.file("b.png")).open(QIODevice::WriteOnly);
    page->FillAttachmentOverview({dir.file("a.pdf"), dir.file("b.png")});
    EXPECT_TRUE(ctl.OrvFileListAttOverview->isVisible());
    ASSERT_EQ(ctl.OrvFileListAttOverview->Count(), 2);
    EXPECT_EQ(ctl.OrvFileListAttOverview->GetItemPath(1), dir.file("b.png"));
    EXPECT_EQ(ctl.OrvFileListAttOverview->topLevelItem(0)->text(0), QStringLiteral("a.pdf"));
    page->FillAttachmentOverview({});
    EXPECT_FALSE(ctl.OrvFileListAttOverview->isVisible());
    EXPECT_EQ(ctl.OrvFileListAttOverview->Count(), 0);
}

// The overview shows the paths the mail's attachments have: a file renamed or deleted meanwhile
// keeps its item (the mailing names it), and a file created beside one is no attachment.
TEST_F(Preview, AttachmentOverviewShowsThePathsAsGiven)
{
    TOrvFileList* list = ctl.OrvFileListAttOverview;
    qlytest::writeFileBytes(dir.file("a.pdf"), "a");
    qlytest::writeFileBytes(dir.file("b.png"), "b");
    page->FillAttachmentOverview({dir.file("a.pdf"), dir.file("b.png")});
    EXPECT_FALSE(list->AutomaticRefresh());
    TOrvShellChangeNotifier watch;
    watch.SetDirectories({dir.path()});
    int notices = 0;
    watch.OnChange = [&](TOrvShellChangeNotifier*, TNotificationEvent, const QString&, const QString&) { ++notices; };
    watch.SetEnabled(true);
    ASSERT_TRUE(QFile::remove(dir.file("a.pdf")));
    ASSERT_TRUE(QFile::rename(dir.file("b.png"), dir.file("c.png")));
    qlytest::writeFileBytes(dir.file("neu.txt"), "n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices >= 3; }, 30000)) << notices;
    QTest::qWait(100);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetItemPath(0), dir.file("a.pdf"));
    EXPECT_EQ(list->GetItemPath(1), dir.file("b.png"));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("b.png"));
}

TEST(FillPlaceholders, CasesAndEscapedForms)
{
    const QStringList names = {"_ID", "First Name", "Firma & Co"};
    const QStringList values = {"7", "Änne", "<b>&"};
    EXPECT_EQ(app::FillPlaceholders("%FIRST NAME% %_id%", names, values, false), QStringLiteral("Änne 7"));
    EXPECT_EQ(app::FillPlaceholders("%Firma & Co%|%Firma &amp; Co%", names, values, false), QStringLiteral("<b>&|%Firma &amp; Co%"));
    EXPECT_EQ(app::FillPlaceholders("%Firma & Co%|%Firma &amp; Co%", names, values, true),
              QStringLiteral("&lt;b&gt;&amp;|&lt;b&gt;&amp;"));
}

} // namespace

#include "PreviewPageTest.moc"
