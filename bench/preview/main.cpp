// Memory of the preview with a big newsletter against a bare web view, run by hand
// (-DQLY_BENCH=ON):
//   bench_preview [MB [pictures [recipients [pairs]]]]    (default: 10 MB, 500 pictures, 3 recipients, 2 pairs)
// Writes the pictures (24 x 16 PNG) into a temporary folder and a newsletter of the given size
// that shows each of them by its absolute path (as the editor hands a loaded file's document to
// the preview) and greets the recipient by a placeholder. Then, in pairs (one first pair not
// counted), a new process of each kind, one after the other, never both at once:
//  - ours (this program again, --show): reads the newsletter file and shows it on the preview
//    page (TPreviewPage with its controls as the window lays them out, the web view 800 x 600,
//    its panel hidden until an HTML mail shows) for each recipient of a list in turn (the page
//    shown, then the navigator's next button), waiting each time until every picture is shown;
//  - the bare view (bench_preview_bare): a plain QWebEngineView of the same size, drawn the same
//    way (Qt Quick's software scene graph) with the same engine flags, loading the newsletter
//    file from disk as many times, waiting for the pictures the same way.
// This process samples each one's tree (the process and the web engine's helpers below it)
// every 50 ms: the peak of the summed resident sizes (RSS) and of the summed proportional set
// sizes (PSS, /proc/<pid>/smaps_rollup: a shared page counts once over the processes sharing it,
// the memory the tree takes from the machine), each process's own peaks (RSS sampled and the
// kernel's VmHWM, PSS sampled) named by their kind (program, zygote, renderer, utility: the
// engine's renderers are forked from its zygote and carry its command line, so a zygote's
// child is listed as a renderer), the peaks of the program's own process, and the summed peaks
// until the child reported its first document (one copy, where ours and the bare view do the
// same; the bare view keeps the old copy until the next is laid out beside it). Printed per run,
// then the median and worst of the counted pairs and the ratio ours/bare. Target: the peak stays
// within a few hundred MB.
// QLY_BENCH_SHOT=<file.png> saves pictures of each recipient's preview (and the bare view's) at
// several scroll positions, to compare the look. QLY_BENCH_OURS_ONLY=1 runs ours alone.
// QLY_BENCH_HEAD adds text to the newsletter's head (a style sheet, to see what the engine
// spends the memory on). QLY_BENCH_EDITOR=1 loads the newsletter (its
// pictures relative, beside it) into the HTML editor first, as "Öffnen" does, and shows the
// editor's document in ours (the editor's renderer holds a copy too). Run it on a display
// (xvfb-run -a) or offscreen (QT_QPA_PLATFORM=offscreen), with QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu".
#include "bench/common/BenchUtil.h"
#include "bench/preview/TreeMeter.h"
#include "app/PreviewPage.h"
#include "htmleditor/HtmlPreview.h"
#include "htmleditor/ORVHTMLEditor.h"
#include "mailing/MailingJob.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const QString kShown = QStringLiteral("Array.prototype.filter.call(document.querySelectorAll('img.n'),"
                                      " function (i) { return i.complete && i.naturalWidth > 0; }).length");
// Where QLY_BENCH_SHOT takes its pictures (pixels from the top).
const std::vector<int> kShotPositions{0, 5000, 20000, 400000};

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The mail the preview page shows.
struct TContent : IMailContent {
    QString html;
    QString Subject() const override { return QStringLiteral("Neuigkeiten"); }
    QString PlainBody() const override { return QString(); }
    bool SignatureOn() const override { return false; }
    QString Signature() const override { return QString(); }
    bool HtmlMode() const override { return true; }
    QString Html() const override { return html; }
    QStringList AttachmentPaths() const override { return {}; }
};

// Ours: the newsletter on the preview page for each recipient in turn, as the window has it (the
// web panel hidden until an HTML mail shows), the next recipient by the navigator's button.
int ShowInPreview(const QString& dir, int pictures, int recipients)
{
    const bool withEditor = !qEnvironmentVariableIsEmpty("QLY_BENCH_EDITOR");
    TContent content;
    content.html = ReadFile(dir + QStringLiteral("/newsletter.html"));
    // As the user does it: "Öffnen" of the file in the editor, whose document the preview shows.
    std::unique_ptr<TORVHTMLEditor> editor;
    if (withEditor) {
        editor = std::make_unique<TORVHTMLEditor>();
        editor->ShowError = [](const QString& t) { std::printf("editor: %s\n", qPrintable(t)); };
        editor->LoadWaitMs = 300000;
        editor->resize(800, 600);
        editor->show();
        QElapsedTimer t;
        t.start();
        editor->LoadFromFile(dir + QStringLiteral("/newsletter-relative.html"));
        content.html = editor->GetHTML().value(0);
        std::printf("editor: loaded and handed over in %.2f s\n", t.elapsed() / 1000.0);
    }
    // The recipients.
    QTemporaryDir data;
    db::Connection connection;
    connection.Open(data.filePath(QStringLiteral("qly.db")), db::OpenMode::CreateIfMissing);
    connection.Execute(QStringLiteral(R"(CREATE TABLE "RL1" ("_ID" INTEGER PRIMARY KEY AUTOINCREMENT, "Status" INTEGER,
                                         "Email" TEXT, "First Name" TEXT))"));
    for (int r = 0; r < recipients; ++r)
        connection.Execute(QStringLiteral(R"(INSERT INTO "RL1" ("Status", "Email", "First Name") VALUES (0, ?, ?))"),
                           {QStringLiteral("e%1@beispiel.de").arg(r + 1), QStringLiteral("Empfänger %1").arg(r + 1)});
    db::TExtADODataSet list(&connection);
    list.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));

    // The page's controls, laid out as the window does; the web view 800 pixels wide.
    QWidget window;
    auto* v = new QVBoxLayout(&window);
    v->setContentsMargins(0, 0, 0, 0);
    app::TPreviewPageControls c;
    for (QLabel** l : {&c.LabelPFrom, &c.DBTextTo, &c.DBTextFirstName, &c.DBTextLastName, &c.LabelPSubject, &c.LabelPreviewPosition})
        v->addWidget(*l = new QLabel(&window));
    auto* navigator = new QHBoxLayout;
    for (QToolButton** b : {&c.NavFirst, &c.NavPrior, &c.NavNext, &c.NavLast})
        navigator->addWidget(*b = new QToolButton(&window));
    v->addLayout(navigator);
    c.PanelWebBrowserP = new QWidget(&window);
    (new QVBoxLayout(c.PanelWebBrowserP))->setContentsMargins(0, 0, 0, 0);
    c.WebBrowserP = new THtmlPreview(c.PanelWebBrowserP);
    c.PanelWebBrowserP->layout()->addWidget(c.WebBrowserP);
    c.PanelWebBrowserP->setVisible(false);
    v->addWidget(c.PanelWebBrowserP, 1);
    c.PanelPBody = new QWidget(&window);
    (new QVBoxLayout(c.PanelPBody))->setContentsMargins(0, 0, 0, 0);
    c.MemoPBody = new QPlainTextEdit(c.PanelPBody);
    c.PanelPBody->layout()->addWidget(c.MemoPBody);
    v->addWidget(c.PanelPBody, 1);
    app::TPreviewPage page(c, content);
    page.ListDataSet = [&] { return &list; };
    page.From = [] { return QStringLiteral("info@beispiel.de"); };
    page.Name = [] { return QStringLiteral("Beispiel GmbH"); };
    page.OnApplicationException = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            std::printf("  ours: %s\n", x.what());
        }
    };
    window.resize(800, 749);
    window.show();
    Wait(300);

    THtmlPreview& preview = *c.WebBrowserP;
    const int self = int(QCoreApplication::applicationPid());
    for (int r = 0; r < recipients; ++r) {
        QElapsedTimer t;
        t.start();
        if (r == 0)
            page.TabPreviewShow();
        else
            c.NavNext->click();
        int count = 0;
        while ((count = preview.RunScript(kShown).toInt()) < pictures && t.elapsed() < 120000)
            Wait(100);
        const double seconds = t.elapsed() / 1000.0;
        if (!qEnvironmentVariableIsEmpty("QLY_BENCH_SHOT")) {
            const QString shot = qEnvironmentVariable("QLY_BENCH_SHOT");
            for (int y : kShotPositions) {
                preview.RunScript(QStringLiteral("window.scrollTo(0, %1); 1").arg(y));
                Wait(1500);
                preview.grab().save(QString(shot).replace(QStringLiteral(".png"), QStringLiteral("-%1-%2.png").arg(r + 1).arg(y)));
            }
        }
        const QString greeting = preview.RunScript(QStringLiteral("document.getElementById('gruss').textContent")).toString();
        const bench::TTreeNow now = bench::TreeNow(self);
        std::printf("  ours, recipient %d: %.2f s, %d of %d pictures shown, \"%s\", view %dx%d, tree now RSS %.0f MB, PSS %.0f MB\n",
                    r + 1, seconds, count, pictures, qPrintable(greeting), preview.width(), preview.height(), now.rssKb / 1024.0,
                    now.pssKb / 1024.0);
        std::fflush(stdout);
    }
    // The page left: what the tree keeps once the preview has let the newsletter go.
    page.TabPreviewHide();
    Wait(3000);
    const bench::TTreeNow now = bench::TreeNow(self);
    std::printf("  ours, 3 s after the page was left: tree RSS %.0f MB, PSS %.0f MB\n", now.rssKb / 1024.0, now.pssKb / 1024.0);
    return 0;
}

struct TRun {
    double firstRssMb = 0, firstPssMb = 0; // the tree's peaks until the first document showed
    double rssMb = 0, pssMb = 0, programRssMb = 0, programPssMb = 0, rendererRssMb = 0, rendererPssMb = 0;
};

// Starts a program with these arguments, samples its tree every 50 ms until it ends.
TRun Measure(const char* title, const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForStarted()) {
        std::printf("%s: %s cannot be started\n", title, qPrintable(program));
        std::exit(1);
    }
    bench::TTreeMeter meter;
    meter.root = int(process.processId());
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { meter.Sample(); });
    sampler.start(50);
    // The child's lines, passed on; the one of its first document (" 1: ") marks the peaks of one document.
    TRun run;
    bool first = false;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            std::fputs(line.constData(), stdout);
            if (!first && line.contains(" 1: ")) {
                first = true;
                meter.Sample();
                run.firstRssMb = meter.peakRssSum / 1024.0;
                run.firstPssMb = meter.peakPssSum / 1024.0;
            }
        }
        std::fflush(stdout);
    });
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    sampler.stop();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::printf("%s: ended with %d\n", title, process.exitCode());
    std::fputs(process.readAllStandardOutput().constData(), stdout);
    meter.Print(title);
    std::printf("  until the first document showed: peak of the summed RSS %.0f MB, summed PSS %.0f MB\n", run.firstRssMb,
                run.firstPssMb);
    std::fflush(stdout);
    run.rssMb = meter.peakRssSum / 1024.0;
    run.pssMb = meter.peakPssSum / 1024.0;
    run.programRssMb = meter.Program().hwm / 1024.0;
    run.programPssMb = meter.Program().peakPss / 1024.0;
    run.rendererRssMb = meter.PeakRssOf("renderer") / 1024.0;
    run.rendererPssMb = meter.PeakPssOf("renderer") / 1024.0;
    return run;
}

double Worst(std::vector<double> v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char** argv)
{
    if (argc > 4 && std::string(argv[1]) == "--show") {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // as the program does
        QApplication application(argc, argv);
        return ShowInPreview(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    QCoreApplication application(argc, argv);
    const double mb = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int pictures = argc > 2 ? std::atoi(argv[2]) : 500;
    const int recipients = argc > 3 ? std::atoi(argv[3]) : 3;
    const int pairs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 2;

    QTemporaryDir dir;
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString head = QStringLiteral("<html><head>") + qEnvironmentVariable("QLY_BENCH_HEAD")
                       + QStringLiteral("</head><body><p id=\"gruss\">Hallo %First Name%</p>");
    QString html = head, relative = head;
    for (int i = 0; i < pictures; ++i) {
        const QString path = dir.filePath(QStringLiteral("bild%1.png").arg(i, 3, 10, QLatin1Char('0')));
        picture.save(path);
        const QString p = QStringLiteral("<p><img class=\"n\" src=\"%1\"> Artikel %2</p>");
        html += p.arg(path).arg(i);
        relative += p.arg(QFileInfo(path).fileName()).arg(i);
    }
    const QString filler = QStringLiteral("<p>Ein Absatz mit einigen Wörtern darin, wie ihn ein langer Brief hat.</p>");
    QString tail;
    while (html.size() + tail.size() < qsizetype(mb * 1024 * 1024))
        tail += filler;
    tail += QStringLiteral("</body></html>");
    html += tail;
    relative += tail;
    for (const auto& [name, text] : {std::pair{QStringLiteral("newsletter.html"), html},
                                     std::pair{QStringLiteral("newsletter-relative.html"), relative}}) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            return 1;
    }
    std::printf("newsletter %.1f MB, %d pictures, %d recipients, %d pairs (the first not counted), load %s\n",
                html.toUtf8().size() / 1048576.0, pictures, recipients, pairs, qPrintable(bench::LoadAverage()));
    std::fflush(stdout);

    const QString self = QCoreApplication::applicationFilePath();
    const QString bare = QFileInfo(self).dir().filePath(QStringLiteral("bench_preview_bare"));
    const QString counts[] = {QString::number(pictures), QString::number(recipients)};
    std::vector<TRun> ours, bares;
    const bool ours_only = !qEnvironmentVariableIsEmpty("QLY_BENCH_OURS_ONLY");
    for (int pair = 0; pair < pairs; ++pair) {
        const TRun o = Measure(pair == 0 ? "ours (not counted)" : "ours", self,
                               {QStringLiteral("--show"), dir.path(), counts[0], counts[1]});
        if (ours_only) {
            if (pair > 0 || pairs == 1)
                ours.push_back(o), bares.push_back(TRun{});
            continue;
        }
        const TRun b = Measure(pair == 0 ? "bare view (not counted)" : "bare view", bare,
                               {dir.filePath(QStringLiteral("newsletter.html")), counts[0], counts[1]});
        if (pair > 0 || pairs == 1) {
            ours.push_back(o);
            bares.push_back(b);
        }
    }
    auto column = [](const std::vector<TRun>& runs, double TRun::*field) {
        std::vector<double> v;
        for (const TRun& r : runs)
            v.push_back(r.*field);
        return v;
    };
    std::printf("\nload %s; MB, median (worst) of %zu runs each\n", qPrintable(bench::LoadAverage()), ours.size());
    std::printf("%-34s %18s %18s %14s\n", "", "ours", "bare view", "ours/bare");
    const std::pair<const char*, double TRun::*> rows[] = {
        {"first document: summed RSS peak", &TRun::firstRssMb}, {"first document: summed PSS peak", &TRun::firstPssMb},
        {"peak of the tree's summed RSS", &TRun::rssMb},       {"peak of the tree's summed PSS", &TRun::pssMb},
        {"program's own RSS peak (VmHWM)", &TRun::programRssMb}, {"program's own PSS peak", &TRun::programPssMb},
        {"a renderer's RSS peak", &TRun::rendererRssMb},         {"a renderer's PSS peak", &TRun::rendererPssMb}};
    for (const auto& [label, field] : rows) {
        const auto o = column(ours, field), b = column(bares, field);
        std::vector<double> ratio;
        for (size_t i = 0; i < o.size(); ++i)
            ratio.push_back(b[i] > 0 ? o[i] / b[i] : 0);
        std::printf("%-34s %8.0f (%6.0f) %8.0f (%6.0f) %6.2f (%5.2f)\n", label, bench::Median(o), Worst(o), bench::Median(b),
                    Worst(b), bench::Median(ratio), Worst(ratio));
    }
    return 0;
}
