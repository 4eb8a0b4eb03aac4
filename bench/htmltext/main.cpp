// The plain-text alternative of an HTML mail made from an HTML file, as the program makes it: the
// file read and decoded as the editor reads a file (UTF-8 when valid, else Windows-1252), then the
// text lines. Against Python's html2text reading and decoding the same file and converting it.
// Each side runs once in a new process per pair (ours, then html2text, in turn) and times its own
// work from opening the file to the text (interpreter and program start not counted); the whole
// processes are timed too. Our picture scan of the same HTML (which html2text does not do) is shown
// beside it. Target: ours at least 30 times faster, median of the pairs (the worst pair beside).
//   bench_htmltext [size in KB, default 1024] [pairs, default 5]
//   bench_htmltext --child <file>   (one run of ours)
//   bench_htmltext --make <file> [size in KB]   (writes the newsletter, for a profile by hand)
// On a shared machine pin it: taskset -c 2,3 bench_htmltext
#include "bench/common/BenchUtil.h"
#include "core/TextFile.h"
#include "mailing/HtmlMailText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace bench;

namespace {

// A newsletter as an editor writes it: a style block, then articles with headings, paragraphs
// with entities and links, pictures, tables and lists.
QByteArray Newsletter(qsizetype targetBytes)
{
    QByteArray html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Newsletter Dezember</title>\n"
        "<style type=\"text/css\">\nbody { font-family: Arial, sans-serif; margin: 0; }\n"
        "p { line-height: 1.4; color: #333333; }\n.teaser td { padding: 4px 8px; }\n</style></head>\n"
        "<body style=\"background-color: #ffffff\">\n";
    int n = 0;
    while (html.size() < targetBytes) {
        ++n;
        const QByteArray k = QByteArray::number(n);
        html += "<h2>Artikel " + k + ": Neues aus M&uuml;nchen &amp; K&ouml;ln</h2>\n"
                "<p>Liebe Leserinnen und Leser,&nbsp;wir freuen uns &uuml;ber <b>" + k +
                "</b> neue Kunden. Mehr dazu auf <a href=\"https://example.de/artikel/" + k +
                "?utm_source=mail&amp;id=" + k + "\">unserer Seite</a> &#8211; oder schreiben Sie an "
                "<a href=\"mailto:info@example.de\">info@example.de</a>. Grüße aus Düsseldorf.</p>\n"
                "<p><img src=\"https://cdn.example.de/bilder/" + k + ".jpg\" alt=\"Bild " + k +
                "\" width=\"600\" height=\"300\"></p>\n"
                "<table class=\"teaser\" width=\"100%\"><tr><td background=\"https://cdn.example.de/bg.png\">"
                "Preis:&nbsp;19,99&nbsp;&euro;</td><td>Rabatt &gt; 10&nbsp;%</td></tr>\n"
                "<tr><td colspan=\"2\"><ul><li>Erster Punkt</li><li>Zweiter Punkt mit &quot;Zitat&quot;</li>"
                "<li>Dritter&#160;Punkt</li></ul></td></tr></table>\n"
                "<!-- Ende Artikel " + k + " -->\n";
    }
    html += "<p><img src=\"/tmp/quillory-bench-missing.png\"></p></body></html>\n";
    return html;
}

int Child(const QString& path)
{
    QElapsedTimer t;
    t.start();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    const QString html = core::ReadTextFile(f);
    const double read = Seconds(t);
    const qsizetype lines = htmlmail::PlainTextLines(html).size();
    const double text = Seconds(t);
    const qsizetype pictures = htmlmail::ScanPictures({html}).size();
    const double scan = Seconds(t) - text;
    std::printf("work=%.5f read=%.5f scan=%.5f lines=%lld pictures=%lld\n", text, read, scan, (long long)lines,
                (long long)pictures);
    return 0;
}

const char* const theirs = "import sys, time\n"
                           "t = time.perf_counter()\n"
                           "import html2text\n"
                           "t0 = time.perf_counter()\n"
                           "s = open(sys.argv[1], encoding='utf-8').read()\n"
                           "r = time.perf_counter() - t0\n"
                           "out = html2text.HTML2Text().handle(s)\n"
                           "print('work=%.5f read=%.5f import=%.5f' % (time.perf_counter() - t0, r, t0 - t))\n";

struct Run {
    double work = 0, read = 0, scan = 0, process = 0;
};

Run RunChild(const QString& program, const QStringList& args)
{
    Run r;
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    r.process = Seconds(t);
    const QByteArray out = p.readAllStandardOutput().trimmed();
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().left(300).constData());
    for (const QByteArray& field : out.split('\n').last().split(' ')) {
        const QByteArray key = field.left(field.indexOf('=')), value = field.mid(field.indexOf('=') + 1);
        if (key == "work") r.work = value.toDouble();
        else if (key == "read") r.read = value.toDouble();
        else if (key == "scan") r.scan = value.toDouble();
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child")
        return Child(QString::fromLocal8Bit(argv[2]));
    if ((argc == 3 || argc == 4) && QByteArray(argv[1]) == "--make") {
        QFile f(QString::fromLocal8Bit(argv[2]));
        const QByteArray bytes = Newsletter((argc == 4 ? QByteArray(argv[3]).toLongLong() : 1024) * 1024);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    const qsizetype kb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int pairs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    QTemporaryDir dir;
    const QString path = dir.filePath("newsletter.html");
    const QByteArray bytes = Newsletter(kb * 1024);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    std::printf("input: %lld bytes; load average %s", static_cast<long long>(bytes.size()), load.readAll().left(15).constData());
    std::printf("\n");
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<double> ratio, wholeRatio, ours, their, oursRead, theirRead, scans;
    for (int pair = -1; pair < pairs; ++pair) {
        const Run o = RunChild(self, {QStringLiteral("--child"), path});
        const Run h = RunChild(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(theirs), path});
        if (pair < 0)
            continue;   // not counted: page cache and program files warm for both
        ours.push_back(o.work);
        their.push_back(h.work);
        oursRead.push_back(o.read);
        theirRead.push_back(h.read);
        scans.push_back(o.scan);
        ratio.push_back(h.work / o.work);
        wholeRatio.push_back(h.process / o.process);
        std::printf("pair %d: ours %.4f s (read and decode %.4f) html2text %.4f s (read and decode %.4f): %.1fx | whole "
                    "processes ours %.3f s html2text %.3f s | our picture scan %.4f s\n",
                    pair + 1, o.work, o.read, h.work, h.read, ratio.back(), o.process, h.process, o.scan);
        std::fflush(stdout);
    }
    load.seek(0);
    std::printf("medians: ours %.4f s (read and decode %.4f), html2text %.4f s (read and decode %.4f), picture scan %.4f s\n",
                Median(ours), Median(oursRead), Median(their), Median(theirRead), Median(scans));
    std::printf("html2text / ours, reading and decoding included: median %.1fx, worst pair %.1fx (target >= 30x); whole "
                "processes median %.1fx; load average %s",
                Median(ratio), *std::min_element(ratio.begin(), ratio.end()), Median(wholeRatio), load.readAll().left(15).constData());
    std::printf("\n");
    return 0;
}
