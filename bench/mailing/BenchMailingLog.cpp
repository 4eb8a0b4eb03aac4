// The mailing log over a session of many mailings: resident memory after each of N mailings of M
// mails (8 workers, a small plain mail) to postfix's smtp-sink on 127.0.0.1, with one shown log
// and one job kept for the whole session as the mailing page keeps them. Each session runs in a
// new process, in one of three ways, taking turns (keep, old, move, keep, old, move, ...):
//
//   old   every line stays in the control, the document keeps its undo stack (the log as it was)
//   keep  every line stays in the control, no undo stack
//   move  earlier mailings' lines move into the run's file when the next mailing starts (the
//         program's way)
//
// The summary gives, per way, the resident growth from the first mailing's end to the last's
// (median and worst session) and its ratio to "old" session by session (median, worst pair).
//
// Then, in one more process, the cost of appending to a long mailing's log: a shown log takes
// 100,000 sent lines in batches of 100 as the job hands them over (QueueLines, written together),
// each batch followed by the paint; the milliseconds per batch at the start (blocks 0-2,000)
// against the end (98,000-100,000) of the same log, medians and worst.
//
//   bench_mailing_log [--count 10000] [--mailings 10] [--sessions 3] [--lines 100000]
//
// Needs /usr/sbin/smtp-sink (Debian package postfix).
#include "BenchMailingList.h"
#include "mailing/MailingJob.h"
#include "mailing/MailingLog.h"
#include "mailing/RecipientsCursor.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace {

long RssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

double LoadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

class Content : public IMailContent {
public:
    QString Subject() const override { return QStringLiteral("Angebot für %First Name%"); }
    QString PlainBody() const override
    {
        return QStringLiteral("Sehr geehrte(r) %First Name% %Last Name%,\r\ndies ist ein kurzer Text mit Umlauten: äöü ß.\r\n");
    }
    bool SignatureOn() const override { return false; }
    QString Signature() const override { return {}; }
    bool HtmlMode() const override { return false; }
    QString Html() const override { return {}; }
    QStringList AttachmentPaths() const override { return {}; }
};

double Median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

double Worst(const QList<double>& v) { return v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end()); }

// One session in this process: prints "rss <mailing> <kB>" after each mailing.
int Session(const QString& way, int count, int mailings)
{
    QTemporaryDir dir;
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    QProcess sink;
    sink.start(QStringLiteral("/usr/sbin/smtp-sink"), {"-u", "nobody", QStringLiteral("127.0.0.1:%1").arg(port), "256"});
    if (!sink.waitForStarted()) {
        std::fprintf(stderr, "smtp-sink does not start\n");
        return 1;
    }
    QThread::msleep(300);

    db::Connection conn;
    bench::FillMailingList(conn, dir.filePath("session.db"), count);

    TMailingLog log;
    if (way == QLatin1String("old"))
        log.document()->setUndoRedoEnabled(true);
    if (way == QLatin1String("move")) {
        QDir().mkpath(dir.filePath("run"));
        log.SetArchiveFolder(dir.filePath("run"));
    }
    log.ShowMessage = [](const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); };
    log.resize(700, 300);
    log.show();
    QProgressBar progress;
    Content content;
    TMailingJob job(&log, &progress);
    job.Content = &content;
    TSenderSettings sender;
    sender.From = QStringLiteral("bench@example.org");
    sender.SmtpServer = QStringLiteral("127.0.0.1:%1").arg(port);
    sender.Threads = 8;
    job.SenderSettings = [sender] { return sender; };
    std::unique_ptr<db::TExtADODataSet> grid;
    job.OpenRecipients = [&]() -> std::unique_ptr<IRecipientCursor> {
        grid = std::make_unique<db::TExtADODataSet>(&conn);
        grid->SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
        return std::make_unique<TRecipientsCursor>(*grid);
    };
    job.AskQuestion = [](const QString&, TQuestionButtons) { return true; };
    job.ShowMessage = [](const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); };

    for (int m = 1; m <= mailings; ++m) {
        conn.Execute(QStringLiteral("UPDATE \"RL1\" SET Status = 0"));
        QEventLoop loop;
        QObject::connect(&job, &TMailingJob::JobClosed, &loop, &QEventLoop::quit);
        job.ButtonSendMailClick();
        if (job.Running())
            loop.exec();
        const int sent = conn.Scalar(QStringLiteral("SELECT COUNT(*) FROM \"RL1\" WHERE Status = 1")).toInt();
        if (sent != count)
            std::fprintf(stderr, "mailing %d sent %d of %d: %s\n", m, sent, count, qPrintable(log.Lines().last()));
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("rss %d %ld blocks %d\n", m, RssKb(), log.document()->blockCount());
        std::fflush(stdout);
    }
    sink.terminate();
    sink.waitForFinished();
    return 0;
}

// Appending to one long mailing's shown log: prints "batch <blocks> <ms>" for each batch.
int Appending(int lines)
{
    TMailingLog log;
    log.resize(700, 300);
    log.show();
    log.PrepareLogHeader(QStringLiteral("bench@example.org"), QStringLiteral("127.0.0.1:25"));
    QApplication::processEvents();
    const int batch = 100;
    for (int done = 0; done < lines; done += batch) {
        QList<TMailingLog::TTimedLine> sent;
        for (int i = 0; i < batch; ++i)
            sent.append({LogMoment().seq, QStringLiteral("12:00:00 Thread %1 : r%2@example.org  gesendet.").arg(i % 8 + 1).arg(done + i),
                         mailcolors::Green});
        QElapsedTimer t;
        t.start();
        log.QueueLines(sent);
        log.FlushQueuedLines();
        log.viewport()->repaint();
        std::printf("batch %d %.3f\n", log.document()->blockCount(), double(t.nsecsElapsed()) / 1e6);
    }
    std::fflush(stdout);
    return 0;
}

QByteArray RunChild(const QStringList& args)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(-1);
    return child.readAllStandardOutput();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 10000, mailings = 10, sessions = 3, lines = 100000;
    QString child;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--count")
            count = args[++i].toInt();
        else if (args[i] == "--mailings")
            mailings = args[++i].toInt();
        else if (args[i] == "--sessions")
            sessions = std::max(1, args[++i].toInt());
        else if (args[i] == "--lines")
            lines = args[++i].toInt();
        else if (args[i] == "--child")
            child = args[++i];
    }
    qInstallMessageHandler([](QtMsgType t, const QMessageLogContext&, const QString& m) {
        if (t != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(m));
    });
    if (child == QLatin1String("append"))
        return Appending(lines);
    if (!child.isEmpty())
        return Session(child, count, mailings);

    std::printf("%d mailing(s) of %d mails per session, 8 workers, smtp-sink; resident kB after each mailing\n", mailings, count);
    const QStringList ways{"keep", "old", "move"};
    QMap<QString, QList<double>> growth;  // MB from the first mailing's end to the last's
    QList<double> ratioKeep, ratioMove;   // growth / old's growth, session by session
    for (int s = 0; s < sessions; ++s) {
        QMap<QString, double> thisSession;
        for (const QString& way : ways) {
            const double load = LoadAverage();
            const QList<QByteArray> out = RunChild({"--child", way, "--count", QString::number(count), "--mailings",
                                                    QString::number(mailings)})
                                              .split('\n');
            QList<long> rss;
            int blocks = 0;
            for (const QByteArray& l : out)
                if (l.startsWith("rss ")) {
                    rss.append(l.split(' ').value(2).toLong());
                    blocks = l.split(' ').value(4).toInt();
                }
            if (rss.size() != mailings) {
                std::fprintf(stderr, "session %s ended early\n", qPrintable(way));
                return 1;
            }
            QByteArray row;
            for (long kb : rss)
                row += QByteArray::number(qlonglong(kb)) + ' ';
            const double mb = double(rss.last() - rss.first()) / 1024.0;
            thisSession[way] = mb;
            growth[way].append(mb);
            std::printf("session %d %-5s load %4.1f  log blocks at the end %7d  growth %6.1f MB  rss: %s\n", s + 1,
                        qPrintable(way), load, blocks, mb, row.constData());
            std::fflush(stdout);
        }
        // a session that does not grow at all counts as 0.1 MB (ratios stay finite)
        const double old = std::max(0.1, thisSession["old"]);
        ratioKeep.append(std::max(0.1, thisSession["keep"]) / old);
        ratioMove.append(std::max(0.1, thisSession["move"]) / old);
    }
    std::printf("\n%-6s %22s %20s %24s\n", "way", "growth MB median", "worst", "ratio to old median/worst");
    for (const QString& way : ways) {
        const QList<double>& r = way == "keep" ? ratioKeep : way == "move" ? ratioMove : QList<double>(sessions, 1.0);
        std::printf("%-6s %22.1f %20.1f %17.3f / %.3f\n", qPrintable(way), Median(growth[way]), Worst(growth[way]), Median(r),
                    Worst(r));
    }

    std::printf("\nappending to one mailing's shown log, batches of 100 lines with the paint, %d lines:\n", lines);
    const double load = LoadAverage();
    QList<double> early, late;
    for (const QByteArray& l : RunChild({"--child", "append", "--lines", QString::number(lines)}).split('\n')) {
        if (!l.startsWith("batch "))
            continue;
        const int blocks = l.split(' ').value(1).toInt();
        const double ms = l.split(' ').value(2).toDouble();
        if (blocks <= 2000)
            early.append(ms);
        else if (blocks > lines - 2000)
            late.append(ms);
    }
    std::printf("blocks 0-2,000: median %.3f ms, worst %.3f ms; blocks %d-%d: median %.3f ms, worst %.3f ms; "
                "ratio of medians %.2f; load %.1f\n",
                Median(early), Worst(early), lines - 2000, lines, Median(late), Worst(late),
                Median(late) / std::max(1e-6, Median(early)), load);
    return 0;
}
