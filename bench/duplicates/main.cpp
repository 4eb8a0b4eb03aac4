// The duplicate dialog as a user meets it, once in a new process: a stored list of 1,000,000 rows
// with 100,000 duplicates (every tenth address repeats the one before it in other letter case) is
// open in the list grid; the dialog is opened as the menu opens it (its refresh and automatic
// selection run when it is shown), "Löschen" is clicked with a mouse event as soon as the dialog
// has painted, and the time runs until the list grid has painted the list again. Against it, the
// sqlite3 shell's
//     DELETE FROM <list> WHERE _ID NOT IN (SELECT MAX(_ID) FROM <list> GROUP BY Email)
// as a process of its own on a copy of the same database. Each pair starts both from a fresh copy
// (copying not timed) and runs each side in a new process, ours first, then the shell, in turn.
// Opening the list in the grid before the dialog is not timed.
//
// The database has the journal mode the program gives it at its start (the write-ahead log on a
// local disk); QLY_BENCH_JOURNAL=delete measures both sides in the rollback journal instead.
//
// Prints each pair (our steps: the dialog shown with its rows, the click to the list painted, and
// finer ones read from the statements our connection prepares: the search, the dialog shown, the
// delete up to its COMMIT, the COMMIT, the rest up to the list painted), the ratio ours/shell as
// median and worst pair, how far our heap grew (at its peak and what stays after the dialog is
// closed) and the load average before and after.
//
//   bench_duplicates [pairs] [rows]   (Release build, -DQLY_BENCH=ON; needs sqlite3 on the PATH;
//                                      offscreen platform unless QT_QPA_PLATFORM is set;
//                                      QLY_BENCH_DIR=<folder> keeps the databases there;
//                                      QLY_BENCH_TRACE=1: our statements with their times)
//   bench_duplicates --child <database> <expected rows left>   (one run of ours)
// On a shared machine pin it: taskset -c 2,3 bench_duplicates
#include "bench/common/BenchUtil.h"
#include "core/DatabaseLocation.h"
#include "platform/db/ExtADODataSet.h"
#include "../common/BenchList.h"
#include "recipients/RecipientListStore.h"
#include "recipients/Schema.h"
#include "recipients/views/RecipientsGrid.h"
#include "recipients/views/RemoveDoubles.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

using namespace bench;

namespace {

class Yes : public recipients::IListPrompts {
public:
    recipients::TAnswer Ask(const QString&, recipients::TAskButtons b) override
    {
        return b == recipients::TAskButtons::OkCancel ? recipients::TAnswer::Ok : recipients::TAnswer::Yes;
    }
    void Message(const QString& t) override { std::fprintf(stderr, "message: %s\n", qPrintable(t)); }
    void Information(const QString& t) override { Message(t); }
    void Warning(const QString& t) override { Message(t); }
};

double HeapMb()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// One run of ours: the list open in the grid, then the dialog, "Löschen", the list painted again.
int Child(const QString& path, int expectLeft)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "bench_duplicates";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    db::Connection conn;
    conn.Open(path);
    Yes prompts;
    recipients::TRecipientListStore store(conn, &prompts);
    store.TEMP = QStringLiteral("temp2");
    store.Instance = 2;
    QWidget window;
    window.resize(1000, 700);
    auto* grid = new recipients::TRecipientsGrid(&window);
    grid->resize(1000, 700);
    grid->SetStore(&store);
    window.show();
    store.OpenStoredList(QStringLiteral("Bench"));
    grid->Reopen();
    Paints gridPaints(grid->viewport());
    if (!WaitFor([&] { return gridPaints.count > 0; }))
        return 3;

    const double heapBefore = HeapMb();
    const long rssBefore = StatusKb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";   // the peak starts again from here
    QElapsedTimer t;
    t.start();
    double shown = 0, removed = 0;
    // Every statement the connection prepares, with its time: the steps are read from them.
    std::vector<std::pair<double, QString>> statements;
    conn.OnStatement = [&](const QString& sql) { statements.emplace_back(Seconds(t), sql.simplified().left(90)); };
    // As the menu does: a dialog of the window, its list set, shown modal.
    auto* dialog = new recipients::TRemoveDoublesForm(&window);
    dialog->SetConnection(&conn);
    dialog->SetTableName(grid->TableName());
    dialog->SetFieldNames(grid->GetFieldNames());
    dialog->SetListName(QStringLiteral("Bench"));
    dialog->SetListGrid(grid);
    Paints dialogPaints(dialog->findChild<QAbstractScrollArea*>(QStringLiteral("XDBGridDoubles"))->viewport());
    QTimer::singleShot(0, dialog, [&] {
        if (!WaitFor([&] { return dialogPaints.count > 0; }))
            std::printf("the dialog never painted\n");
        shown = Seconds(t);
        const int before = gridPaints.count;
        statements.emplace_back(Seconds(t), QStringLiteral("<click>"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ButtonRemove")), Qt::LeftButton);
        if (!WaitFor([&] { return gridPaints.count > before; }))
            std::printf("the list was never painted again\n");
        removed = Seconds(t);
        dialog->reject();
    });
    dialog->exec();
    const double heapPeak = double(StatusKb("VmHWM") - rssBefore) / 1024.0;
    delete dialog;
    const double heapAfter = HeapMb();
    if (grid->RowCount() != expectLeft)
        std::printf("ours: %d rows left, expected %d\n", grid->RowCount(), expectLeft);
    if (!qEnvironmentVariableIsEmpty("QLY_BENCH_TRACE"))
        for (const auto& [at, sql] : statements)
            std::fprintf(stderr, "%8.4f %s\n", at, qPrintable(sql));
    // The steps, told by the statements: the search until its rows go to the temporary table,
    // the dialog shown (that table filled, the rows read, the selection, the paint), the delete
    // from the click to its COMMIT, the COMMIT, and from there to the list painted.
    double found = -1, click = -1, commit = -1, committed = -1;
    for (size_t i = 0; i < statements.size(); ++i) {
        const auto& [at, sql] = statements[i];
        if (found < 0 && sql.startsWith(QLatin1String("CREATE TEMP TABLE")))
            found = at;
        else if (click < 0 && sql == QLatin1String("<click>"))
            click = at;
        else if (click >= 0 && commit < 0 && sql == QLatin1String("COMMIT")) {
            commit = at;
            committed = i + 1 < statements.size() ? statements[i + 1].first : removed;
        }
    }
    if (found >= 0 && click >= found && commit >= click)
        std::printf("steps search=%.4f show=%.4f delete=%.4f commit=%.4f after=%.4f\n", found, click - found, commit - click,
                    committed - commit, removed - committed);
    std::printf("shown=%.4f total=%.4f peakgrowth=%.1f heapgrowth=%.1f\n", shown, removed, heapPeak, heapAfter - heapBefore);
    std::fflush(stdout);
    store.CloseList();
    return 0;
}

struct Ours {
    double shown = 0, total = 0, peakGrowth = 0, heapGrowth = 0, process = 0;
    std::vector<double> steps; // search, show, delete, commit, after (empty: not told)
};

const char* const kSteps[] = {"search", "show", "delete", "commit", "after"};

Ours RunOurs(const QString& self, const QString& path, int expectLeft)
{
    Ours r;
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(self, {QStringLiteral("--child"), path, QString::number(expectLeft)});
    p.waitForFinished(-1);
    r.process = Seconds(t);
    const QByteArray out = p.readAllStandardOutput();
    if (p.exitCode() != 0)
        std::printf("ours failed: %d %s %s\n", p.exitCode(), out.constData(), p.readAllStandardError().left(300).constData());
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("steps ")) {
            for (const QByteArray& field : line.mid(6).split(' '))
                r.steps.push_back(field.mid(field.indexOf('=') + 1).toDouble());
            continue;
        }
        if (!line.startsWith("shown=")) {
            if (!line.trimmed().isEmpty())
                std::printf("  %s\n", line.constData());
            continue;
        }
        for (const QByteArray& field : line.split(' ')) {
            const QByteArray key = field.left(field.indexOf('='));
            const double v = field.mid(field.indexOf('=') + 1).toDouble();
            if (key == "shown") r.shown = v;
            else if (key == "total") r.total = v;
            else if (key == "peakgrowth") r.peakGrowth = v;
            else if (key == "heapgrowth") r.heapGrowth = v;
        }
    }
    return r;
}

double RunShell(const QString& path, const QString& table, int expectDeleted)
{
    const QString t = db::QuoteName(table);
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path});
    if (!p.waitForStarted()) {
        std::printf("sqlite3 cannot be started\n");
        std::exit(2);
    }
    p.write(("DELETE FROM " + t + " WHERE _ID NOT IN (SELECT MAX(_ID) FROM " + t + " GROUP BY Email);\nSELECT changes();\n").toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const double secs = Seconds(timer);
    const QByteArray out = p.readAllStandardOutput().trimmed();
    const QByteArray err = p.readAllStandardError();
    if (p.exitCode() != 0 || !err.isEmpty() || out.toInt() != expectDeleted)
        std::printf("sqlite3: exit %d, deleted %s (expected %d) %s\n", p.exitCode(), out.constData(), expectDeleted,
                    err.left(300).constData());
    return secs;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return Child(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    const int rows = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000000;
    const int duplicates = rows / 10;
    // QLY_BENCH_DIR keeps the databases there (for a profile of one run by hand).
    QTemporaryDir tmp(qEnvironmentVariableIsEmpty("QLY_BENCH_DIR") ? QDir::tempPath() + "/bench_duplicates-XXXXXX"
                                                                   : qEnvironmentVariable("QLY_BENCH_DIR") + "/XXXXXX");
    tmp.setAutoRemove(qEnvironmentVariableIsEmpty("QLY_BENCH_DIR"));
    const QString source = tmp.filePath("source.db"), work = tmp.filePath("work.db");
    QString table;
    {
        QElapsedTimer t;
        t.start();
        table = BuildBenchList(source, rows);
        // The journal mode the program gives the database at its start (the write-ahead log on
        // a local disk) unless QLY_BENCH_JOURNAL names one (delete: the rollback journal).
        db::Connection c;
        c.Open(source);
        const QString journal = qEnvironmentVariableIsEmpty("QLY_BENCH_JOURNAL")
                                    ? core::ChooseJournalMode(c)
                                    : c.Scalar("PRAGMA journal_mode = " + qEnvironmentVariable("QLY_BENCH_JOURNAL")).toString();
        c.Close();
        std::printf("built a list of %d rows, %d duplicates, in %.2f s; journal mode %s\n", rows, duplicates, Seconds(t),
                    qPrintable(journal));
    }
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("load average before: %s\n", qPrintable(LoadAverage()));
    std::vector<double> ours, shell, ratio, shown, peak, heap;
    std::vector<std::vector<double>> steps(std::size(kSteps));
    // A pair not counted first: both sides start on a warm page cache and warm program files.
    for (int round = -1; round < pairs; ++round) {
        if (!CopyFresh(source, work))
            return 2;
        const Ours o = RunOurs(self, work, rows - duplicates);
        if (!CopyFresh(source, work))
            return 2;
        const double s = RunShell(work, table, duplicates);
        if (round < 0)
            continue;
        ours.push_back(o.total);
        shown.push_back(o.shown);
        peak.push_back(o.peakGrowth);
        heap.push_back(o.heapGrowth);
        shell.push_back(s);
        ratio.push_back(o.total / s);
        QString stepText;
        for (size_t i = 0; i < o.steps.size() && i < steps.size(); ++i) {
            steps[i].push_back(o.steps[i]);
            stepText += QStringLiteral(" %1 %2").arg(QLatin1String(kSteps[i])).arg(o.steps[i] * 1000, 0, 'f', 1);
        }
        std::printf("pair %d: ours %.3f s (dialog shown with its rows %.3f, Löschen to the list painted %.3f; "
                    "whole process %.3f), sqlite3 %.3f s, ratio %.2f; memory growth at the peak %.1f MB, heap kept %.1f MB\n",
                    round + 1, o.total, o.shown, o.total - o.shown, o.process, s, ratio.back(), o.peakGrowth, o.heapGrowth);
        if (!stepText.isEmpty())
            std::printf("  our steps (ms):%s\n", qPrintable(stepText));
        std::fflush(stdout);
    }
    QFile::remove(work);
    std::printf("load average after: %s\n", qPrintable(LoadAverage()));
    std::printf("medians: ours %.3f s (dialog shown %.3f s), sqlite3 %.3f s; memory growth at the peak %.1f MB, heap kept "
                "after the dialog %.1f MB\n",
                Median(ours), Median(shown), Median(shell), Median(peak), Median(heap));
    if (!steps[0].empty()) {
        std::printf("median steps (ms):");
        for (size_t i = 0; i < steps.size(); ++i)
            if (!steps[i].empty())
                std::printf(" %s %.1f", kSteps[i], Median(steps[i]) * 1000);
        std::printf("\n");
    }
    std::printf("ratio ours/sqlite3 over %d pairs: median %.2f, worst %.2f (target <= 1.0)\n", pairs, Median(ratio),
                *std::max_element(ratio.begin(), ratio.end()));
    return 0;
}
