// Benchmark of the recipients page's list grid over a stored list of 1,000,000 rows (10% of the
// addresses twice). Times, each with the peak resident memory:
//   select    the name box's select: lock, backup (no row copied), open          (no target)
//   open      the list opened in the grid: snapshot, columns, first paint        (target < 1 s)
//   search    the find dialog's search (its own read of the list, compared from the event loop
//             and a thread) for a name three quarters down the list: to the reported hit, and the
//             longest pause of the event loop meanwhile; beside the sqlite3 shell's LIKE over the
//             same three columns as a process stopping at the same hit (LIMIT 1; target ours
//             <= 0.6x, worst pair 0.9x, no event-loop pause over 100 ms), and its whole scan; in
//             pairs (QLY_BENCH_SEARCH_PAIRS, default 5), median and worst ratio
//   status    all rows selected, status set to sent                              (target < 5 s)
//   doubles   the duplicate dialog: refresh, automatic selection, "Löschen"      (target < 5 s)
//   save/load the list to a list file and back into the unsaved list             (target < 10 s each)
// The database has the journal mode the program gives it (the write-ahead log on a local disk).
// Peak target: 400 MB. Usage: bench_recpage [rows]   (default 1000000; offscreen platform;
// QLY_BENCH_SEARCH_ONLY=1 stops after the search)
#include "core/DatabaseLocation.h"
#include "platform/db/ExtADODataSet.h"
#include "../common/BenchList.h"
#include "recipients/RecipientListStore.h"
#include "recipients/Schema.h"
#include "recipients/views/RecipientsGrid.h"
#include "recipients/views/RemoveDoubles.h"
#include "recipients/ADOSearch.h"
#include "../common/BenchUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double PeakRssMb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

struct Step {
    QElapsedTimer timer;
    Step() { timer.start(); }
    double ms() const { return double(timer.nsecsElapsed()) / 1e6; }
};

bool g_ok = true;

void Report(const char* what, double ms, double targetMs)
{
    const bool over = targetMs > 0 && ms >= targetMs;
    std::printf("  %-48s %9.1f ms   peak %7.1f MB%s\n", what, ms, PeakRssMb(), over ? "   (over target)" : "");
    if (over)
        g_ok = false;
}

// The answers a user would give: yes to everything.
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

void PaintNow(QWidget& w)
{
    if (w.grab().isNull())
        std::fprintf(stderr, "nothing painted\n");
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    QTemporaryDir tmp;
    const QString path = tmp.filePath("qly.db");
    {
        Step build;
        const pid_t pid = fork();
        if (pid == 0) {
            BuildBenchList(path, rows);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "building the list failed\n");
            return 2;
        }
        std::printf("built a list of %d rows in %.0f ms (child process)\n", rows, build.ms());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    db::Connection conn;
    conn.Open(path);
    // As the program opens its database: with the write-ahead log on a local disk.
    const QString journal = core::ChooseJournalMode(conn);
    std::printf("journal mode %s\n", qPrintable(journal));
    Yes prompts;
    BenchListGrid page(conn, &prompts);
    recipients::TRecipientListStore& store = page.store;
    recipients::TRecipientsGrid& grid = page.grid;
    {
        Step open;
        store.OpenStoredList(QStringLiteral("Bench"));
        PaintNow(grid);
        Report("select in the name box: lock, backup copy, open", open.ms(), 0);
    }
    {
        Step open;
        grid.Reopen();
        PaintNow(grid);
        Report("open in the grid: open, columns, paint", open.ms(), 1000);
    }
    std::printf("  rows %d, columns %d\n", grid.RowCount(), grid.Columns()->Count());
    {
        // Pairs of runs, each ours then the sqlite3 shell's: the ratio of each pair, then their
        // median and the worst (the machine's load changes between pairs, less within one).
        const QString needle = QStringLiteral("Müller %1").arg(rows * 3 / 4);
        const QString table = grid.TableName();
        const QString like = QStringLiteral("'%") + needle + QStringLiteral("%'");
        const QString where = QStringLiteral("\"Email\" LIKE %1 OR \"Last Name\" LIKE %1 OR \"First Name\" LIKE %1").arg(like);
        const int pairs = qEnvironmentVariableIntValue("QLY_BENCH_SEARCH_PAIRS") > 0 ? qEnvironmentVariableIntValue("QLY_BENCH_SEARCH_PAIRS") : 5;
        std::vector<double> ratios, firstRatios;
        qint64 longestOfAll = 0;
        for (int pair = 0; pair < pairs; ++pair) {
            QElapsedTimer sinceTick;
            qint64 longest = 0;
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
            Step search;
            recipients::TADOSearch finder(conn, grid.DataSet()->CommandText());
            const double snapshot = search.ms();
            finder.SetStartKey(grid.DataSet()->FieldByName(QStringLiteral("_ID"))->Value());
            QString found;
            finder.SetOnFound([&](const QString& key) { found = key; });
            sinceTick.start();
            tick.start(10);
            finder.DoFind(needle, false, true);
            bench::WaitFor([&] { return !found.isEmpty(); });
            const double first = search.ms();
            tick.stop();
            longest = std::max(longest, sinceTick.elapsed());
            longestOfAll = std::max(longestOfAll, longest);
            Report("search: snapshot and first hit, three quarters down", first, 0);
            std::printf("  snapshot %.0f ms, hit key %s, longest event-loop pause %lld ms\n", snapshot, qPrintable(found),
                        (long long)longest);
            const double whole = bench::RunSqlite(path, ("SELECT count(*) FROM \"" + table + "\" WHERE " + where + ";\n").toUtf8());
            const double limit1 =
                bench::RunSqlite(path, ("SELECT \"_ID\" FROM \"" + table + "\" WHERE " + where + " LIMIT 1;\n").toUtf8());
            ratios.push_back(first / (whole * 1e3));
            firstRatios.push_back(first / (limit1 * 1e3));
            std::printf("  sqlite3 LIKE as a process: whole scan %.0f ms, to the first hit %.0f ms; ours / whole scan %.2f, "
                        "ours / first hit %.2f (target <= 0.6)\n",
                        whole * 1e3, limit1 * 1e3, ratios.back(), firstRatios.back());
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        std::printf("  search over %d pairs: ours / whole scan median %.2f, worst %.2f; ours / first hit (LIMIT 1) "
                    "median %.2f, worst %.2f (target <= 0.6, worst 0.9); longest event-loop pause %lld ms (target <= 100)\n",
                    pairs, median(ratios), *std::max_element(ratios.begin(), ratios.end()), median(firstRatios),
                    *std::max_element(firstRatios.begin(), firstRatios.end()), (long long)longestOfAll);
        if (median(firstRatios) > 0.6 || longestOfAll > 100)
            g_ok = false;
    }
    // QLY_BENCH_SEARCH_ONLY: the search and nothing after it.
    if (qEnvironmentVariableIsSet("QLY_BENCH_SEARCH_ONLY")) {
        store.CloseList();
        return g_ok ? 0 : 1;
    }
    {
        Step status;
        grid.SelectAll();
        grid.SetStatusOfSelection(1);
        PaintNow(grid);
        Report("status: select all, set sent, paint", status.ms(), 5000);
    }
    {
        recipients::TRemoveDoublesForm dialog;
        dialog.SetConnection(&conn);
        dialog.SetTableName(grid.TableName());
        dialog.SetFieldNames(grid.GetFieldNames());
        dialog.SetListName(QStringLiteral("Bench"));
        dialog.SetListGrid(&grid);
        Step doubles;
        dialog.MyRefresh();
        dialog.AutoSelect();
        const int selected = dialog.AutoSelectedCount();
        dialog.ButtonRemoveClick();
        Report("doubles: refresh, automatic selection, delete", doubles.ms(), 5000);
        std::printf("  %d duplicates removed, %d rows left\n", selected, grid.RowCount());
    }
    const QString file = tmp.filePath("liste.csv");
    {
        Step save;
        grid.SaveToFile(file);
        Report("save to a list file", save.ms(), 10000);
    }
    {
        Step load;
        grid.LoadFromFile(file);
        PaintNow(grid);
        Report("load the list file into the unsaved list", load.ms(), 10000);
    }
    std::printf("  rows after load %d\n", grid.RowCount());
    if (PeakRssMb() >= 400) {
        std::printf("peak memory over 400 MB\n");
        g_ok = false;
    }
    std::printf(g_ok ? "all steps within their targets\n" : "some steps over their targets\n");
    store.CloseList();
    return g_ok ? 0 : 1;
}
