// Memory of the preview with a big newsletter, run by hand (-DQLY_BENCH=ON):
//   bench_preview [MB [pictures [recipients]]]          (default: 10 MB, 500 pictures, 3 recipients)
// Writes the pictures (24 x 16 PNG) into a temporary folder and a newsletter of the given size
// that shows each of them by its absolute path (as the editor hands a loaded file's document to
// the preview) and greets the recipient by a placeholder; then shows it in the preview for each
// recipient in turn, the placeholders filled as the preview page fills them, waiting each time
// until every picture is shown. The resident memory of this process and of the web engine's
// helper processes is sampled every 50 ms; printed: the peak of their sum, the sum of each
// process's own peak (VmHWM, an upper bound: shared pages count in each) and the time per
// recipient, then each process's peak (the engine's renderers are forked from its zygote and
// carry its command line: a zygote's child is listed as a renderer). QLY_BENCH_SHOT=<file.png>
// saves pictures of each recipient's preview at the top and 20,000 pixels down. Target: the peak stays within a few hundred MB. QLY_BENCH_HEAD adds
// text to the newsletter's head (a style sheet, to see what the engine spends the memory on).
// QLY_BENCH_EDITOR=1 loads the newsletter (its pictures relative, beside it) into the HTML editor
// first, as "Öffnen" does, and shows the editor's document (the editor's renderer holds a copy
// too). Run it on a display (xvfb-run -a) or offscreen (QT_QPA_PLATFORM=offscreen), with
// QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu".
#include "bench/common/BenchUtil.h"
#include "app/PreviewPage.h"
#include "htmleditor/HtmlPreview.h"
#include "htmleditor/ORVHTMLEditor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A line of /proc/<pid>/status in kB, 0 when missing.
long StatusKb(int pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = field + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return 0;
}

// This process and every process below it.
std::vector<int> Tree(int pid)
{
    std::vector<int> tree = bench::Descendants(pid);
    tree.insert(tree.begin(), pid);
    return tree;
}

// The parent of a process, 0 when gone.
int ParentOf(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos)
        std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

// What a process of the tree is: "program", or the engine's --type; a renderer is forked from a
// zygote and keeps the zygote's command line, so a zygote's child is named a renderer.
std::string KindOf(int pid)
{
    auto typeOf = [](int p) {
        std::ifstream in("/proc/" + std::to_string(p) + "/cmdline");
        std::string cmd;
        std::getline(in, cmd);
        const auto at = cmd.find("--type=");
        return at == std::string::npos ? std::string("program") : cmd.substr(at + 7, cmd.find('\0', at) - at - 7);
    };
    const std::string type = typeOf(pid);
    return type == "zygote" && typeOf(ParentOf(pid)) == "zygote" ? "renderer" : type;
}

struct TMeter {
    long peakSum = 0;   // the highest sum of the tree's resident sizes seen
    std::map<int, long> ownPeaks; // VmHWM of every process seen, last value read
    std::map<int, std::string> kinds; // read when first seen (a process may be gone at the end)
    void Sample()
    {
        long sum = 0;
        for (int p : Tree(int(QCoreApplication::applicationPid()))) {
            sum += StatusKb(p, "VmRSS");
            if (const long hwm = StatusKb(p, "VmHWM"))
                ownPeaks[p] = hwm;
            if (!kinds.count(p))
                kinds[p] = KindOf(p);
        }
        peakSum = std::max(peakSum, sum);
    }
    long SumOfOwnPeaks() const
    {
        long sum = 0;
        for (const auto& [pid, kb] : ownPeaks)
            sum += kb;
        return sum;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // as the program does
    QApplication application(argc, argv);
    const double mb = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int pictures = argc > 2 ? std::atoi(argv[2]) : 500;
    const int recipients = argc > 3 ? std::atoi(argv[3]) : 3;

    const bool withEditor = !qEnvironmentVariableIsEmpty("QLY_BENCH_EDITOR");
    QTemporaryDir dir;
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QString html = QStringLiteral("<html><head>") + qEnvironmentVariable("QLY_BENCH_HEAD") + QStringLiteral("</head><body><p id=\"gruss\">Hallo %First Name%</p>");
    for (int i = 0; i < pictures; ++i) {
        const QString path = dir.filePath(QStringLiteral("bild%1.png").arg(i, 3, 10, QLatin1Char('0')));
        picture.save(path);
        html += QStringLiteral("<p><img class=\"n\" src=\"%1\"> Artikel %2</p>").arg(withEditor ? QFileInfo(path).fileName() : path).arg(i);
    }
    const QString filler = QStringLiteral("<p>Ein Absatz mit einigen Wörtern darin, wie ihn ein langer Brief hat.</p>");
    while (html.size() < qsizetype(mb * 1024 * 1024))
        html += filler;
    html += QStringLiteral("</body></html>");
    std::printf("newsletter %.1f MB, %d pictures, %d recipients\n", html.toUtf8().size() / 1048576.0, pictures, recipients);

    TMeter meter;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { meter.Sample(); });
    sampler.start(50);

    // As the user does it: "Öffnen" of the file in the editor, whose document the preview shows.
    std::unique_ptr<TORVHTMLEditor> editor;
    if (withEditor) {
        QFile file(dir.filePath(QStringLiteral("newsletter.html")));
        if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0)
            return 1;
        file.close();
        editor = std::make_unique<TORVHTMLEditor>();
        editor->ShowError = [](const QString& t) { std::printf("editor: %s\n", qPrintable(t)); };
        editor->LoadWaitMs = 300000;
        editor->resize(800, 600);
        editor->show();
        QElapsedTimer t;
        t.start();
        editor->LoadFromFile(file.fileName());
        html = editor->GetHTML().value(0);
        std::printf("editor: loaded and handed over in %.2f s\n", t.elapsed() / 1000.0);
    }
    THtmlPreview preview;
    preview.resize(800, 600);
    preview.show();
    const QString shown = QStringLiteral("Array.prototype.filter.call(document.querySelectorAll('img.n'),"
                                         " function (i) { return i.complete && i.naturalWidth > 0; }).length");
    for (int r = 0; r < recipients; ++r) {
        QElapsedTimer t;
        t.start();
        const QString name = QStringLiteral("Empfänger %1").arg(r + 1);
        preview.SetDocument(app::FillPlaceholders(html, {QStringLiteral("First Name")}, {name}, true));
        int count = 0;
        while ((count = preview.RunScript(shown).toInt()) < pictures && t.elapsed() < 120000) {
            QEventLoop loop;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (!qEnvironmentVariableIsEmpty("QLY_BENCH_SHOT")) {
            // The look: the top of the newsletter and a part further down, for a comparison by eye.
            const QString shot = qEnvironmentVariable("QLY_BENCH_SHOT");
            for (int y : {0, 20000}) {
                preview.RunScript(QStringLiteral("window.scrollTo(0, %1); 1").arg(y));
                QEventLoop loop;
                QTimer::singleShot(1500, &loop, &QEventLoop::quit);
                loop.exec();
                preview.grab().save(QString(shot).replace(QStringLiteral(".png"), QStringLiteral("-%1-%2.png").arg(r + 1).arg(y)));
            }
        }
        const QString greeting = preview.RunScript(QStringLiteral("document.getElementById('gruss').textContent")).toString();
        meter.Sample();
        std::printf("recipient %d: %.2f s, %d of %d pictures shown, \"%s\", tree now %.0f MB\n", r + 1, t.elapsed() / 1000.0,
                    count, pictures, qPrintable(greeting), [] {
                        long sum = 0;
                        for (int p : Tree(int(QCoreApplication::applicationPid())))
                            sum += StatusKb(p, "VmRSS");
                        return sum / 1024.0;
                    }());
        std::fflush(stdout);
    }
    // The preview left: what the tree keeps once the preview shows a small document again.
    preview.SetDocument(QStringLiteral("<html><body><p>Leer</p></body></html>"));
    {
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::printf("3 s after a small document replaced it: tree %.0f MB\n", [] {
        long sum = 0;
        for (int p : Tree(int(QCoreApplication::applicationPid())))
            sum += StatusKb(p, "VmRSS");
        return sum / 1024.0;
    }());
    meter.Sample();
    std::printf("peak of the tree's resident sum: %.0f MB (sampled every 50 ms)\n", meter.peakSum / 1024.0);
    std::printf("sum of each process's own peak (VmHWM, %zu processes): %.0f MB; program alone %.0f MB\n",
                meter.ownPeaks.size(), meter.SumOfOwnPeaks() / 1024.0,
                StatusKb(int(QCoreApplication::applicationPid()), "VmHWM") / 1024.0);
    for (const auto& [pid, kb] : meter.ownPeaks) {
        const auto kind = meter.kinds.find(pid);
        std::printf("  process %d (%s): peak %.0f MB, now %.0f MB\n", pid,
                    kind == meter.kinds.end() ? "?" : kind->second.c_str(), kb / 1024.0, StatusKb(pid, "VmRSS") / 1024.0);
    }
    return 0;
}
